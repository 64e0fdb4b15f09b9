#pragma once
// A minimal HTTP/1.1 client for the maker's service: one POST with a JSON body, one
// total time limit. http:// and https:// (system trust store, host name checked).
#include <chrono>
#include <functional>
#include <string>
#include <variant>

namespace boost::asio {
class io_context;
}

namespace vx::secure {

struct HttpResponse {
  unsigned status = 0;
  std::string body;
};
// The response, or a text saying why there is none.
using HttpResult = std::variant<HttpResponse, std::string>;

inline constexpr std::size_t kMaxResponseBody = 1 << 20;

// `done` runs once, on a runtime thread; the limit covers resolving to the last body byte.
void post_json(boost::asio::io_context& io, std::string url, std::string body, std::chrono::milliseconds limit,
               std::function<void(HttpResult)> done);

} // namespace vx::secure
