/*
 * Sends one JSON POST by turning the URL and body into request text and running exchange as a
 * coroutine on its own strand. The outcome, good or bad, reaches the caller through done, and
 * post_json itself does not wait for it.
 */
#include "secure/http_client.hpp"

#include "secure/service_connection.hpp"
#include "util/http_url.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace vx::secure {

namespace asio = boost::asio;
namespace http = boost::beast::http;

void post_json(asio::io_context& io, std::string url, std::string body, std::chrono::milliseconds limit,
               std::function<void(HttpResult)> done) {
  auto parsed = parse_http_url(url);
  if (!parsed) {
    // Posting keeps done from running inside the caller's own call, even for a bad URL.
    asio::post(io, [done = std::move(done), url] { done("The certificate service address is not a valid URL: " + url); });
    return;
  }
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  // Every step, resolving included, stops at the deadline.
  StepLimit deadline{std::chrono::steady_clock::now() + limit, {},
                     "The certificate service did not answer within " + std::to_string(seconds) + " seconds"};
  // Built before the call below, since that call moves parsed away and argument order is not
  // fixed.
  auto request = request_text(http::verb::post, *parsed, "application/json", body);
  asio::co_spawn(asio::make_strand(io),
                 exchange("certificate service", std::move(*parsed), std::move(request), kMaxResponseBody,
                          "The certificate service sent an answer that is too large", std::move(deadline)),
                 [done = std::move(done)](std::exception_ptr failure, HttpResult result) {
                   // An exception from the coroutine becomes an ordinary error text, so done still
                   // runs.
                   if (failure) result = std::string("The certificate request failed unexpectedly");
                   done(std::move(result));
                 });
}

} // namespace vx::secure
