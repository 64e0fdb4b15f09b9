/*
 * Carries one HTTP exchange over a plain or TLS socket, with a time limit on its waits. Reads,
 * writes and the handshake share one pattern: try without blocking, and if the try asks for
 * readiness, wait for the socket or the timer and try again. TLS records pass through a custom BIO
 * that calls the same socket and leaves its last error in the link, where tls_step can find it. A
 * connection must be opened before send and read_some, and exchange runs these steps in order
 * until the parser has a full response.
 */
#include "secure/service_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <limits>
#include <sstream>
#include <type_traits>

namespace vx::secure {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// With a deadline the time left shrinks from wait to wait and may be negative, which makes a timer
// expire at once. Without one, each wait gets the full step.
std::chrono::steady_clock::duration StepLimit::left() const {
  return deadline ? *deadline - std::chrono::steady_clock::now() : step;
}

namespace {

// 64 KB has room for three full TLS records of up to 16 KB plus overhead, so one socket read can
// bring in several.
constexpr int kTlsReadAhead = 64 << 10;

beast::error_code ssl_error(unsigned long err) {
  return beast::error_code(static_cast<int>(err), asio::error::get_ssl_category());
}

// One try of a socket or TLS operation: bytes, or the wait it asks for, or its failure.
using Step = std::tuple<std::size_t, std::optional<tcp::socket::wait_type>, beast::error_code>;

// TLS on the socket itself rather than through asio's memory pair, which moves one record
// per step and copies every byte twice more: a large download's rate depends on it.
template <class Call>
Step tls_step(ssl_st* ssl, const SocketLink& link, Call call) {
  // SSL_get_error also looks at the thread's error queue, so entries left by earlier calls would
  // spoil its answer.
  ERR_clear_error();
  int r = call();
  if (r > 0) return {std::size_t(r), std::nullopt, {}};
  int code = SSL_get_error(ssl, r);
  std::optional<tcp::socket::wait_type> wait;
  beast::error_code ec;
  unsigned long err = ERR_get_error();
  // The wait follows what TLS needs, not what the caller is doing: a read may have to wait until
  // the socket can be written, and the reverse.
  if (code == SSL_ERROR_WANT_READ) wait = tcp::socket::wait_read;
  else if (code == SSL_ERROR_WANT_WRITE) wait = tcp::socket::wait_write;
  else if (code == SSL_ERROR_ZERO_RETURN) ec = asio::error::eof;
  else if (code == SSL_ERROR_SSL && ERR_GET_REASON(err) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    // The peer closed the socket without the TLS closing message. This gets its own code, apart
    // from the orderly eof above.
    ec = asio::ssl::error::stream_truncated;
  } else if (code == SSL_ERROR_SYSCALL && err == 0) {
    // OpenSSL has no error of its own here, so the one link_io saved tells the cause. With none
    // saved, or a plain eof, the stream was cut short.
    ec = link.error && link.error != asio::error::eof ? link.error
                                                      : beast::error_code(asio::ssl::error::stream_truncated);
  } else ec = ssl_error(err);
  return {0, wait, ec};
}

// TLS reaches the socket through asio's own calls, which never raise SIGPIPE when the peer
// has gone, as a plain socket's writes would.
template <class Buffer>
int link_io(BIO* bio, Buffer buffer) {
  constexpr bool writing = std::is_same_v<Buffer, asio::const_buffer>;
  auto& link = *static_cast<SocketLink*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  std::size_t n = 0;
  if constexpr (writing) n = link.socket.write_some(buffer, link.error);
  else n = link.socket.read_some(buffer, link.error);
  if (!link.error) return static_cast<int>(n);
  // The retry flag is what makes SSL_get_error report a wanted read or write; without it, -1 would
  // count as a real failure.
  if (link.error == asio::error::would_block) {
    if (writing) BIO_set_retry_write(bio);
    else BIO_set_retry_read(bio);
    return -1;
  }
  // 0 tells OpenSSL the stream has ended. Other errors give -1 with no retry flag, and their code
  // stays in link.error.
  return link.error == asio::error::eof ? 0 : -1;
}

BIO_METHOD* link_method() {
  // Built once, on first use, and shared by the connections for the life of the process.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vantrix socket");
    BIO_meth_set_write(m, [](BIO* b, const char* data, int size) {
      return link_io(b, asio::buffer(data, static_cast<std::size_t>(size)));
    });
    BIO_meth_set_read(m, [](BIO* b, char* data, int size) {
      return link_io(b, asio::buffer(data, static_cast<std::size_t>(size)));
    });
    // OpenSSL flushes during the handshake and needs success. Nothing is buffered here, so there
    // is nothing to do; other commands answer 0.
    BIO_meth_set_ctrl(m, [](BIO*, int cmd, long, void*) -> long { return cmd == BIO_CTRL_FLUSH ? 1 : 0; });
    return m;
  }();
  return method;
}

// One try at moving bytes either way, over TLS when there is a session.
Step transfer(ssl_st* ssl, const SocketLink& link, bool writing, void* data, std::size_t size) {
  // The TLS calls take an int, so a larger size is cut down and the caller continues from the
  // count returned.
  int most = static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
  auto& socket = link.socket;
  if (ssl) return tls_step(ssl, link, [&] { return writing ? SSL_write(ssl, data, most) : SSL_read(ssl, data, most); });
  beast::error_code ec;
  auto buffer = asio::buffer(data, size);
  std::size_t n = writing ? socket.write_some(buffer, ec) : socket.read_some(buffer, ec);
  if (ec == asio::error::would_block) return {0, writing ? tcp::socket::wait_write : tcp::socket::wait_read, {}};
  return {n, std::nullopt, ec};
}

} // namespace

ServiceConnection::ServiceConnection(const asio::any_io_executor& ex, std::string service)
    : service_(std::move(service)), socket_(ex), timer_(ex) {}

// A plain connection leaves both pointers null, which these calls accept. SSL_free also releases
// the BIO given to it in start_tls.
ServiceConnection::~ServiceConnection() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
}

std::string ServiceConnection::reach_error(const beast::error_code& ec, const StepLimit& limit) const {
  if (ec == beast::error::timeout) return limit.timeout_text;
  return "Could not reach the " + service_ + ": " + ec.message();
}

// Each wait races the limit: the first to finish cancels the other.
asio::awaitable<beast::error_code> ServiceConnection::ready(tcp::socket::wait_type type, const StepLimit& limit) {
  timer_.expires_after(limit.left());
  // as_tuple turns errors into values, so a failed wait counts as finished. As an exception it
  // would leave the operator waiting for the timer.
  auto won = co_await (socket_.async_wait(type, asio::as_tuple(asio::use_awaitable)) ||
                       timer_.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (won.index() == 1) co_return beast::error::timeout;
  co_return std::get<0>(std::get<0>(won));
}

template <class Op>
asio::awaitable<beast::error_code> ServiceConnection::drive(Op op, const StepLimit& limit, std::size_t& done) {
  // The operation is tried before any wait, because TLS may already hold buffered data that the
  // socket's readiness would not show. A try that asks to wait reports 0 bytes, so done is 0 if
  // the limit then expires.
  for (;;) {
    auto [n, wait, ec] = op();
    done = n;
    if (!wait) co_return ec;
    if (auto wec = co_await ready(*wait, limit)) co_return wec;
  }
}

asio::awaitable<std::optional<std::string>> ServiceConnection::open(const HttpUrl& url, const StepLimit& limit) {
  // Resolving takes no cancellation of its own operation: the limit cancels the resolver,
  // which a late expiry may still find.
  auto resolver = std::make_shared<tcp::resolver>(socket_.get_executor());
  timer_.expires_after(limit.left());
  timer_.async_wait([resolver](const beast::error_code& ec) {
    // Cancelling the timer also calls this handler, but with an error, and then the resolver is
    // left alone.
    if (!ec) resolver->cancel();
  });
  auto [rec, endpoints] = co_await resolver->async_resolve(url.host, url.port, asio::as_tuple(asio::use_awaitable));
  timer_.cancel();
  // The timer is what cancels the resolver here, so an aborted lookup is reported as a timeout.
  if (rec == asio::error::operation_aborted) co_return limit.timeout_text;
  if (rec) co_return "Could not look up the " + service_ + "'s host " + url.host;
  timer_.expires_after(limit.left());
  auto connected = co_await (asio::async_connect(socket_, endpoints, asio::as_tuple(asio::use_awaitable)) ||
                             timer_.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (connected.index() == 1) co_return limit.timeout_text;
  if (auto cec = std::get<0>(std::get<0>(connected))) co_return reach_error(cec, limit);
  beast::error_code ec;
  // From here on a socket call that cannot proceed returns would_block, which transfer and link_io
  // turn into a wait. Otherwise it would hold up the thread.
  socket_.non_blocking(true, ec);
  if (ec) co_return reach_error(ec, limit);
  if (!url.tls) co_return std::nullopt;
  if (auto failure = start_tls(url)) co_return failure;
  std::size_t done = 0;
  auto hec = co_await drive([this] { return tls_step(ssl_, link_, [this] { return SSL_connect(ssl_); }); }, limit, done);
  if (hec) co_return reach_error(hec, limit);
  co_return std::nullopt;
}

std::optional<std::string> ServiceConnection::start_tls(const HttpUrl& url) {
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_ || SSL_CTX_set_default_verify_paths(ctx_) != 1) {
    return "The " + service_ + " cannot be checked: " + ssl_error(ERR_get_error()).message();
  }
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  // One socket read may now fetch more than the current record, and the rest waits inside the SSL
  // object.
  SSL_CTX_set_read_ahead(ctx_, 1);
  SSL_CTX_set_default_read_buffer_len(ctx_, kTlsReadAhead);
  ssl_ = SSL_new(ctx_);
  beast::error_code not_ip;
  // Certificates list IP addresses apart from host names, so not_ip decides which of the two the
  // peer's certificate is matched against.
  asio::ip::make_address(url.host, not_ip);
  bool named = ssl_ && (not_ip ? SSL_set1_host(ssl_, url.host.c_str())
                               : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), url.host.c_str())) == 1;
  if (!named || SSL_set_tlsext_host_name(ssl_, url.host.c_str()) != 1) {
    return "The " + service_ + "'s host name cannot be used for TLS";
  }
  BIO* bio = BIO_new(link_method());
  if (!bio) return "The " + service_ + " cannot be checked: " + ssl_error(ERR_get_error()).message();
  // The BIO keeps a bare pointer to link_, so the connection must stay at one address while the
  // session exists.
  BIO_set_data(bio, &link_);
  BIO_set_init(bio, 1);
  // The session takes over the BIO; one reference is enough when the same BIO serves both
  // directions.
  SSL_set_bio(ssl_, bio, bio);
  return std::nullopt;
}

asio::awaitable<std::optional<std::string>> ServiceConnection::send(std::string_view bytes, const StepLimit& limit) {
  // If a try sends 60 of 100 bytes, the next starts at the remaining 40. While drive repeats a
  // blocked write the view is unchanged, as SSL_write expects the same data on a retry.
  for (std::size_t done = 0; !bytes.empty(); bytes.remove_prefix(done)) {
    auto op = [&] { return transfer(ssl_, link_, true, const_cast<char*>(bytes.data()), bytes.size()); };
    if (auto ec = co_await drive(op, limit, done)) co_return reach_error(ec, limit);
  }
  co_return std::nullopt;
}

asio::awaitable<std::tuple<beast::error_code, std::size_t>> ServiceConnection::read_some(asio::mutable_buffer into,
                                                                                         const StepLimit& limit) {
  // Once the stream has ended, later reads repeat the same result without touching the socket.
  // Other failures, a timeout among them, are not remembered.
  if (ended_) co_return std::tuple(ended_, std::size_t{0});
  std::size_t n = 0;
  auto ec = co_await drive([&] { return transfer(ssl_, link_, false, into.data(), into.size()); }, limit, n);
  if (connection_ended(ec)) ended_ = ec;
  co_return std::tuple(ec, n);
}

bool connection_ended(const beast::error_code& ec) {
  return ec == asio::ssl::error::stream_truncated || ec == http::error::end_of_stream ||
         ec == http::error::partial_message || ec == asio::error::eof;
}

std::string request_text(http::verb method, const HttpUrl& url, std::string_view content_type, std::string_view body) {
  http::request<http::string_body> req{method, url.target, 11};
  req.set(http::field::host, url.host_header);
  if (!content_type.empty()) req.set(http::field::content_type, content_type);
  req.set(http::field::user_agent, "Vantrix");
  req.set(http::field::connection, "close");
  // A content type with an empty body still goes through prepare_payload, so a POST then states a
  // length of 0.
  if (!body.empty() || !content_type.empty()) {
    req.body() = body;
    req.prepare_payload();
  }
  std::ostringstream text;
  text << req;
  return text.str();
}

// The parameters are taken by value because the coroutine may outlive the caller's variables.
asio::awaitable<HttpResult> exchange(std::string service, HttpUrl url, std::string request, std::size_t max_body,
                                     std::string too_large, StepLimit limit) {
  ServiceConnection conn(co_await asio::this_coro::executor, std::move(service));
  if (auto failure = co_await conn.open(url, limit)) co_return *failure;
  if (auto failure = co_await conn.send(request, limit)) co_return *failure;
  beast::flat_buffer in;
  http::response_parser<http::string_body> parser;
  // Set before the first read, so an oversized body stops the parser with body_limit instead of
  // filling memory.
  parser.body_limit(max_body);
  beast::error_code ec;
  while (!parser.is_done() && !ec) ec = co_await feed(conn, in, parser, limit);
  // The end of the connection is no failure if the parser has a complete message by then, as with
  // a body that runs until the peer closes.
  if (ec && !(connection_ended(ec) && parser.is_done())) {
    if (ec == http::error::body_limit) co_return too_large;
    co_return conn.reach_error(ec, limit);
  }
  co_return HttpResponse{parser.get().result_int(), std::move(parser.get().body())};
}

} // namespace vx::secure
