#pragma once
// HTTPS GETs to the download site: the manifest (small, one deadline) and the update
// itself (streamed, bounded by size, failing when no byte arrives for a while). The
// server's certificate is checked against the system's trust store and the host name.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace boost::asio {
class io_context;
class thread_pool;
}

namespace vx::shell {

// The body of a 2xx answer, or why there is none. `done` runs once, on a runtime thread.
void fetch_small(boost::asio::io_context& io, const std::string& url, std::size_t max_body,
                 std::chrono::milliseconds limit, std::function<void(std::variant<std::string, std::string>)> done);
// index 0: the body; index 1: the failure's text.
inline constexpr std::size_t kFetched = 0, kFetchFailed = 1;

// Where the download goes. Each callback answers an error text to stop the download.
// `chunk` gets pieces of up to 1 MiB (less when the bytes come slowly), one at a time and
// in order, on a thread of its own, while the next pieces are read.
struct DownloadSink {
  std::function<std::optional<std::string>(std::optional<std::uint64_t> content_length)> started;
  std::function<std::optional<std::string>(std::string_view chunk)> chunk;
};

// Streams exactly `size` bytes of `url` into `sink`; `done` gets nullopt on success or
// the failure's text, once, on the pool thread the download ran on.
void download(boost::asio::thread_pool& pool, const std::string& url, std::uint64_t size, std::chrono::seconds stall,
              DownloadSink sink, std::function<void(std::optional<std::string>)> done);

} // namespace vx::shell
