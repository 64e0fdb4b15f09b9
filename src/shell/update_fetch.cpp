#include "shell/update_fetch.hpp"

#include "util/http_url.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <cerrno>
#include <future>
#include <limits>
#include <memory>
#include <vector>

namespace vx::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadAhead = 64u << 10;

// How long the next socket step may take: up to a deadline, or a fresh allowance each time.
struct Limit {
  std::optional<Clock::time_point> deadline;
  Clock::duration step{};
  std::string timeout_text;
  Clock::duration left() const { return deadline ? *deadline - Clock::now() : step; }
};

std::string reach_error(const beast::error_code& ec, const Limit& limit) {
  if (ec == beast::error::timeout) return limit.timeout_text;
  return "Could not reach the update server: " + ec.message();
}

// TLS on the socket itself rather than through asio's memory pair, which moves one record
// per step and copies every byte twice more: the download's rate depends on it.
class Session {
 public:
  explicit Session(const asio::any_io_executor& ex) : socket_(ex), timer_(ex) {}
  ~Session() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects to the address, checks its certificate and sends a GET; the failure's text.
  asio::awaitable<std::optional<std::string>> open(const std::string& address, const Limit& limit);
  // Some bytes, or an error: asio's eof after close_notify, stream_truncated without it, and
  // the same again on every later call.
  asio::awaitable<std::tuple<beast::error_code, std::size_t>> read_some(asio::mutable_buffer into, const Limit& limit);

 private:
  // `op` is tried until it no longer asks to wait; its SSL error or a failure otherwise.
  template <class Op>
  asio::awaitable<beast::error_code> drive(Op op, const Limit& limit, int& result);
  asio::awaitable<beast::error_code> ready(tcp::socket::wait_type type, const Limit& limit);

  tcp::socket socket_;
  asio::steady_timer timer_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  beast::error_code ended_;  // the connection's end, once read
};

// Each wait races the limit: the first to finish cancels the other.
asio::awaitable<beast::error_code> Session::ready(tcp::socket::wait_type type, const Limit& limit) {
  using namespace asio::experimental::awaitable_operators;
  timer_.expires_after(limit.left());
  auto won = co_await (socket_.async_wait(type, asio::as_tuple(asio::use_awaitable)) ||
                       timer_.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (won.index() == 1) co_return beast::error::timeout;
  co_return std::get<0>(std::get<0>(won));
}

beast::error_code ssl_failure(int code) {
  unsigned long err = ERR_get_error();
  if (code == SSL_ERROR_SSL && ERR_GET_REASON(err) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    return asio::ssl::error::stream_truncated;
  }
  if (code == SSL_ERROR_SYSCALL && err == 0) {
    return errno ? beast::error_code(errno, asio::error::get_system_category()) : asio::ssl::error::stream_truncated;
  }
  if (code == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
  return beast::error_code(static_cast<int>(err), asio::error::get_ssl_category());
}

template <class Op>
asio::awaitable<beast::error_code> Session::drive(Op op, const Limit& limit, int& result) {
  for (;;) {
    ERR_clear_error();
    errno = 0;
    result = op();
    if (result > 0) co_return beast::error_code{};
    int code = SSL_get_error(ssl_, result);
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) co_return ssl_failure(code);
    auto type = code == SSL_ERROR_WANT_READ ? tcp::socket::wait_read : tcp::socket::wait_write;
    if (auto ec = co_await ready(type, limit)) co_return ec;
  }
}

asio::awaitable<std::optional<std::string>> Session::open(const std::string& address, const Limit& limit) {
  using namespace asio::experimental::awaitable_operators;
  auto url = parse_http_url(address);
  if (!url || !url->tls) co_return "The update address is not an https URL: " + address;
  tcp::resolver resolver(socket_.get_executor());
  timer_.expires_after(limit.left());
  auto resolved = co_await (resolver.async_resolve(url->host, url->port, asio::as_tuple(asio::use_awaitable)) ||
                            timer_.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (resolved.index() == 1) co_return limit.timeout_text;
  auto [rec, endpoints] = std::get<0>(std::move(resolved));
  if (rec) co_return "Could not look up the update server's host " + url->host;
  timer_.expires_after(limit.left());
  auto connected = co_await (asio::async_connect(socket_, endpoints, asio::as_tuple(asio::use_awaitable)) ||
                             timer_.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (connected.index() == 1) co_return limit.timeout_text;
  if (auto cec = std::get<0>(std::get<0>(connected))) co_return reach_error(cec, limit);
  beast::error_code ec;
  socket_.non_blocking(true, ec);
  if (ec) co_return reach_error(ec, limit);

  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_ || SSL_CTX_set_default_verify_paths(ctx_) != 1) {
    co_return "The update server cannot be checked: " +
        beast::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category()).message();
  }
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_read_ahead(ctx_, 1);
  SSL_CTX_set_default_read_buffer_len(ctx_, kReadAhead);
  ssl_ = SSL_new(ctx_);
  beast::error_code not_ip;
  asio::ip::make_address(url->host, not_ip);
  bool named = false;
  if (ssl_) {
    auto* param = SSL_get0_param(ssl_);
    named = (!not_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, url->host.c_str()) : SSL_set1_host(ssl_, url->host.c_str())) == 1;
  }
  if (!named || SSL_set_tlsext_host_name(ssl_, url->host.c_str()) != 1 ||
      SSL_set_fd(ssl_, static_cast<int>(socket_.native_handle())) != 1) {
    co_return std::string("The update server's host name cannot be used for TLS");
  }
  int done = 0;
  if (auto hec = co_await drive([this] { return SSL_connect(ssl_); }, limit, done)) co_return reach_error(hec, limit);

  std::string request = "GET " + url->target + " HTTP/1.1\r\nHost: " + url->host_header +
                        "\r\nUser-Agent: Vantrix\r\nConnection: close\r\n\r\n";
  for (std::string_view left = request; !left.empty(); left.remove_prefix(static_cast<std::size_t>(done))) {
    auto wec = co_await drive([&] { return SSL_write(ssl_, left.data(), static_cast<int>(left.size())); }, limit, done);
    if (wec) co_return reach_error(wec, limit);
  }
  co_return std::nullopt;
}

asio::awaitable<std::tuple<beast::error_code, std::size_t>> Session::read_some(asio::mutable_buffer into,
                                                                               const Limit& limit) {
  if (ended_) co_return std::tuple(ended_, std::size_t{0});
  int n = 0;
  int size = static_cast<int>(std::min<std::size_t>(into.size(), std::numeric_limits<int>::max()));
  auto ec = co_await drive([&] { return SSL_read(ssl_, into.data(), size); }, limit, n);
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) ended_ = ec;
  co_return std::tuple(ec, ec ? 0 : static_cast<std::size_t>(n));
}

// Feeds the parser from the session until it takes something or stops: the parser's own
// stops (need_buffer when its body's room is full), the connection's end, a failure.
template <class Parser>
asio::awaitable<beast::error_code> feed(Session& session, beast::flat_buffer& in, Parser& parser, const Limit& limit) {
  for (bool ended = false;;) {
    beast::error_code ec;
    if (in.size()) {
      auto used = parser.put(in.data(), ec);
      in.consume(used);
      if (ec != http::error::need_more) co_return ec;
      if (used) co_return beast::error_code{};
    }
    if (ended) {
      parser.put_eof(ec);
      co_return ec ? ec : beast::error_code(asio::error::eof);
    }
    auto [rec, n] = co_await session.read_some(in.prepare(kReadAhead), limit);
    in.commit(n);
    // A peer that closes TLS without close_notify still ended its message.
    ended = rec == asio::error::eof || rec == asio::ssl::error::stream_truncated;
    if (rec && !ended) co_return rec;
  }
}

bool connection_ended(const beast::error_code& ec) {
  return ec == asio::ssl::error::stream_truncated || ec == http::error::end_of_stream ||
         ec == http::error::partial_message || ec == asio::error::eof;
}

std::string status_text(unsigned status) { return "The update server answered with status " + std::to_string(status); }

asio::awaitable<std::variant<std::string, std::string>> fetch(std::string address, std::size_t max_body, Limit limit) {
  using Result = std::variant<std::string, std::string>;
  Session session(co_await asio::this_coro::executor);
  if (auto error = co_await session.open(address, limit)) co_return Result(std::in_place_index<kFetchFailed>, *error);
  beast::flat_buffer in;
  http::response_parser<http::string_body> parser;
  parser.body_limit(max_body);
  beast::error_code ec;
  while (!parser.is_done() && !ec) ec = co_await feed(session, in, parser, limit);
  if (ec && !(connection_ended(ec) && parser.is_done())) {
    if (ec == http::error::body_limit) {
      co_return Result(std::in_place_index<kFetchFailed>, "The update manifest is larger than " +
                                                              std::to_string(max_body >> 10) + " KiB");
    }
    co_return Result(std::in_place_index<kFetchFailed>, reach_error(ec, limit));
  }
  unsigned status = parser.get().result_int();
  if (status / 100 != 2) co_return Result(std::in_place_index<kFetchFailed>, status_text(status));
  co_return Result(std::in_place_index<kFetched>, std::move(parser.get().body()));
}

// Hands filled pieces to the sink on a pool thread while the next one is read, so that
// decrypting overlaps writing and hashing. Two buffers: the one being read into is never
// the one the sink holds, and the sink gets one piece at a time, in order.
class Relay {
 public:
  Relay(asio::thread_pool& pool, DownloadSink& sink) : pool_(pool), sink_(sink) {}
  ~Relay() { wait(); }  // the sink may still hold a buffer
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  char* room() { return pieces_[current_].data() + held_; }
  std::size_t room_size() const { return kPiece - held_; }
  void filled(std::size_t n) { held_ += n; }
  std::size_t held() const { return held_; }
  // Full, or held back long enough for progress to show.
  bool due() const { return held_ == kPiece || (held_ && Clock::now() - last_ >= kProgressEvery); }

  // The held bytes go to the sink; answers the previous piece's failure, if any.
  std::optional<std::string> hand_over() {
    if (auto stop = wait()) return stop;
    std::string_view piece(pieces_[current_].data(), held_);
    std::packaged_task<std::optional<std::string>()> task([this, piece] { return sink_.chunk(piece); });
    pending_ = task.get_future();
    asio::post(pool_, std::move(task));
    current_ ^= 1;
    held_ = 0;
    last_ = Clock::now();
    return std::nullopt;
  }
  // The last piece's failure, once the sink has it.
  std::optional<std::string> wait() {
    if (!pending_.valid()) return std::nullopt;
    try {
      return pending_.get();
    } catch (const std::exception&) {
      return std::string("The download could not be written");
    }
  }

 private:
  static constexpr std::size_t kPiece = 1u << 20;
  static constexpr Clock::duration kProgressEvery = std::chrono::milliseconds(50);
  asio::thread_pool& pool_;
  DownloadSink& sink_;
  std::array<std::vector<char>, 2> pieces_{std::vector<char>(kPiece), std::vector<char>(kPiece)};
  std::size_t current_ = 0, held_ = 0;
  Clock::time_point last_ = Clock::now();
  std::future<std::optional<std::string>> pending_;
};

asio::awaitable<std::optional<std::string>> stream_into(std::string address, std::uint64_t size, Limit limit,
                                                        DownloadSink sink, asio::thread_pool& pool) {
  Session session(co_await asio::this_coro::executor);
  if (auto error = co_await session.open(address, limit)) co_return error;
  const std::string mismatch =
      "The download's size does not match the update's signed size of " + std::to_string(size) + " bytes";
  beast::flat_buffer in;
  http::response_parser<http::buffer_body> parser;
  // Counted here: the parser's own limit charges a body without a length for bytes it has
  // not yet handed over, so it would refuse a download of exactly the right size.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  beast::error_code hec;
  while (!parser.is_header_done() && !hec) hec = co_await feed(session, in, parser, limit);
  if (hec && !parser.is_header_done()) co_return reach_error(hec, limit);
  unsigned status = parser.get().result_int();
  if (status != 200) co_return status_text(status);
  std::optional<std::uint64_t> length;
  if (auto announced = parser.content_length()) length = *announced;
  if (length && *length != size) co_return mismatch;
  if (auto stop = sink.started(length)) co_return stop;

  Relay relay(pool, sink);
  std::uint64_t got = 0;
  while (!parser.is_done()) {
    parser.get().body().data = relay.room();
    parser.get().body().size = relay.room_size();
    auto ec = co_await feed(session, in, parser, limit);
    if (ec == http::error::need_buffer) ec = {};
    std::size_t read = relay.room_size() - parser.get().body().size;
    if (got + read > size) co_return mismatch;
    got += read;
    relay.filled(read);
    if (relay.due() || (relay.held() && (ec || parser.is_done()))) {
      if (auto stop = relay.hand_over()) co_return stop;
    }
    if (ec == beast::error::timeout) co_return limit.timeout_text;
    if (connection_ended(ec)) break;
    if (ec) co_return "The download failed: " + ec.message();
  }
  if (auto stop = relay.wait()) co_return stop;
  if (got != size) co_return "The download ended after " + std::to_string(got) + " of " + std::to_string(size) + " bytes";
  co_return std::nullopt;
}

} // namespace

void fetch_small(asio::io_context& io, const std::string& url, std::size_t max_body, std::chrono::milliseconds limit,
                 std::function<void(std::variant<std::string, std::string>)> done) {
  auto seconds = (limit.count() + 999) / 1000;
  Limit l{Clock::now() + limit, {}, "The update server did not answer within " + std::to_string(seconds) + " seconds"};
  asio::co_spawn(asio::make_strand(io), fetch(url, max_body, std::move(l)),
                 [done = std::move(done)](std::exception_ptr failure, std::variant<std::string, std::string> result) {
                   if (failure) result.emplace<kFetchFailed>("The update check failed unexpectedly");
                   done(std::move(result));
                 });
}

void download(asio::thread_pool& pool, const std::string& url, std::uint64_t size, std::chrono::seconds stall,
              DownloadSink sink, std::function<void(std::optional<std::string>)> done) {
  Limit l{std::nullopt, stall, "The download stalled: no data for " + std::to_string(stall.count()) + " seconds"};
  asio::post(pool, [&pool, url, size, l = std::move(l), sink = std::move(sink), done = std::move(done)]() mutable {
    asio::io_context own(1);
    asio::co_spawn(own, stream_into(url, size, std::move(l), std::move(sink), pool),
                   [&done](std::exception_ptr failure, std::optional<std::string> result) {
                     if (failure) result = "The download failed unexpectedly";
                     done(std::move(result));
                   });
    own.run();
  });
}

} // namespace vx::shell
