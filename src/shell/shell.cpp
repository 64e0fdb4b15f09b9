#include "shell/shell.hpp"

#include <atomic>

namespace vx::shell {

struct Resolver::State {
  std::atomic<bool> done{false};
  Deliver deliver;
};

Resolver::Resolver(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

void Resolver::resolve(const Json& value) const { resolve_json_text(to_compact(value)); }
void Resolver::resolve(const OrderedJson& value) const { resolve_json_text(to_compact(value)); }

void Resolver::resolve_json_text(std::string value_json) const {
  if (state_->done.exchange(true)) return;
  state_->deliver(true, std::move(value_json));
}

void Resolver::reject(std::string_view error_text) const {
  if (state_->done.exchange(true)) return;
  std::string text;
  append_json_string(text, error_text);
  state_->deliver(false, std::move(text));
}

void SaveGrants::grant(const std::string& path) {
  std::lock_guard lock(mutex_);
  paths_.insert(path);
}

bool SaveGrants::granted(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return paths_.count(path) != 0;
}

void Shell::emit(std::string_view event, const Json& payload) { emit_json_text(event, to_compact(payload)); }

void Shell::append_event_head(std::string& out, std::string_view event) {
  out += "{\"event\":";
  append_json_string(out, event);
  out += ",\"payload\":";
}

void Shell::emit_json_text(std::string_view event, std::string_view payload_json) {
  std::string msg;
  msg.reserve(event.size() + payload_json.size() + 24);
  append_event_head(msg, event);
  msg += payload_json;
  msg += '}';
  out_.push(std::move(msg));
}

void Shell::emit_string_event(std::string_view event, std::string_view text) {
  std::string payload;
  append_json_string(payload, text);
  emit_json_text(event, payload);
}

Resolver Shell::resolver_for(std::uint64_t id) {
  return Resolver([this, id](bool ok, std::string value_json) {
    std::string msg = "{\"id\":" + std::to_string(id) + (ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":");
    msg += value_json;
    msg += '}';
    out_.push(std::move(msg));
  });
}

void OutQueue::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

namespace {

// Many threads push and each holds the lock for a few instructions: a waiter that sleeps at
// once costs two system calls, so it tries for a moment first.
std::unique_lock<std::mutex> lock_soon(std::mutex& m) {
  for (int i = 0; i < 64; ++i) {
    if (m.try_lock()) return std::unique_lock<std::mutex>(m, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  return std::unique_lock<std::mutex>(m);
}

} // namespace

void OutQueue::push(std::string message) {
  std::function<void()> wake;
  {
    auto lock = lock_soon(mutex_);
    bool was_empty = queue_.empty();
    bytes_ += message.size();
    queue_.push_back(std::move(message));
    if (bytes_ > budget_) holding_.store(true, std::memory_order_relaxed);
    if (was_empty) wake = wake_;
  }
  if (wake) wake();
}

bool OutQueue::drain(std::vector<std::string>& into, std::size_t max_bytes) {
  std::vector<std::function<void()>> resume;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    // Moved out while pushers wait: their lock is held for the moves, not for any copy.
    std::size_t taken = 0;
    do {
      taken += queue_.front().size();
      into.push_back(std::move(queue_.front()));
      queue_.pop_front();
    } while (!queue_.empty() && taken + queue_.front().size() <= max_bytes);
    bytes_ -= taken;
    // Held sources go on once half the budget is free, so that they do not stop again at once.
    if (holding_.load(std::memory_order_relaxed) && bytes_ <= budget_ / 2) {
      holding_.store(false, std::memory_order_relaxed);
      resume.swap(waiting_);
    }
  }
  for (auto& r : resume) r();
  return true;
}

void OutQueue::when_open(std::function<void()> resume) {
  {
    std::lock_guard lock(mutex_);
    if (holding_.load(std::memory_order_relaxed)) {
      waiting_.push_back(std::move(resume));
      return;
    }
  }
  resume();
}

std::string join_batch(std::vector<std::string>& batch, std::string_view head, std::string_view tail) {
  std::size_t size = head.size() + batch.size() + tail.size();
  for (const auto& m : batch) size += m.size();
  std::string joined;
  joined.reserve(size);
  joined += head;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i) joined += ',';
    joined += batch[i];
    std::string().swap(batch[i]);
  }
  joined += tail;
  return joined;
}

} // namespace vx::shell
