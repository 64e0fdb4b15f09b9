#pragma once
// A TCP socket with a time-out on its reads, writes and connects, for the engine's .cpp files.
#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

namespace vx::proxy::engine::detail {

// Moving the deadline on is only a store: its one timer is re-armed when it fires (or when the
// deadline comes nearer), not per read or write, so a request costs no timer system call and
// no cancelled-timer handler. A deadline counts while an operation is pending, as a deadline
// set before a wait on something else must not end the connection; once it passes with one
// pending, the socket closes and that operation and all later ones fail with
// beast::error::timeout.
class TimedSocket {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  using lowest_layer_type = boost::asio::ip::tcp::socket;
  using Clock = std::chrono::steady_clock;

  explicit TimedSocket(boost::asio::io_context::executor_type executor);
  explicit TimedSocket(boost::asio::ip::tcp::socket socket);
  TimedSocket(TimedSocket&&) noexcept = default;
  TimedSocket& operator=(TimedSocket&&) noexcept = default;
  ~TimedSocket();

  executor_type get_executor() { return state_->socket.get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return state_->socket; }
  lowest_layer_type& lowest_layer() { return state_->socket; }
  void expires_after(Clock::duration d);
  void expires_never();
  bool timed_out() const { return state_->expired; }

  // Writes what the socket takes at once, without waiting: error::would_block when it takes
  // nothing. A write that completes here costs no trip through the event loop.
  template <class Buffers>
  std::size_t write_now(const Buffers& buffers, boost::system::error_code& ec) {
    auto& s = state_->socket;
    ec = {};
    if (!s.non_blocking()) s.non_blocking(true, ec);
    return ec ? 0 : s.write_some(buffers, ec);
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) { state_->socket.async_read_some(b, track(std::move(handler))); },
        token, buffers);
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) { state_->socket.async_write_some(b, track(std::move(handler))); },
        token, buffers);
  }
  template <class Token>
  auto async_connect(const boost::asio::ip::tcp::endpoint& to, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler, const boost::asio::ip::tcp::endpoint& e) {
          state_->socket.async_connect(e, track(std::move(handler)));
        },
        token, to);
  }

  struct State {
    explicit State(boost::asio::ip::tcp::socket s);
    boost::asio::ip::tcp::socket socket;
    boost::asio::steady_timer timer;
    Clock::time_point deadline = Clock::time_point::max();
    unsigned pending = 0;
    bool armed = false;
    bool expired = false;
  };

  // Completes an operation: counts it off and reports a passed deadline as a time-out.
  template <class Handler>
  struct Tracked {
    Handler inner;
    std::shared_ptr<State> state;
    template <class... Args>
    void operator()(boost::system::error_code ec, Args&&... args) {
      --state->pending;
      if (ec && state->expired) ec = timeout_error();
      std::move(inner)(ec, std::forward<Args>(args)...);
    }
  };

 private:
  template <class Handler>
  Tracked<Handler> track(Handler&& handler) {
    started();
    return Tracked<Handler>{std::move(handler), state_};
  }
  void started();
  static void arm(const std::shared_ptr<State>& s);
  static boost::system::error_code timeout_error();

  std::shared_ptr<State> state_;
};

} // namespace vx::proxy::engine::detail

// The operation's own executor, allocator and cancellation slot stay in force.
template <template <class, class> class Associator, class Handler, class Default>
struct boost::asio::associator<Associator, vx::proxy::engine::detail::TimedSocket::Tracked<Handler>, Default> {
  using type = typename Associator<Handler, Default>::type;
  static type get(const vx::proxy::engine::detail::TimedSocket::Tracked<Handler>& h) noexcept {
    return Associator<Handler, Default>::get(h.inner);
  }
  static auto get(const vx::proxy::engine::detail::TimedSocket::Tracked<Handler>& h, const Default& d) noexcept
      -> decltype(Associator<Handler, Default>::get(h.inner, d)) {
    return Associator<Handler, Default>::get(h.inner, d);
  }
};
