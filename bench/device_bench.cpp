// Device link throughput and latency: apps send 200-byte records over WebSocket into the
// page's event queue, drained as the page would; beside a bare Beast echo server in the
// same run. Starts the device server (and so its mDNS responder): run it only inside a
// private network namespace, as scripts/bench does.
#include "server/state.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Sizes the records and also converts messages per second to MB/s, so record() must keep to it
// exactly.
constexpr std::size_t kRecordBytes = 200;

// Sender and receiver share this process and its steady clock, so their readings can be subtracted
// directly.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// {"t":"log","ts":<ns>,"msg":"xxx…"} padded to exactly kRecordBytes.
std::string record() {
  std::string r = "{\"t\":\"log\",\"ts\":" + std::to_string(now_ns()) + ",\"msg\":\"";
  // The 2 leaves room for the closing quote and brace. With a 15-digit timestamp the text so far
  // is 39 bytes, so 159 x's bring the record to 200.
  r.append(kRecordBytes - r.size() - 2, 'x');
  return r + "\"}";
}

// The record's "ts", also when it sits escaped inside a vx-message event.
std::int64_t ts_of(std::string_view text) {
  // The escaped form has a backslash before the quote, making the key 5 characters to skip instead
  // of 4. Text with neither form gives 0.
  auto at = text.find("ts\\\":");
  std::size_t skip = 5;
  if (at == std::string_view::npos) at = text.find("ts\":"), skip = 4;
  if (at == std::string_view::npos) return 0;
  std::int64_t v = 0;
  for (at += skip; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) v = v * 10 + (text[at] - '0');
  return v;
}

// Arrivals of one run: count and a latency per message.
struct Sink {
  // Guards `latencies` and `expected`: arrivals come from the page's thread or from several io
  // threads, while run() waits on another.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::int64_t> latencies;
  std::size_t expected = 0;

  void arrived(std::string_view text) {
    // Taken before the lock, so waiting for other arrivals doesn't count as latency.
    auto lat = now_ns() - ts_of(text);
    std::lock_guard lock(mutex);
    latencies.push_back(lat);
    if (latencies.size() >= expected) cv.notify_all();
  }
  // Call it before a run's apps start, or early arrivals would be lost. Reserving up front avoids
  // reallocation while messages are timed.
  void reset(std::size_t n) {
    std::lock_guard lock(mutex);
    latencies.clear();
    latencies.reserve(n);
    expected = n;
  }
  bool wait(std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    // The count is checked under the lock before sleeping, so a run that finished earlier returns
    // at once. False means the limit passed first.
    return cv.wait_for(lock, limit, [this] { return latencies.size() >= expected; });
  }
};

// The page's side: drains the shell's event queue in batches and reads each vx-message.
class PageDrain {
 public:
  PageDrain(vx::shell::OutQueue& out, Sink& sink) : out_(out), sink_(sink) {
    // The wake only sets a flag and notifies; the draining happens on the page's own thread, so
    // whoever calls the wake isn't held up by it.
    out_.set_wake([this] {
      std::lock_guard lock(mutex_);
      pending_ = true;
      cv_.notify_one();
    });
    thread_ = std::thread([this] { run(); });
  }
  ~PageDrain() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      cv_.notify_one();
    }
    thread_.join();
  }

 private:
  void run() {
    std::vector<std::string> batch;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return pending_ || stop_; });
        if (stop_) return;
        // Cleared before draining: a wake that comes during the drain sets it again, and the next
        // wait returns at once instead of missing those events.
        pending_ = false;
      }
      // One wake may stand for many events, so it drains until the queue has no more to give.
      while (out_.drain(batch)) {
        for (const auto& m : batch)
          if (m.starts_with("{\"event\":\"vx-message\"")) sink_.arrived(m);
        batch.clear();
      }
    }
  }
  vx::shell::OutQueue& out_;
  Sink& sink_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false, stop_ = false;
  std::thread thread_;
};

// The baseline: a Beast WebSocket server that echoes every message.
asio::awaitable<void> echo_session(websocket::stream<tcp::socket> ws) {
  boost::system::error_code ec;
  // Errors go to `ec` instead of being thrown, so a client that leaves simply ends the loop and
  // the session.
  co_await ws.async_accept(asio::redirect_error(asio::use_awaitable, ec));
  boost::beast::flat_buffer buffer;
  while (!ec) {
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    // Answers in the kind of frame that came in, text or binary.
    ws.text(ws.got_text());
    co_await ws.async_write(buffer.data(), asio::redirect_error(asio::use_awaitable, ec));
    // async_read appends to the buffer, so without this each echo would repeat all earlier
    // messages.
    buffer.consume(buffer.size());
  }
}

asio::awaitable<void> echo_accept(tcp::acceptor& acceptor, asio::io_context& io) {
  for (;;) {
    // Each connection gets a strand of its own, so the many threads of `io` never run one
    // session's steps at the same time.
    auto socket = co_await acceptor.async_accept(asio::any_io_executor(asio::make_strand(io)), asio::use_awaitable);
    // Taken before the socket is moved into the session.
    auto ex = socket.get_executor();
    asio::co_spawn(ex, echo_session(websocket::stream<tcp::socket>(std::move(socket))), asio::detached);
  }
}

// One app: sends `count` records, `gap` apart (zero: as fast as it can); with `echo`,
// reads back and reports each echoed record to the sink.
asio::awaitable<void> app(std::uint16_t port, std::size_t count, std::chrono::microseconds gap, bool echo, Sink& sink,
                          std::atomic<int>& ready, std::atomic<bool>& go) {
  auto ex = co_await asio::this_coro::executor;
  websocket::stream<tcp::socket> ws(ex);
  co_await ws.next_layer().async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
  ws.next_layer().set_option(tcp::no_delay(true));
  co_await ws.async_handshake("127.0.0.1", "/", asio::use_awaitable);
  ws.text(true);
  if (echo) {
    // The reader shares the app's strand, so one read and one write can be pending on `ws` without
    // a data race. It borrows `ws` from the app's frame, which therefore has to outlive it.
    asio::co_spawn(ex, [&ws, &sink, count]() -> asio::awaitable<void> {
      boost::beast::flat_buffer b;
      for (std::size_t i = 0; i < count; ++i) {
        co_await ws.async_read(b, asio::use_awaitable);
        auto d = b.cdata();
        sink.arrived(std::string_view(static_cast<const char*>(d.data()), d.size()));
        b.consume(b.size());
      }
    }, asio::detached);
  }
  // Counted only after the handshake, so connecting stays outside the measured time.
  ++ready;
  asio::steady_timer timer(ex);
  while (!go) {
    // Waits on a timer rather than blocking, as 16 apps share four threads.
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
  }
  auto next = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    if (gap.count()) {
      // Deadlines add up from the start, not from the last write, so delays don't accumulate: with
      // a 1,000 µs gap the tenth record is due at 10 ms even if the ninth was late.
      next += gap;
      timer.expires_at(next);
      co_await timer.async_wait(asio::use_awaitable);
    }
    // The timestamp is taken as the record is built, just before the write. The temporary string
    // lives until the co_await completes, so the buffer stays valid.
    co_await ws.async_write(asio::buffer(record()), asio::use_awaitable);
  }
  // Keep the connection until the run is over.
  timer.expires_after(std::chrono::seconds(30));
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

struct Result {
  double seconds = 0, per_second = 0, mb_per_second = 0, p50_ms = 0, p99_ms = 0;
  bool complete = false;
};

// Runs share one sink, so they must follow one another. A run that times out still gives figures
// for what arrived, with `complete` false.
Result run(std::uint16_t port, int apps, std::size_t per_app, std::chrono::microseconds gap, bool echo, Sink& sink) {
  asio::io_context io;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  sink.reset(apps * per_app);
  for (int i = 0; i < apps; ++i)
    asio::co_spawn(asio::make_strand(io), app(port, per_app, gap, echo, sink, ready, go), asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  while (ready < apps) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto start = Clock::now();
  go = true;
  Result r;
  r.complete = sink.wait(std::chrono::seconds(60));
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The apps are still in their closing 30-second wait; stopping the context lets the threads
  // return without it.
  io.stop();
  for (auto& t : threads) t.join();
  std::lock_guard lock(sink.mutex);
  auto& l = sink.latencies;
  r.per_second = l.size() / r.seconds;
  r.mb_per_second = r.per_second * kRecordBytes / 1e6;
  std::sort(l.begin(), l.end());
  if (!l.empty()) {
    // Indexes into the sorted list: of 48,000 latencies, p50 is entry 24,000 and p99 entry 47,520.
    // Dividing by 1e6 turns nanoseconds into milliseconds.
    r.p50_ms = l[l.size() / 2] / 1e6;
    r.p99_ms = l[std::min(l.size() - 1, l.size() * 99 / 100)] / 1e6;
  }
  return r;
}

void print(const char* label, const Result& device, const Result& echo, bool throughput) {
  if (throughput)
    std::printf("%-28s device %9.0f msg/s %7.1f MB/s | echo baseline %9.0f msg/s %7.1f MB/s | ratio %.2f%s\n", label,
                device.per_second, device.mb_per_second, echo.per_second, echo.mb_per_second,
                echo.per_second ? device.per_second / echo.per_second : 0.0,
                device.complete && echo.complete ? "" : "  (incomplete)");
  else
    std::printf("%-28s device p50 %.3f ms p99 %.3f ms | echo baseline p50 %.3f ms p99 %.3f ms%s\n", label,
                device.p50_ms, device.p99_ms, echo.p50_ms, echo.p99_ms,
                device.complete && echo.complete ? "" : "  (incomplete)");
}

// The kernel picks the port, and the acceptor closes on return so that the device server can bind
// it.
std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(tcp::v4(), 0));
  return a.local_endpoint().port();
}

} // namespace

int main() {
  Sink sink;
  vx::shell::Runtime runtime;
  vx::shell::Shell shell(runtime);
  // Declared after the sink and the shell, so on the early return below its thread is joined
  // before either is destroyed.
  PageDrain page(shell.out(), sink);
  auto state = std::make_shared<vx::server::ServerState>();
  auto status = vx::server::start_server(state, shell, free_port());
  if (!status.ok) {
    std::fprintf(stderr, "device server: %s\n", status.text.c_str());
    return 1;
  }

  asio::io_context echo_io;
  tcp::acceptor acceptor(echo_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto echo_port = acceptor.local_endpoint().port();
  asio::co_spawn(echo_io, echo_accept(acceptor, echo_io), asio::detached);
  std::vector<std::thread> echo_threads;
  // hardware_concurrency may answer 0 when it can't tell; the floor gives 4 threads then and on
  // smaller machines.
  unsigned threads = std::max(4u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < threads; ++i) echo_threads.emplace_back([&echo_io] { echo_io.run(); });

  std::printf("records of %zu bytes; runtime and echo server on %u threads each\n", kRecordBytes, threads);
  for (int apps : {1, 16}) {
    // The total stays at 400,000 records: one app sends them all, or 16 send 25,000 each.
    std::size_t per_app = 400000 / apps;
    auto d = run(status.port, apps, per_app, {}, false, sink);
    // `echo` is true only for the baseline, where the apps report arrivals themselves; for the
    // device server PageDrain does.
    auto e = run(echo_port, apps, per_app, {}, true, sink);
    print((std::to_string(apps) + (apps == 1 ? " app, as fast as it can" : " apps, as fast as they can")).c_str(), d,
          e, true);
  }
  // Latency at a steady 16,000 records a second: 16 apps, one record a millisecond each.
  auto d = run(status.port, 16, 3000, std::chrono::microseconds(1000), false, sink);
  auto e = run(echo_port, 16, 3000, std::chrono::microseconds(1000), true, sink);
  print("16 apps, 1,000 msg/s each", d, e, false);

  // echo_accept loops without end, so the threads would not return for the joins without this
  // stop.
  echo_io.stop();
  for (auto& t : echo_threads) t.join();
  std::fflush(stdout);
  _exit(0);
}
