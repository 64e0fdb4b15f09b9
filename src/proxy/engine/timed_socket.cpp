#include "proxy/engine/timed_socket.hpp"

#include <boost/beast/core/error.hpp>

namespace vx::proxy::engine::detail {

TimedSocket::State::State(boost::asio::ip::tcp::socket s)
    : socket(std::move(s)), timer(socket.get_executor()) {}

TimedSocket::TimedSocket(boost::asio::io_context::executor_type executor)
    : state_(std::make_shared<State>(boost::asio::ip::tcp::socket(executor))) {}

TimedSocket::TimedSocket(boost::asio::ip::tcp::socket socket) : state_(std::make_shared<State>(std::move(socket))) {}

TimedSocket::~TimedSocket() {
  if (!state_) return;
  // Operations still pending hold the state; closing ends them, so it is freed.
  boost::system::error_code ignored;
  state_->socket.close(ignored);
  state_->timer.cancel();
}

void TimedSocket::expires_after(Clock::duration d) {
  auto& s = *state_;
  s.deadline = Clock::now() + d;
  if (s.armed && s.deadline < s.timer.expiry()) arm(state_);
}

void TimedSocket::expires_never() { state_->deadline = Clock::time_point::max(); }

void TimedSocket::started() {
  auto& s = *state_;
  ++s.pending;
  if (!s.armed && s.deadline != Clock::time_point::max()) arm(state_);
}

void TimedSocket::arm(const std::shared_ptr<State>& s) {
  s->armed = true;
  s->timer.expires_at(s->deadline);  // a wait in flight ends as aborted and is replaced
  s->timer.async_wait([weak = std::weak_ptr<State>(s)](const boost::system::error_code& ec) {
    auto s = weak.lock();
    if (ec || !s) return;
    if (s->deadline != Clock::time_point::max() && Clock::now() < s->deadline) {
      arm(s);
      return;
    }
    s->armed = false;
    if (s->deadline == Clock::time_point::max() || s->pending == 0) return;
    s->expired = true;
    boost::system::error_code ignored;
    s->socket.close(ignored);
  });
}

boost::system::error_code TimedSocket::timeout_error() { return boost::beast::error::timeout; }

} // namespace vx::proxy::engine::detail
