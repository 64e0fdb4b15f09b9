#include "secure/http_client.hpp"
#include "util/http_url.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <optional>

namespace vx::secure {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

using Url = HttpUrl;

std::string timeout_text(std::chrono::milliseconds limit) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return "The certificate service did not answer within " + std::to_string(seconds) + " seconds";
}

struct Deadline {
  Clock::time_point at;
  std::chrono::milliseconds limit;
};

std::string reach_error(const beast::error_code& ec, const Deadline& deadline) {
  if (ec == beast::error::timeout) return timeout_text(deadline.limit);
  return "Could not reach the certificate service: " + ec.message();
}

template <class Stream>
asio::awaitable<HttpResult> exchange(Stream& stream, const Url& url, const std::string& body, const Deadline& deadline) {
  http::request<http::string_body> req{http::verb::post, url.target, 11};
  req.set(http::field::host, url.host_header);
  req.set(http::field::content_type, "application/json");
  req.set(http::field::user_agent, "Vantrix");
  req.set(http::field::connection, "close");
  req.body() = body;
  req.prepare_payload();
  beast::get_lowest_layer(stream).expires_at(deadline.at);
  auto [wec, wn] = co_await http::async_write(stream, req, asio::as_tuple(asio::use_awaitable));
  (void)wn;
  if (wec) co_return reach_error(wec, deadline);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxResponseBody);
  beast::get_lowest_layer(stream).expires_at(deadline.at);
  auto [rec, rn] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)rn;
  // A TLS peer that closes without close_notify still delivered a complete response.
  if (rec && !(rec == asio::ssl::error::stream_truncated && parser.is_done())) {
    if (rec == http::error::body_limit) co_return std::string("The certificate service sent an answer that is too large");
    co_return reach_error(rec, deadline);
  }
  co_return HttpResponse{parser.get().result_int(), std::move(parser.get().body())};
}

// Every socket step stops at the deadline; resolving is bounded by post_json's own timer.
asio::awaitable<HttpResult> request(Url url, std::string body, Deadline deadline) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(url.host, url.port, asio::as_tuple(asio::use_awaitable));
  if (rec) co_return "Could not look up the certificate service's host " + url.host;
  if (!url.tls) {
    beast::tcp_stream stream(ex);
    stream.expires_at(deadline.at);
    auto [cec, ep] = co_await stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    (void)ep;
    if (cec) co_return reach_error(cec, deadline);
    co_return co_await exchange(stream, url, body, deadline);
  }
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  beast::error_code ec;
  ctx.set_default_verify_paths(ec);
  if (ec) co_return "The certificate service cannot be checked: " + ec.message();
  ctx.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(ex, ctx);
  stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
    co_return std::string("The certificate service's host name cannot be used for TLS");
  }
  beast::get_lowest_layer(stream).expires_at(deadline.at);
  auto [cec, ep] = co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  (void)ep;
  if (cec) co_return reach_error(cec, deadline);
  auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return reach_error(hec, deadline);
  co_return co_await exchange(stream, url, body, deadline);
}

} // namespace

void post_json(asio::io_context& io, std::string url, std::string body, std::chrono::milliseconds limit,
               std::function<void(HttpResult)> done) {
  auto parsed = parse_http_url(url);
  if (!parsed) {
    asio::post(io, [done = std::move(done), url] { done("The certificate service address is not a valid URL: " + url); });
    return;
  }
  // The first of the request and the deadline answers; the other is ignored.
  struct Once {
    std::atomic<bool> fired{false};
    std::function<void(HttpResult)> done;
    void operator()(HttpResult r) {
      if (!fired.exchange(true)) done(std::move(r));
    }
  };
  auto once = std::make_shared<Once>();
  once->done = std::move(done);
  auto strand = asio::make_strand(io);
  auto timer = std::make_shared<asio::steady_timer>(strand, limit);
  timer->async_wait([once, limit](const beast::error_code& ec) {
    if (!ec) (*once)(timeout_text(limit));
  });
  asio::co_spawn(strand, request(std::move(*parsed), std::move(body), Deadline{Clock::now() + limit, limit}),
                 [once, timer](std::exception_ptr failure, HttpResult result) {
                   timer->cancel();
                   if (failure) result = std::string("The certificate request failed unexpectedly");
                   (*once)(std::move(result));
                 });
}

} // namespace vx::secure
