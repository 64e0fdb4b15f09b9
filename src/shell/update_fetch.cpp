#include "shell/update_fetch.hpp"

#include "util/http_url.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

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
using Stream = beast::ssl_stream<beast::tcp_stream>;

constexpr std::size_t kChunk = 256u << 10;

// The context outlives the stream that uses it.
struct Connection {
  asio::ssl::context ctx{asio::ssl::context::tls_client};
  std::optional<Stream> stream;
  beast::tcp_stream& tcp() { return beast::get_lowest_layer(*stream); }
};
using Opened = std::variant<std::unique_ptr<Connection>, std::string>;

// How long the next socket step may take: up to a deadline, or a fresh allowance each time.
struct Limit {
  std::optional<Clock::time_point> deadline;
  Clock::duration step{};
  std::string timeout_text;
  void arm(beast::tcp_stream& s) const {
    if (deadline) s.expires_at(*deadline);
    else s.expires_after(step);
  }
  Clock::duration left() const { return deadline ? *deadline - Clock::now() : step; }
};

std::string reach_error(const beast::error_code& ec, const Limit& limit) {
  if (ec == beast::error::timeout) return limit.timeout_text;
  return "Could not reach the update server: " + ec.message();
}

asio::awaitable<Opened> open(const std::string& address, const Limit& limit) {
  auto url = parse_http_url(address);
  if (!url || !url->tls) co_return "The update address is not an https URL: " + address;
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  asio::steady_timer guard(ex, limit.left());
  guard.async_wait([&resolver](const beast::error_code& ec) {
    if (!ec) resolver.cancel();
  });
  auto [rec, endpoints] = co_await resolver.async_resolve(url->host, url->port, asio::as_tuple(asio::use_awaitable));
  guard.cancel();
  if (rec == asio::error::operation_aborted) co_return limit.timeout_text;
  if (rec) co_return "Could not look up the update server's host " + url->host;

  auto conn = std::make_unique<Connection>();
  beast::error_code ec;
  conn->ctx.set_default_verify_paths(ec);
  if (ec) co_return "The update server cannot be checked: " + ec.message();
  conn->ctx.set_verify_mode(asio::ssl::verify_peer);
  conn->stream.emplace(ex, conn->ctx);
  conn->stream->set_verify_callback(asio::ssl::host_name_verification(url->host));
  if (!SSL_set_tlsext_host_name(conn->stream->native_handle(), url->host.c_str())) {
    co_return std::string("The update server's host name cannot be used for TLS");
  }
  limit.arm(conn->tcp());
  auto [cec, ep] = co_await conn->tcp().async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  (void)ep;
  if (cec) co_return reach_error(cec, limit);
  limit.arm(conn->tcp());
  auto [hec] = co_await conn->stream->async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return reach_error(hec, limit);

  http::request<http::empty_body> req{http::verb::get, url->target, 11};
  req.set(http::field::host, url->host_header);
  req.set(http::field::user_agent, "Vantrix");
  req.set(http::field::connection, "close");
  limit.arm(conn->tcp());
  auto [wec, wn] = co_await http::async_write(*conn->stream, req, asio::as_tuple(asio::use_awaitable));
  (void)wn;
  if (wec) co_return reach_error(wec, limit);
  co_return conn;
}

// A peer that closes TLS without close_notify still ended its message.
bool connection_ended(const beast::error_code& ec) {
  return ec == asio::ssl::error::stream_truncated || ec == http::error::end_of_stream ||
         ec == http::error::partial_message || ec == asio::error::eof;
}

std::string status_text(unsigned status) { return "The update server answered with status " + std::to_string(status); }

asio::awaitable<std::variant<std::string, std::string>> fetch(std::string address, std::size_t max_body, Limit limit) {
  using Result = std::variant<std::string, std::string>;
  auto opened = co_await open(address, limit);
  if (auto* error = std::get_if<std::string>(&opened)) co_return Result(std::in_place_index<kFetchFailed>, *error);
  auto& conn = *std::get<0>(opened);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(max_body);
  limit.arm(conn.tcp());
  auto [ec, n] = co_await http::async_read(*conn.stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)n;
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

asio::awaitable<std::optional<std::string>> stream_into(std::string address, std::uint64_t size, Limit limit,
                                                        DownloadSink sink) {
  auto opened = co_await open(address, limit);
  if (auto* error = std::get_if<std::string>(&opened)) co_return *error;
  auto& conn = *std::get<0>(opened);
  const std::string mismatch =
      "The download's size does not match the update's signed size of " + std::to_string(size) + " bytes";
  beast::flat_buffer buffer;
  buffer.reserve(kChunk);  // reads are as large as the room left here: 512 bytes without it
  http::response_parser<http::buffer_body> parser;
  // Counted here: the parser's own limit charges a body without a length for bytes it has
  // not yet handed over, so it would refuse a download of exactly the right size.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  limit.arm(conn.tcp());
  auto [hec, hn] = co_await http::async_read_header(*conn.stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)hn;
  if (hec) co_return reach_error(hec, limit);
  unsigned status = parser.get().result_int();
  if (status != 200) co_return status_text(status);
  std::optional<std::uint64_t> length;
  if (auto announced = parser.content_length()) length = *announced;
  if (length && *length != size) co_return mismatch;
  if (auto stop = sink.started(length)) co_return stop;

  // The sink gets whole chunks (the last one may be short), not one TLS record at a time.
  std::vector<char> chunk(kChunk);
  std::size_t filled = 0;
  std::uint64_t got = 0;
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data() + filled;
    parser.get().body().size = chunk.size() - filled;
    limit.arm(conn.tcp());
    auto [ec, n] = co_await http::async_read_some(*conn.stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec == http::error::need_buffer) ec = {};
    filled = chunk.size() - parser.get().body().size;
    if (got + filled > size) co_return mismatch;
    if (filled == chunk.size() || (filled && (ec || parser.is_done()))) {
      got += filled;
      if (auto stop = sink.chunk({chunk.data(), filled})) co_return stop;
      filled = 0;
    }
    if (ec == beast::error::timeout) co_return limit.timeout_text;
    if (connection_ended(ec)) break;
    if (ec) co_return "The download failed: " + ec.message();
  }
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

void download(asio::io_context& io, const std::string& url, std::uint64_t size, std::chrono::seconds stall,
              DownloadSink sink, std::function<void(std::optional<std::string>)> done) {
  Limit l{std::nullopt, stall, "The download stalled: no data for " + std::to_string(stall.count()) + " seconds"};
  asio::co_spawn(asio::make_strand(io), stream_into(url, size, std::move(l), std::move(sink)),
                 [done = std::move(done)](std::exception_ptr failure, std::optional<std::string> result) {
                   if (failure) result = "The download failed unexpectedly";
                   done(std::move(result));
                 });
}

} // namespace vx::shell
