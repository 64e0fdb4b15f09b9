#include "server/outgoing_queue.hpp"

namespace vx::server {

OutgoingQueue::Push OutgoingQueue::push(OutgoingMessage message, bool first) {
  std::lock_guard lock(mutex_);
  if (ended_) return Push::gone;
  if (message.text.size() > cap_ - bytes_) {
    ended_ = true;
    items_.clear();
    bytes_ = 0;
    return Push::overflow;
  }
  bytes_ += message.text.size();
  if (first) {
    items_.push_front(std::move(message));
  } else {
    items_.push_back(std::move(message));
  }
  if (!waiting_) return Push::queued;
  waiting_ = false;
  return Push::queued_wake;
}

OutgoingQueue::Pop OutgoingQueue::pop(OutgoingMessage& out) {
  std::lock_guard lock(mutex_);
  if (ended_) return Pop::ended;
  if (items_.empty()) {
    waiting_ = true;
    return Pop::empty;
  }
  out = std::move(items_.front());
  items_.pop_front();
  bytes_ -= out.text.size();
  return Pop::item;
}

void OutgoingQueue::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  waiting_ = false;
  items_.clear();
  bytes_ = 0;
}

} // namespace vx::server
