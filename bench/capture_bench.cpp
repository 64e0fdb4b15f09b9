// Capture cost: requests per second through the engine with the program's capture handler,
// against the same engine with a handler that hooks nothing, in one process and one run; then
// the handler alone, called as the engine calls it, in CPU time per exchange (records built,
// queued and written out).
// Run by `scripts/bench proxy`; everything stays on 127.0.0.1.
#include "loopback.hpp"
#include "proxy/engine/engine.hpp"
#include "proxy/handler.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vx;
using Clock = std::chrono::steady_clock;
// Each connection is a client thread that sends its next request only after the whole previous
// answer, so this is also the highest number of requests in flight.
constexpr int kConnections = 64;
constexpr auto kRunTime = std::chrono::seconds(3);

using bench::connect_to;

// send may take only part of the string, so the loop goes on from `off`. MSG_NOSIGNAL turns a
// closed peer into a false result instead of a SIGPIPE.
bool send_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t w = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (w <= 0) return false;
    off += static_cast<std::size_t>(w);
  }
  return true;
}

// Reads until `buf` holds one whole answer of `size` bytes (heads and bodies are fixed here).
bool read_exact(int fd, std::string& buf, std::size_t size) {
  char tmp[16384];
  while (buf.size() < size) {
    ssize_t r = recv(fd, tmp, sizeof tmp, 0);
    if (r <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(r));
  }
  // Only the counted bytes go; anything read beyond them stays in `buf` as the start of the next
  // answer.
  buf.erase(0, size);
  return true;
}

// Content-Length has to match the 13 bytes of the body, or clients would wait for more or misread
// the next answer. The whole answer is 78 bytes.
const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nContent-Type: text/plain\r\n\r\nHello, world!";

// Owns `fd` and closes it on both ways out. A request is taken to end at its blank line, so only
// requests without a body fit here.
void upstream_connection(int fd) {
  std::string buf;
  char tmp[16384];
  for (;;) {
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t r = recv(fd, tmp, sizeof tmp, 0);
      if (r <= 0) {
        close(fd);
        return;
      }
      buf.append(tmp, static_cast<std::size_t>(r));
    }
    // The 4 is the blank line's own length; bytes after it already belong to the next request.
    buf.erase(0, end + 4);
    if (!send_all(fd, kAnswer)) break;
  }
  close(fd);
}

// Answers the port the kernel chose, or -1. The accept loop has no end, so its thread is detached
// and lasts until the process exits.
int start_upstream() {
  int fd = bench::listen_on(0);
  if (fd < 0) return -1;
  std::thread([fd] {
    for (;;) {
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread(upstream_connection, c).detach();
    }
  }).detach();
  return bench::bound_port(fd);
}

double requests_per_second(int proxy_port, int upstream_port) {
  // The target is an absolute URL because that is how a forward proxy learns where to connect.
  std::string request = "GET http://127.0.0.1:" + std::to_string(upstream_port) +
                        "/ HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\nAccept: */*\r\n\r\n";
  // The proxy's answer head differs from the upstream's only in fields it may add; learn its size once.
  std::size_t answer_size = 0;
  {
    int fd = connect_to(proxy_port);
    std::string buf;
    char tmp[16384];
    send_all(fd, request);
    // The body's text comes last in the answer, so once it is found `buf` holds exactly one head
    // and body, and its size is what read_exact must take per request.
    while (buf.find("Hello, world!") == std::string::npos) {
      ssize_t r = recv(fd, tmp, sizeof tmp, 0);
      if (r <= 0) break;
      buf.append(tmp, static_cast<std::size_t>(r));
    }
    answer_size = buf.size();
    close(fd);
  }
  std::atomic<bool> stop{false};
  std::atomic<long> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i) {
    threads.emplace_back([&] {
      int fd = connect_to(proxy_port);
      std::string buf;
      // Counted locally and added to `done` once at the end, so the threads don't contend for one
      // atomic on every request.
      long mine = 0;
      while (fd >= 0 && !stop && send_all(fd, request) && read_exact(fd, buf, answer_size)) ++mine;
      if (fd >= 0) close(fd);
      done += mine;
    });
  }
  auto start = Clock::now();
  std::this_thread::sleep_for(kRunTime);
  stop = true;
  for (auto& t : threads) t.join();
  // The time is taken after the joins, so requests finished after `stop` are matched by the time
  // they took: 90,000 in 3.01 s gives about 29,900 a second.
  return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

struct NoHooks : proxy::engine::Handler {
  proxy::engine::Decision on_request(const proxy::engine::RequestHead&) override { return {}; }
};

// Starts a server on a free port and answers the port, or -1 with nothing added. `servers` holds a
// reference to each one so that main can shut it down later.
int serve(shell::Runtime& runtime, std::shared_ptr<proxy::engine::Handler> handler,
          std::vector<std::shared_ptr<proxy::engine::Server>>& servers) {
  auto bound = proxy::engine::bind_listener(runtime, false, 0);
  if (!bound.listener) return -1;
  // Read before the listener is moved into the server.
  int port = bound.listener->bound_port();
  servers.push_back(proxy::engine::start_server(runtime, std::move(bound.listener), std::move(handler), {}));
  return port;
}

// Counts the CPU time of all threads in the process, so a difference of two readings also includes
// the thread that writes the events out.
double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One plain GET and its small answer, as the engine reports them, on each of `threads` threads.
double handler_cpu_us(proxy::engine::Handler& handler, int threads) {
  // A total shared among the threads: 16 threads make 12,500 exchanges each. The division rounds
  // down, so the result is divided by the rounded total, not by this number.
  constexpr long kExchanges = 200000;
  proxy::engine::RequestHead head;
  head.method = "GET";
  head.target = "http://127.0.0.1:8080/api/items?page=2";
  head.headers = {{"Host", "127.0.0.1:8080"}, {"User-Agent", "bench/1.0"}, {"Accept", "*/*"}};
  head.client = {"127.0.0.1", 40000, true};
  proxy::engine::ResponseHead answer;
  answer.headers = {{"Content-Length", "13"}, {"Content-Type", "text/plain"}};
  double start = process_cpu_seconds();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (long i = 0; i < kExchanges / threads; ++i) {
        auto d = handler.on_request(head);
        d.exchange->on_request_end(nullptr);
        // Each exchange gets a copy of its own, as on_response_head receives a modifiable object
        // while `answer` is shared by all workers.
        auto response = answer;
        d.exchange->on_response_head(response);
        d.exchange->on_response_data("Hello, world!");
        d.exchange->on_response_end(nullptr);
      }
    });
  }
  for (auto& w : workers) w.join();
  return (process_cpu_seconds() - start) * 1e6 / static_cast<double>(kExchanges / threads * threads);
}

} // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  int upstream = start_upstream();
  shell::Runtime runtime;
  shell::Shell app(runtime);
  // The events are written out as vantrix-host would, to nowhere.
  std::thread([&app] {
    FILE* sink = std::fopen("/dev/null", "w");
    std::vector<std::string> batch;
    for (;;) {
      // Sleeps only when nothing was drained. The batch is cleared after writing so that no line
      // is written twice.
      if (!app.out().drain(batch)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (const auto& line : batch) std::fwrite(line.data(), 1, line.size(), sink);
      batch.clear();
    }
  }).detach();

  auto shared = std::make_shared<proxy::ProxyShared>();
  shared->app = &app;
  shared->settings = std::make_shared<proxy::SharedInterceptSettings>();
  shared->rules = std::make_shared<proxy::ProxyRuleList>();
  std::vector<std::shared_ptr<proxy::engine::Server>> servers;
  int bare = serve(runtime, std::make_shared<NoHooks>(), servers);
  int captured = serve(runtime, std::make_shared<proxy::ProxyHandler>(shared), servers);
  if (upstream < 0 || bare < 0 || captured < 0) return 1;

  // Alternated rounds; the best of each side, so a noisy moment on the machine weighs less.
  double best_bare = 0, best_captured = 0;
  for (int round = 0; round < 3; ++round) {
    best_bare = std::max(best_bare, requests_per_second(bare, upstream));
    best_captured = std::max(best_captured, requests_per_second(captured, upstream));
  }
  // For example, 30,000 rps with capture against 40,000 without is 0.75, which just passes and
  // makes the exit code 0.
  double ratio = best_bare > 0 ? best_captured / best_bare : 0;
  std::printf("capture at %d connections: %.0f rps without hooks, %.0f rps with capture, ratio %.2f (%s 0.75)\n",
              kConnections, best_bare, best_captured, ratio, ratio >= 0.75 ? "at least" : "BELOW");
  std::fflush(stdout);
  // Shut down before the handler is timed alone, since the CPU clock covers the whole process.
  for (auto& s : servers) s->shutdown();
  proxy::ProxyHandler alone(shared);
  for (int threads : {1, 16}) {
    std::printf("capture handler alone, %d thread%s: %.2f us CPU per exchange\n", threads, threads > 1 ? "s" : "",
                handler_cpu_us(alone, threads));
  }
  std::fflush(stdout);
  // Leaves without running destructors, because detached threads still use `app` and the upstream
  // socket. _exit does not flush stdio either, hence the fflush before it.
  _exit(ratio >= 0.75 ? 0 : 1);
}
