#pragma once
// One HTTP/1.1 exchange with one of the maker's services (the certificate service, the
// download site): resolved, connected and, for https, TLS checked against the system's
// trust store and the host name. Every step is bounded, by a deadline or by a fresh
// allowance each time.
#include "secure/http_client.hpp"
#include "util/http_url.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

struct ssl_st;
struct ssl_ctx_st;

namespace vx::secure {

// The socket under TLS, with the last failure of a call through it.
struct SocketLink {
  boost::asio::ip::tcp::socket& socket;
  boost::beast::error_code error;
};

struct StepLimit {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::chrono::steady_clock::duration step{};
  std::string timeout_text;  // the failure when a step runs out of time
  std::chrono::steady_clock::duration left() const;
};

class ServiceConnection {
 public:
  // `service` names the peer in failures: "Could not reach the <service>: ...".
  ServiceConnection(const boost::asio::any_io_executor& ex, std::string service);
  ~ServiceConnection();
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  // The failure's text, or nullopt once connected (and TLS set up for https).
  boost::asio::awaitable<std::optional<std::string>> open(const HttpUrl& url, const StepLimit& limit);
  boost::asio::awaitable<std::optional<std::string>> send(std::string_view bytes, const StepLimit& limit);
  // Some bytes, or an error: eof at the end (stream_truncated when TLS ends without its
  // close_notify), and the same again on every later call; timeout when the limit runs out.
  boost::asio::awaitable<std::tuple<boost::beast::error_code, std::size_t>> read_some(boost::asio::mutable_buffer into,
                                                                                      const StepLimit& limit);
  std::string reach_error(const boost::beast::error_code& ec, const StepLimit& limit) const;

 private:
  template <class Op>
  boost::asio::awaitable<boost::beast::error_code> drive(Op op, const StepLimit& limit, std::size_t& done);
  boost::asio::awaitable<boost::beast::error_code> ready(boost::asio::ip::tcp::socket::wait_type type,
                                                         const StepLimit& limit);
  std::optional<std::string> start_tls(const HttpUrl& url);

  std::string service_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  ssl_ctx_st* ctx_ = nullptr;
  SocketLink link_{socket_, {}};
  ssl_st* ssl_ = nullptr;  // null for http://
  boost::beast::error_code ended_;
};

// The connection ended the message: with or without TLS's close_notify, or before the
// parser had all it wanted.
bool connection_ended(const boost::beast::error_code& ec);

// Reads into `in` and feeds `parser` until it takes something or stops: its own stops
// (need_buffer when a buffer body's room is full), the connection's end, a failure.
template <class Parser>
boost::asio::awaitable<boost::beast::error_code> feed(ServiceConnection& conn, boost::beast::flat_buffer& in,
                                                      Parser& parser, const StepLimit& limit) {
  constexpr std::size_t kRead = 64u << 10;
  for (bool ended = false;;) {
    boost::beast::error_code ec;
    if (in.size()) {
      auto used = parser.put(in.data(), ec);
      in.consume(used);
      if (ec != boost::beast::http::error::need_more) co_return ec;
      if (used) co_return boost::beast::error_code{};
    }
    if (ended) {
      parser.put_eof(ec);
      co_return ec ? ec : boost::beast::error_code(boost::asio::error::eof);
    }
    auto [rec, n] = co_await conn.read_some(in.prepare(kRead), limit);
    in.commit(n);
    ended = connection_ended(rec);
    if (rec && !ended) co_return rec;
  }
}

// A request as this program sends it: Host, User-Agent and Connection: close, and a body
// with its type and length.
std::string request_text(boost::beast::http::verb method, const HttpUrl& url, std::string_view content_type = {},
                         std::string_view body = {});

// Connects, sends `request` and reads the whole answer, its body at most `max_body` bytes
// (`too_large` otherwise).
boost::asio::awaitable<HttpResult> exchange(std::string service, HttpUrl url, std::string request, std::size_t max_body,
                                            std::string too_large, StepLimit limit);

} // namespace vx::secure
