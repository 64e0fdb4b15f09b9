#pragma once
// An app's TCP stream as its WebSocket layer sees it, with a close of our own: the close
// frame goes out while the reader keeps relaying the app's messages until the app's own
// close arrives (the WebSocket layer's close would drop them unread). After that frame,
// whatever the layer still writes (pongs, the echo of the app's close) is swallowed, since
// nothing may follow it on the wire.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace vx::server {

class AppStream {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  using next_layer_type = boost::asio::ip::tcp::socket;

  explicit AppStream(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  executor_type get_executor() { return socket_.get_executor(); }
  boost::asio::ip::tcp::socket& next_layer() { return socket_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    namespace asio = boost::asio;
    using boost::system::error_code;
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          auto executor = asio::get_associated_executor(handler, socket_.get_executor());
          if (closed_) {
            asio::post(executor, [h = std::move(handler), n = asio::buffer_size(b)]() mutable {
              std::move(h)(error_code{}, n);
            });
            return;
          }
          ++writing_;
          socket_.async_write_some(b, asio::bind_executor(executor, [this, h = std::move(handler)](
                                                                        error_code ec, std::size_t n) mutable {
            --writing_;
            std::move(h)(ec, n);
          }));
        },
        token, buffers);
  }

  // Sends an empty close frame (no code, no reason) once no frame of the WebSocket layer is
  // half written, and swallows every write after it. Runs on the stream's executor.
  boost::asio::awaitable<void> send_close() {
    namespace asio = boost::asio;
    static constexpr unsigned char kClose[] = {0x88, 0x00};
    asio::steady_timer pause(socket_.get_executor());
    while (writing_ > 0) {  // a pong at most: wait for its end
      pause.expires_after(std::chrono::milliseconds(1));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    closed_ = true;
    co_await asio::async_write(socket_, asio::buffer(kClose), asio::as_tuple(asio::use_awaitable));
  }

 private:
  boost::asio::ip::tcp::socket socket_;
  int writing_ = 0;
  bool closed_ = false;
};

template <class Handler>
void async_teardown(boost::beast::role_type role, AppStream& stream, Handler&& handler) {
  boost::beast::websocket::async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

inline void teardown(boost::beast::role_type role, AppStream& stream, boost::system::error_code& ec) {
  boost::beast::websocket::teardown(role, stream.next_layer(), ec);
}

} // namespace vx::server
