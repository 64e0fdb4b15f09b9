#pragma once
// Engine internals shared by its .cpp files only (never included outside src/proxy/engine).
#include "proxy/engine/engine.hpp"
#include "proxy/engine/timed_socket.hpp"
#include "shell/flow.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <array>
#include <span>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace vx::proxy::engine::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Strand = asio::strand<asio::io_context::executor_type>;
// A connection's executor: its context runs on one thread, which keeps its work in order.
using ConnExecutor = asio::io_context::executor_type;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// The most an HTTP/1.1 head may take, and how long an upstream may keep a read or write waiting.
inline constexpr std::uint32_t kHeaderLimit = 64 * 1024;
inline constexpr auto kUpstreamIdle = std::chrono::seconds(300);
// The most a read buffer holds: the largest ClientHello in small records, or a head with a
// piece of body. A chunk-size line or trailer section that never ends fails there.
inline constexpr std::size_t kReadBufferLimit = 640 * 1024;

// "<message> (os error N)" for system errors, the library's message otherwise.
std::string error_text(const error_code& ec);
// A malformed message rather than a closed or timed-out connection.
bool is_parse_error(const error_code& ec);

// An absolute-form target split for the upstream.
struct Target {
  bool tls = false;
  std::string host;  // without brackets for IPv6
  std::string port;
  std::string authority;  // host (bracketed for IPv6) and the port when one was given
  std::string origin;     // path and query, "/" when empty
  std::string key() const { return std::string(scheme()) + host + ":" + port; }
  // Whether `k` is key(), without building it: a kept-alive upstream is checked every request.
  bool has_key(std::string_view k) const {
    std::string_view s = scheme();
    return k.size() == s.size() + host.size() + 1 + port.size() && k.starts_with(s) &&
           k.substr(s.size(), host.size()) == host && k[s.size() + host.size()] == ':' && k.ends_with(port);
  }

 private:
  std::string_view scheme() const { return tls ? "https://" : "http://"; }
};
std::optional<Target> parse_absolute_target(std::string_view target);

// A target's addresses; those the LAN guard refuses are left out, and none left is a failure.
struct Resolved {
  std::vector<tcp::endpoint> endpoints;
  std::optional<UpstreamFailure> failure;
};
asio::awaitable<Resolved> resolve_target(ConnExecutor executor, const Target& target, bool guard);

struct Connection;
// The failure's answer, and the connection closes.
asio::awaitable<void> write_failure(Connection& c, const UpstreamFailure& failure);

// The TLS client context with the built-in public roots (built once).
asio::ssl::context& upstream_tls_context();

// One upstream connection, plain or TLS, kept per client connection for reuse.
class Upstream {
 public:
  explicit Upstream(ConnExecutor executor) : executor_(executor), buffer_(kReadBufferLimit) {}
  // Connects (or keeps the open connection to the same origin). Empty error on success.
  asio::awaitable<std::optional<UpstreamFailure>> open(const Target& target, bool guard);
  bool reused() const { return reused_; }
  // "scheme://host:port" of the open connection; empty when closed.
  const std::string& key() const { return key_; }
  // Takes over `from`'s open connection (closing this one's), leaving `from` closed.
  void adopt(Upstream& from);
  void close();
  // Closes the socket under an operation in flight, which then fails; close() follows later.
  void abort();
  TimedSocket& tcp();
  bool is_tls() const { return tls_.has_value(); }
  beast::ssl_stream<TimedSocket>& tls() { return *tls_; }
  beast::flat_buffer& buffer() { return buffer_; }

 private:
  ConnExecutor executor_;
  std::string key_;
  bool reused_ = false;
  std::optional<TimedSocket> plain_;
  std::optional<beast::ssl_stream<TimedSocket>> tls_;
  beast::flat_buffer buffer_;
};

class ServerCore;

// A stream that yields bytes already read from the client (a ClientHello, or TLS records that
// came while nothing read) before reading more.
class ReplayStream {
 public:
  using executor_type = TimedSocket::executor_type;
  using lowest_layer_type = tcp::socket;
  ReplayStream(TimedSocket& inner, beast::flat_buffer& pending) : inner_(inner), pending_(pending) {}
  executor_type get_executor() { return inner_.get_executor(); }
  lowest_layer_type& lowest_layer() { return inner_.socket(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          if (pending_.size() == 0) {
            inner_.async_read_some(b, std::move(handler));
            return;
          }
          std::size_t n = asio::buffer_copy(b, pending_.data());
          pending_.consume(n);
          auto ex = asio::get_associated_executor(handler, inner_.get_executor());
          asio::post(ex, [h = std::move(handler), n]() mutable { std::move(h)(error_code{}, n); });
        },
        token, buffers);
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return inner_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  TimedSocket& inner_;
  beast::flat_buffer& pending_;
};

// The client's side of a connection: TCP, or TLS on it once a tunnel is decrypted. Requests
// are served on it either way, with no copy through another socket.
class ClientStream {
 public:
  using executor_type = TimedSocket::executor_type;
  using Tls = beast::ssl_stream<ReplayStream>;
  explicit ClientStream(tcp::socket socket) : tcp_(std::move(socket)) {}
  ClientStream(const ClientStream&) = delete;
  ClientStream& operator=(const ClientStream&) = delete;

  executor_type get_executor() { return tcp_.get_executor(); }
  tcp::socket& socket() { return tcp_.socket(); }
  template <class Duration>
  void expires_after(Duration d) {
    tcp_.expires_after(d);
  }
  void expires_never() { tcp_.expires_never(); }
  bool is_tls() const { return tls_ != nullptr; }
  // TLS from now on, over the bytes in `hello` (already read) and then the socket's.
  Tls& start_tls(asio::ssl::context& ctx, beast::flat_buffer& hello) {
    pending_.commit(asio::buffer_copy(pending_.prepare(hello.size()), hello.data()));
    hello.consume(hello.size());
    tls_ = std::make_unique<Tls>(ReplayStream(tcp_, pending_), ctx);
    return *tls_;
  }

  // Called when the socket turned readable while nothing reads it: false once the client has
  // gone. Bytes that came stay for the next read; `watch_on` tells whether a later end could
  // still be seen (under TLS the records are set aside, within a bound).
  bool still_there(bool& watch_on);

  template <class Buffers>
  std::size_t write_now(const Buffers& buffers, error_code& ec) {
    if (!tls_) return tcp_.write_now(buffers, ec);
    ec = asio::error::would_block;
    return 0;
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          if (tls_) {
            tls_->async_read_some(b, std::move(handler));
          } else {
            tcp_.async_read_some(b, std::move(handler));
          }
        },
        token, buffers);
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          if (tls_) {
            tls_->async_write_some(b, std::move(handler));
          } else {
            tcp_.async_write_some(b, std::move(handler));
          }
        },
        token, buffers);
  }

 private:
  TimedSocket tcp_;
  beast::flat_buffer pending_;
  std::unique_ptr<Tls> tls_;
};

// One client connection; every member is touched only on `executor`'s thread.
struct Connection : std::enable_shared_from_this<Connection> {
  Connection(ConnExecutor e, tcp::socket socket, std::shared_ptr<ServerCore> server);
  ConnExecutor executor;
  ClientStream client;
  beast::flat_buffer buffer;
  ClientInfo info;
  std::shared_ptr<ServerCore> server;
  Upstream upstream;
  bool idle = true;
  bool stopping = false;
  std::string tunnel_base;  // inside a CONNECT tunnel: scheme and authority for origin-form targets
  bool client_gone = false;  // seen while a response was relayed
  std::uint64_t watch_id = 0;  // the client watch in force; stale completions compare unequal
  // Where relayed body pieces land, kept between requests while small.
  std::unique_ptr<char[]> piece;
  std::size_t piece_size = 0;

  char* piece_of(std::size_t size);
  // Frees what an idle connection need not hold; small buffers stay for the next request.
  void trim_idle();

  void begin_stop();   // closes at once when idle, else after the exchange in flight
  void force_close();  // ends everything now
};

class ServerCore : public Server, public std::enable_shared_from_this<ServerCore> {
 public:
  ServerCore(asio::io_context& io, tcp::acceptor acceptor, std::shared_ptr<Handler> handler, ServerOptions options);
  void start();
  void shutdown() override;
  Handler& handler() { return *handler_; }
  const ServerOptions& options() const { return options_; }
  void forget(Connection* c);

 private:
  asio::awaitable<void> accept_loop();
  asio::io_context& io_;
  Strand strand_;
  tcp::acceptor acceptor_;
  std::shared_ptr<Handler> handler_;
  ServerOptions options_;
  std::mutex lock_;
  bool stopped_ = false;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections_;
};

// Returns once the handler lets the client's next request or body piece be read.
inline asio::awaitable<void> ready_to_read(Connection& c) {
  Handler& h = c.server->handler();
  if (h.ready_to_read()) co_return;
  co_await shell::wait_until_resumed([&h](auto resume) { h.on_ready_to_read(std::move(resume)); });
}

// Serves HTTP/1.1 requests until the connection ends.
asio::awaitable<void> serve_http1(std::shared_ptr<Connection> c);
// Answers a CONNECT and serves its tunnel. True: the tunnel carries plain HTTP/1.1, to be
// served on this connection as it is.
asio::awaitable<bool> serve_tunnel(Connection& c, std::string target);
// Relays a WebSocket upgrade of the client's request to `target`, message by message, until
// either side closes. The connection ends afterwards.
asio::awaitable<void> serve_websocket(Connection& c, http::request<http::buffer_body>& req, const Target& target);
// Serves an h2c connection whose preface is already in c->buffer.
asio::awaitable<void> serve_h2c(std::shared_ptr<Connection> c);

// The size of the pieces a body is relayed in: no larger than the body when its length is
// known, since most bodies are small.
template <bool isRequest>
std::size_t body_piece_size(const http::parser<isRequest, http::buffer_body>& p, std::size_t most) {
  auto left = p.content_length_remaining();
  return left ? static_cast<std::size_t>(std::clamp<std::uint64_t>(*left, 1, most)) : most;
}

// The library's parse-and-read steps, driven from the calling coroutine rather than through
// its composed operations: the same parser calls, without their wrapping and hand-offs per
// read. One step parses what the buffer holds and reads only when the parser needs more.
template <class Stream, bool isRequest>
asio::awaitable<error_code> read_parsed_some(Stream& in, beast::flat_buffer& buffer, http::basic_parser<isRequest>& p) {
  for (bool parse = buffer.size() > 0;; parse = true) {
    if (parse) {
      error_code ec;
      buffer.consume(p.put(buffer.data(), ec));
      if (ec != http::error::need_more) co_return ec;
    }
    std::size_t room = beast::read_size(buffer, 65536);
    if (room == 0) co_return http::error::buffer_overflow;
    auto [ec, n] = co_await in.async_read_some(buffer.prepare(room), use_tuple);
    buffer.commit(n);
    if (ec == asio::error::eof) {
      if (!p.got_some()) co_return http::error::end_of_stream;
      error_code end;
      p.put_eof(end);
      co_return end;
    }
    if (ec) co_return ec;
  }
}

template <class Stream, bool isRequest>
asio::awaitable<error_code> read_parsed_header(Stream& in, beast::flat_buffer& buffer,
                                               http::basic_parser<isRequest>& p) {
  while (!p.is_header_done()) {
    if (auto ec = co_await read_parsed_some(in, buffer, p)) co_return ec;
  }
  co_return error_code{};
}

// What a stream takes at once without waiting, for streams that can tell (plain TCP); the
// others always wait for the event loop.
template <class Stream>
concept WritesNow = requires(Stream& s, std::span<asio::const_buffer> b, error_code& ec) { s.write_now(b, ec); };

// Writes what `sr` has, up to the end of the head or of the message; a body piece still to
// come ends it with http::error::need_buffer. Each write takes the serializer's buffers at
// once, as one gather write, however many fields the head has (within the system's limit).
template <class Stream, bool isRequest, class Body, class Fields>
asio::awaitable<error_code> write_serialized(Stream& out, http::serializer<isRequest, Body, Fields>& sr, bool head_only) {
  sr.split(head_only);
  while (head_only ? !sr.is_header_done() : !sr.is_done()) {
    std::array<asio::const_buffer, 64> pieces;
    std::size_t count = 0;
    error_code ec;
    sr.next(ec, [&](error_code&, const auto& buffers) {
      for (auto b : beast::buffers_range_ref(buffers)) {
        if (count == pieces.size()) break;
        pieces[count++] = b;
      }
    });
    if (ec) co_return ec;
    std::span<asio::const_buffer> buffers(pieces.data(), count);
    error_code wec = asio::error::would_block;
    std::size_t n = 0;
    if constexpr (WritesNow<Stream>) n = out.write_now(buffers, wec);
    if (wec == asio::error::would_block) std::tie(wec, n) = co_await out.async_write_some(buffers, use_tuple);
    if (wec) co_return wec;
    sr.consume(n);
  }
  co_return error_code{};
}

// Reads the upstream's response head into `rp`, passing over interim (1xx) answers; a 101 ends
// the wait only for a caller that can switch protocols.
template <class Stream>
asio::awaitable<error_code> read_final_head(Stream& up, beast::flat_buffer& buffer,
                                            std::optional<http::response_parser<http::buffer_body>>& rp,
                                            bool head_only, bool take_101) {
  for (;;) {
    rp.emplace();
    rp->header_limit(kHeaderLimit);
    rp->body_limit(boost::none);
    if (head_only) rp->skip(true);
    beast::get_lowest_layer(up).expires_after(kUpstreamIdle);
    if (auto ec = co_await read_parsed_header(up, buffer, *rp)) co_return ec;
    unsigned status = rp->get().result_int();
    if (status < 100 || status >= 200 || (take_101 && status == 101)) co_return error_code{};
  }
}

// How one relayed direction ends: its end ends only the sending side of its peer
// (half-close); a failure closes both, so the other direction ends too.
inline void end_direction(tcp::socket& from, tcp::socket& to, const error_code& ec) {
  error_code ignored;
  if (ec == asio::error::eof) {
    to.shutdown(tcp::socket::shutdown_send, ignored);
  } else {
    to.close(ignored);
    from.close(ignored);
  }
}

// Hop-by-hop fields (and those the Connection field names) that never cross the proxy.
template <class Fields>
void remove_hop_by_hop(Fields& fields) {
  std::vector<std::string> named;
  auto range = fields.equal_range(http::field::connection);
  for (auto it = range.first; it != range.second; ++it) {
    for (auto token : http::token_list(it->value())) named.emplace_back(token);
  }
  for (const auto& name : named) {
    // The message framing was decided when the head was read; it must stay as sent.
    if (beast::iequals(name, "content-length") || beast::iequals(name, "transfer-encoding") ||
        beast::iequals(name, "host")) {
      continue;
    }
    fields.erase(name);
  }
  for (auto f : {http::field::connection, http::field::keep_alive, http::field::proxy_connection,
                 http::field::proxy_authorization, http::field::te, http::field::upgrade}) {
    fields.erase(f);
  }
}

} // namespace vx::proxy::engine::detail
