#include "shell/update_fetch.hpp"

#include "secure/service_connection.hpp"
#include "util/http_url.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <limits>
#include <vector>

namespace vx::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using secure::StepLimit;

constexpr const char* kService = "update server";

std::optional<HttpUrl> https_url(const std::string& address) {
  auto url = parse_http_url(address);
  if (!url || !url->tls) return std::nullopt;
  return url;
}

std::string not_https(const std::string& address) { return "The update address is not an https URL: " + address; }

std::string status_text(unsigned status) { return "The update server answered with status " + std::to_string(status); }

asio::awaitable<std::variant<std::string, std::string>> fetch(std::string address, std::size_t max_body,
                                                              StepLimit limit) {
  using Result = std::variant<std::string, std::string>;
  auto url = https_url(address);
  if (!url) co_return Result(std::in_place_index<kFetchFailed>, not_https(address));
  auto answer = co_await secure::exchange(kService, *url, secure::request_text(http::verb::get, *url), max_body,
                                          "The update manifest is larger than " + std::to_string(max_body >> 10) +
                                              " KiB",
                                          std::move(limit));
  if (auto* failure = std::get_if<std::string>(&answer)) co_return Result(std::in_place_index<kFetchFailed>, *failure);
  auto& response = std::get<secure::HttpResponse>(answer);
  if (response.status / 100 != 2) co_return Result(std::in_place_index<kFetchFailed>, status_text(response.status));
  co_return Result(std::in_place_index<kFetched>, std::move(response.body));
}

// Hands filled pieces to the sink on a thread of its own while the next ones are read, so
// that decrypting overlaps writing and hashing, and a moment's delay on either side does not
// stop the other. The sink gets one piece at a time, in order; after its first failure no
// more.
class Relay {
 public:
  explicit Relay(DownloadSink& sink) : sink_(sink), consumer_([this] { consume(); }) {}
  ~Relay() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }  // the consumer ends, passing over what is left, and is joined
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  char* room() { return pieces_[next_].data() + held_; }
  std::size_t room_size() const { return kPiece - held_; }
  void filled(std::size_t n) { held_ += n; }
  std::size_t held() const { return held_; }
  // Full, or held back long enough for progress to show.
  bool due() const { return held_ == kPiece || (held_ && Clock::now() - last_ >= kProgressEvery); }

  // The held bytes go to the sink; waits while every other buffer is still with it. The
  // sink's failure so far, if any.
  std::optional<std::string> hand_over() {
    std::unique_lock lock(mutex_);
    queue_.push_back({next_, held_});
    changed_.notify_all();
    next_ = (next_ + 1) % kPieces;
    held_ = 0;
    last_ = Clock::now();
    changed_.wait(lock, [this] { return failure_ || queue_.size() < kPieces; });
    return failure_;
  }
  // Once the sink has had every piece: its failure, if any.
  std::optional<std::string> wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty(); });
    return failure_;
  }

 private:
  static constexpr std::size_t kPiece = 1u << 20, kPieces = 4;
  static constexpr Clock::duration kProgressEvery = std::chrono::milliseconds(50);

  void consume() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !queue_.empty() || closed_; });
      if (queue_.empty()) return;
      auto [index, size] = queue_.front();
      bool skip = failure_ || closed_;  // closed before the end: the download has failed
      lock.unlock();
      std::optional<std::string> stop;
      try {
        if (!skip) stop = sink_.chunk({pieces_[index].data(), size});
      } catch (...) {
        stop = "The download could not be written";
      }
      lock.lock();
      if (stop && !failure_) failure_ = std::move(stop);
      queue_.pop_front();  // only now is the buffer free again
      changed_.notify_all();
    }
  }

  DownloadSink& sink_;
  std::array<std::vector<char>, kPieces> pieces_ = [] {
    std::array<std::vector<char>, kPieces> p;
    for (auto& piece : p) piece.resize(kPiece);
    return p;
  }();
  std::size_t next_ = 0, held_ = 0;
  Clock::time_point last_ = Clock::now();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::size_t, std::size_t>> queue_;  // buffer and length, oldest first
  std::optional<std::string> failure_;
  bool closed_ = false;
  std::jthread consumer_;  // last: it starts once the rest is built and is joined first
};

asio::awaitable<std::optional<std::string>> stream_into(std::string address, std::uint64_t size, StepLimit limit,
                                                        DownloadSink sink) {
  auto url = https_url(address);
  if (!url) co_return not_https(address);
  secure::ServiceConnection conn(co_await asio::this_coro::executor, kService);
  if (auto failure = co_await conn.open(*url, limit)) co_return failure;
  if (auto failure = co_await conn.send(secure::request_text(http::verb::get, *url), limit)) co_return failure;
  const std::string mismatch =
      "The download's size does not match the update's signed size of " + std::to_string(size) + " bytes";
  beast::flat_buffer in;
  http::response_parser<http::buffer_body> parser;
  // Counted here: the parser's own limit charges a body without a length for bytes it has
  // not yet handed over, so it would refuse a download of exactly the right size.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  beast::error_code hec;
  while (!parser.is_header_done() && !hec) hec = co_await feed(conn, in, parser, limit);
  if (hec && !parser.is_header_done()) co_return conn.reach_error(hec, limit);
  unsigned status = parser.get().result_int();
  if (status != 200) co_return status_text(status);
  std::optional<std::uint64_t> length;
  if (auto announced = parser.content_length()) length = *announced;
  if (length && *length != size) co_return mismatch;
  if (auto stop = sink.started(length)) co_return stop;

  Relay relay(sink);
  std::uint64_t got = 0;
  while (!parser.is_done()) {
    parser.get().body().data = relay.room();
    parser.get().body().size = relay.room_size();
    auto ec = co_await feed(conn, in, parser, limit);
    if (ec == http::error::need_buffer) ec = {};
    std::size_t read = relay.room_size() - parser.get().body().size;
    if (got + read > size) co_return mismatch;
    got += read;
    relay.filled(read);
    if (relay.due() || (relay.held() && (ec || parser.is_done()))) {
      if (auto stop = relay.hand_over()) co_return stop;
    }
    if (ec == beast::error::timeout) co_return limit.timeout_text;
    if (secure::connection_ended(ec)) break;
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
  StepLimit l{Clock::now() + limit, {}, "The update server did not answer within " + std::to_string(seconds) + " seconds"};
  asio::co_spawn(asio::make_strand(io), fetch(url, max_body, std::move(l)),
                 [done = std::move(done)](std::exception_ptr failure, std::variant<std::string, std::string> result) {
                   if (failure) result.emplace<kFetchFailed>("The update check failed unexpectedly");
                   done(std::move(result));
                 });
}

void download(asio::thread_pool& pool, const std::string& url, std::uint64_t size, std::chrono::seconds stall,
              DownloadSink sink, std::function<void(std::optional<std::string>)> done) {
  StepLimit l{std::nullopt, stall, "The download stalled: no data for " + std::to_string(stall.count()) + " seconds"};
  // A context of its own on one pool thread: on the shared runtime each wait for the
  // socket would hand the download from one of its threads to another.
  asio::post(pool, [url, size, l = std::move(l), sink = std::move(sink), done = std::move(done)]() mutable {
    asio::io_context own(1);
    asio::co_spawn(own, stream_into(url, size, std::move(l), std::move(sink)),
                   [&done](std::exception_ptr failure, std::optional<std::string> result) {
                     if (failure) result = "The download failed unexpectedly";
                     done(std::move(result));
                   });
    own.run();
  });
}

} // namespace vx::shell
