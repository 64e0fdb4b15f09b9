// Proxy benchmark: HTTP/1.1 keep-alive requests per second, latency and CPU time per request
// through the proxy, through nginx as a reverse proxy with as many workers as the proxy has
// connection threads, and direct to the same loopback upstream; body throughput, and the
// proxy's memory with many idle connections; then intercepted HTTPS (kept-alive requests and new
// handshakes per second with the leaf cached) beside nginx terminating TLS and direct TLS to the
// same upstream. A blind byte relay with as many threads shows, for scale, what any relay gets
// on this machine. Run by `scripts/bench proxy`; everything stays on 127.0.0.1.
#include "loopback.hpp"
#include "nginx.hpp"
#include "process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <functional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBigBody = 64u << 20;
constexpr auto kRunTime = std::chrono::seconds(3);

using bench::bound_port;
using bench::connect_to;
using bench::listen_on;

// A connection, plain or TLS.
struct Io {
  int fd = -1;
  SSL* ssl = nullptr;
};

ssize_t io_recv(const Io& io, char* p, std::size_t n) {
  if (!io.ssl) return recv(io.fd, p, n, 0);
  int r = SSL_read(io.ssl, p, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
  return r > 0 ? r : -1;
}

ssize_t io_send(const Io& io, const char* p, std::size_t n) {
  if (!io.ssl) return send(io.fd, p, n, MSG_NOSIGNAL);
  int w = SSL_write(io.ssl, p, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
  return w > 0 ? w : -1;
}

void io_close(Io& io) {
  if (io.ssl) SSL_free(io.ssl);
  if (io.fd >= 0) close(io.fd);
  io = Io{};
}

bool send_all(const Io& fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = io_send(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Reads one response with a Content-Length body; answers the body size or -1.
long long read_response(const Io& fd, std::string& buf) {
  std::size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    char tmp[16384];
    ssize_t r = io_recv(fd, tmp, sizeof tmp);
    if (r <= 0) return -1;
    buf.append(tmp, static_cast<std::size_t>(r));
  }
  std::string head = buf.substr(0, end);
  std::transform(head.begin(), head.end(), head.begin(), ::tolower);
  auto at = head.find("content-length:");
  if (at == std::string::npos) return -1;
  unsigned long long length = std::strtoull(head.c_str() + at + 15, nullptr, 10);
  buf.erase(0, end + 4);
  unsigned long long have = std::min<unsigned long long>(buf.size(), length);
  buf.erase(0, have);
  static thread_local std::vector<char> sink(1 << 20);
  while (have < length) {
    ssize_t r = io_recv(fd, sink.data(), std::min<unsigned long long>(sink.size(), length - have));
    if (r <= 0) return -1;
    have += static_cast<unsigned long long>(r);
  }
  return static_cast<long long>(length);
}

// The upstream: one thread per connection, a small fixed answer, or 64 MiB for /big.
void upstream_connection(Io fd) {
  std::string buf;
  static const std::string small = "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nContent-Type: text/plain\r\n\r\nHello, world!";
  std::vector<char> block(1 << 20, 'x');
  for (;;) {
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      char tmp[16384];
      ssize_t r = io_recv(fd, tmp, sizeof tmp);
      if (r <= 0) {
        io_close(fd);
        return;
      }
      buf.append(tmp, static_cast<std::size_t>(r));
    }
    bool big = buf.compare(0, end, "GET /big", 8) == 0 || buf.find("/big ") < end;
    buf.erase(0, end + 4);
    if (!big) {
      if (!send_all(fd, small.data(), small.size())) break;
      continue;
    }
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBigBody) + "\r\n\r\n";
    if (!send_all(fd, head.data(), head.size())) break;
    for (std::size_t sent = 0; sent < kBigBody; sent += block.size()) {
      if (!send_all(fd, block.data(), block.size())) break;
    }
  }
  io_close(fd);
}

// Bytes from each client connection to a connection of its own to the upstream and back,
// nothing parsed: one epoll loop per thread, each with its own listener on the same port.
class BlindRelay {
 public:
  BlindRelay(int upstream_port, unsigned threads) : upstream_port_(upstream_port) {
    int first = listen_reuseport(0);
    port_ = bound_port(first);
    for (unsigned i = 0; i < threads; ++i) {
      int fd = i == 0 ? first : listen_reuseport(port_);
      threads_.emplace_back([this, fd] { run(fd); });
    }
  }
  ~BlindRelay() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  int port() const { return port_; }

 private:
  static int listen_reuseport(int port) {
    int fd = listen_on(port, true);
    if (fd < 0) {
      std::perror("blind relay");
      std::exit(1);
    }
    return fd;
  }

  void run(int listener) {
    int ep = epoll_create1(0);
    epoll_event ev{EPOLLIN, {.fd = listener}};
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    std::unordered_map<int, int> peer;
    std::vector<char> buf(1 << 16);
    epoll_event ready[256];
    while (!stop_) {
      int n = epoll_wait(ep, ready, 256, 100);
      for (int i = 0; i < n; ++i) {
        int fd = ready[i].data.fd;
        if (fd == listener) {
          for (int c; (c = accept4(listener, nullptr, nullptr, 0)) >= 0;) {
            int u = connect_to(upstream_port_);
            if (u < 0) {
              close(c);
              continue;
            }
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            peer[c] = u;
            peer[u] = c;
            for (int side : {c, u}) {
              epoll_event e{EPOLLIN, {.fd = side}};
              epoll_ctl(ep, EPOLL_CTL_ADD, side, &e);
            }
          }
          continue;
        }
        auto it = peer.find(fd);
        if (it == peer.end()) continue;
        int other = it->second;
        ssize_t r = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (r < 0 && errno == EAGAIN) continue;
        // Both sockets block on send (reads never wait), so a send takes the whole piece.
        if (r <= 0 || !send_all(Io{other}, buf.data(), static_cast<std::size_t>(r))) {
          peer.erase(fd);
          peer.erase(other);
          close(fd);
          close(other);
        }
      }
    }
    for (auto& [fd, other] : peer) close(fd);
    close(listener);
    close(ep);
  }

  int upstream_port_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

struct Result {
  double rps = 0, p50 = 0, p99 = 0;
  std::size_t requests = 0;
  double cpu = 0;  // microseconds per request of the process measured
};

// Kept-alive connections, each sending `request` and reading its answer in a loop for kRunTime.
Result run_load(int connections, const std::string& request, const std::function<Io()>& open) {
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<double> latencies;
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&] {
      std::vector<double> mine;
      Io io = open();
      std::string buf;
      while (io.fd >= 0 && !stop) {
        auto t0 = Clock::now();
        if (!send_all(io, request.data(), request.size()) || read_response(io, buf) < 0) break;
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      io_close(io);
      std::lock_guard g(lock);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  auto start = Clock::now();
  std::this_thread::sleep_for(kRunTime);
  stop = true;
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Result r;
  if (latencies.empty()) return r;
  std::sort(latencies.begin(), latencies.end());
  r.requests = latencies.size();
  r.rps = static_cast<double>(latencies.size()) / seconds;
  r.p50 = latencies[latencies.size() / 2];
  r.p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  return r;
}

// Requests for `/` of the upstream sent to `port`; `absolute` names the upstream in the target,
// as a client of a forward proxy does.
Result load(int port, int upstream_port, bool absolute, int connections) {
  std::string target = absolute ? "http://127.0.0.1:" + std::to_string(upstream_port) + "/" : "/";
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(upstream_port) + "\r\n\r\n";
  return run_load(connections, request, [&] { return Io{connect_to(port)}; });
}

// `run`'s figures with the CPU time per request that `cpu` (microseconds so far) counted.
Result with_cpu(const std::function<double()>& cpu, const std::function<Result()>& run) {
  double before = cpu();
  Result r = run();
  if (r.requests > 0) r.cpu = (cpu() - before) / static_cast<double>(r.requests);
  return r;
}

void print_head(const char* title) {
  std::printf("\n%s\n%-12s %-22s %10s %9s %9s %11s\n", title, "connections", "path", "rps", "p50 us", "p99 us",
              "CPU us/req");
}

void print_row(int connections, const char* path, const Result& r) {
  std::printf("%-12d %-22s %10.0f %9.0f %9.0f ", connections, path, r.rps, r.p50, r.p99);
  if (r.cpu > 0) {
    std::printf("%11.1f\n", r.cpu);
  } else {
    std::printf("%11s\n", "-");
  }
}

// Ours against nginx in the same run: the rate's ratio and the CPU's, beside an aim when given.
void print_ratio(const Result& ours, const Result& nginx, double rate_aim, double cpu_aim) {
  double rate = nginx.rps > 0 ? ours.rps / nginx.rps : 0;
  double cpu = nginx.cpu > 0 ? ours.cpu / nginx.cpu : 0;
  std::printf("%-12s vantrix / nginx: rate %.2f x", "", rate);
  if (rate_aim > 0) std::printf(" (aim >= %.1f: %s)", rate_aim, rate >= rate_aim ? "met" : "not met");
  std::printf(", CPU per request %.2f x", cpu);
  if (cpu_aim > 0) std::printf(" (aim <= %.1f: %s)", cpu_aim, cpu <= cpu_aim ? "met" : "not met");
  std::printf("\n");
}

double body_mbps(int port, int upstream_port, bool proxied) {
  Io fd{connect_to(proxied ? port : upstream_port)};
  if (fd.fd < 0) return 0;
  std::string target = proxied ? "http://127.0.0.1:" + std::to_string(upstream_port) + "/big" : "/big";
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string buf;
  auto t0 = Clock::now();
  long long got = send_all(fd, request.data(), request.size()) ? read_response(fd, buf) : -1;
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  io_close(fd);
  return got > 0 ? static_cast<double>(got) / (1 << 20) / seconds : 0;
}

long rss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Starts `host --stdio` and configures the proxy on `port`; answers its pid.
pid_t start_proxy(const char* host, int port, int& to_host) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execl(host, host, "--stdio", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_host = in[1];
  // Not inherited by the programs started later (nginx): the host's input must end with ours.
  fcntl(in[1], F_SETFD, FD_CLOEXEC);
  fcntl(out[0], F_SETFD, FD_CLOEXEC);
  std::string cmd = "{\"id\":1,\"cmd\":\"proxy_configure\",\"args\":{\"config\":{\"enabled\":true,\"port\":" +
                    std::to_string(port) + ",\"lan\":false,\"ssl\":\"all\",\"hosts\":[],\"system\":false}}}\n";
  if (write(to_host, cmd.data(), cmd.size()) != static_cast<ssize_t>(cmd.size())) return -1;
  FILE* from = fdopen(out[0], "r");
  char line[4096];
  while (std::fgets(line, sizeof line, from)) {
    if (std::strstr(line, "\"id\":1")) {
      if (!std::strstr(line, "\"running\":true")) {
        std::fprintf(stderr, "proxy did not start: %s", line);
        return -1;
      }
      // Answers and events are not read any more; the host's output is drained on a thread.
      std::thread([from] {
        char sink[4096];
        while (std::fgets(sink, sizeof sink, from)) {
        }
      }).detach();
      return pid;
    }
  }
  return -1;
}

// Intercepted HTTPS: the client speaks TLS to the proxy's leaf through a CONNECT tunnel; the
// proxy speaks TLS to the upstream. Direct: the client speaks TLS to the upstream itself.
SSL_CTX* client_ctx() {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    // New handshakes are measured: no session resumption.
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
    return c;
  }();
  return ctx;
}

// Opens a TLS connection to the upstream, through a CONNECT tunnel when proxied.
Io open_tls(int proxy_port, int tls_port, bool proxied) {
  Io io{connect_to(proxied ? proxy_port : tls_port)};
  if (io.fd < 0) return io;
  if (proxied) {
    std::string connect = "CONNECT 127.0.0.1:" + std::to_string(tls_port) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string head;
    char ch;
    if (!send_all(io, connect.data(), connect.size())) {
      io_close(io);
      return io;
    }
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
      if (recv(io.fd, &ch, 1, 0) != 1) {
        io_close(io);
        return io;
      }
      head.push_back(ch);
    }
  }
  io.ssl = SSL_new(client_ctx());
  SSL_set_fd(io.ssl, io.fd);
  if (SSL_connect(io.ssl) != 1) {
    ERR_clear_error();
    io_close(io);
  }
  return io;
}

Result tls_load(int proxy_port, int tls_port, bool proxied, int connections) {
  std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(tls_port) + "\r\n\r\n";
  return run_load(connections, request, [&] { return open_tls(proxy_port, tls_port, proxied); });
}

// New connections with a full handshake each, per second.
double handshakes(int proxy_port, int tls_port, bool proxied, int connections) {
  std::atomic<bool> stop{false};
  std::atomic<long> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&] {
      while (!stop) {
        Io io = open_tls(proxy_port, tls_port, proxied);
        if (!io.ssl) break;
        io_close(io);
        ++done;
      }
    });
  }
  auto start = Clock::now();
  std::this_thread::sleep_for(kRunTime);
  stop = true;
  for (auto& t : threads) t.join();
  return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

// The TLS upstream: the small answer over TLS, one thread per connection.
void serve_tls(int fd, SSL_CTX* ctx) {
  for (;;) {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([c, ctx] {
      Io io{c, SSL_new(ctx)};
      SSL_set_fd(io.ssl, c);
      if (SSL_accept(io.ssl) != 1) {
        ERR_clear_error();
        io_close(io);
        return;
      }
      upstream_connection(io);
    }).detach();
  }
}

// The plain upstream: the small answer (or 64 MiB), one thread per connection.
void serve_plain(int fd) {
  for (;;) {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(upstream_connection, Io{c}).detach();
  }
}

// Runs `serve` in a process of its own, so that its CPU time is counted apart; it ends with
// this one. Called before any thread is started.
pid_t fork_server(const std::function<void()>& serve) {
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    serve();
    _exit(0);
  }
  return pid;
}

struct Run {
  pid_t proxy = -1, upstream = -1, tls_upstream = -1;
  int proxy_port = 0, up_port = 0, tls_port = 0;
  unsigned threads = 0;
  const bench::Nginx* nginx = nullptr;  // null when it did not start
  bench::NginxPorts nginx_ports;
};

std::function<double()> cpu_of(pid_t pid) {
  return [pid] { return bench::cpu_us(pid); };
}

std::function<double()> nginx_cpu(const Run& run) {
  return [pid = run.nginx->pid()] { return bench::cpu_us_with_children(pid); };
}

// The connection counts to measure: all of them, or those VX_BENCH_CONNECTIONS lists ("64",
// "16,64") for a quick look, which also leaves out the body, memory and handshake figures.
std::vector<int> connection_counts() {
  const char* only = std::getenv("VX_BENCH_CONNECTIONS");
  if (!only || !*only) return {1, 16, 64};
  std::vector<int> out;
  for (const char* p = only; *p;) {
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    if (end == p) break;
    if (n > 0 && n <= 1024) out.push_back(static_cast<int>(n));
    p = *end == ',' ? end + 1 : end;
  }
  return out;
}

bool quick_run() {
  const char* only = std::getenv("VX_BENCH_CONNECTIONS");
  return only && *only;
}

void plain_section(const Run& run) {
  print_head("Plain HTTP/1.1, kept alive. CPU: the proxy's (direct: the upstream's); relay: not counted.");
  BlindRelay relay(run.up_port, run.threads);
  for (int n : connection_counts()) {
    print_row(n, "direct", with_cpu(cpu_of(run.upstream), [&] { return load(run.up_port, run.up_port, false, n); }));
    Result ours = with_cpu(cpu_of(run.proxy), [&] { return load(run.proxy_port, run.up_port, true, n); });
    print_row(n, "vantrix", ours);
    if (run.nginx) {
      Result nginx = with_cpu(nginx_cpu(run), [&] { return load(run.nginx_ports.plain, run.up_port, false, n); });
      print_row(n, "nginx", nginx);
      print_row(n, "blind relay", run_load(n, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                           [&] { return Io{connect_to(relay.port())}; }));
      print_ratio(ours, nginx, n == 64 ? 0.8 : 0, n == 64 ? 1.5 : 0);
    }
  }
}

void tls_section(const Run& run) {
  print_head("HTTPS, kept alive: vantrix intercepting a CONNECT tunnel, nginx terminating TLS, both to the same "
             "TLS upstream.\nCPU: the proxy's (direct: the upstream's).");
  for (int n : connection_counts()) {
    print_row(n, "direct TLS", with_cpu(cpu_of(run.tls_upstream), [&] { return tls_load(0, run.tls_port, false, n); }));
    Result ours = with_cpu(cpu_of(run.proxy), [&] { return tls_load(run.proxy_port, run.tls_port, true, n); });
    print_row(n, "vantrix intercepting", ours);
    if (run.nginx) {
      Result nginx = with_cpu(nginx_cpu(run), [&] { return tls_load(0, run.nginx_ports.tls, false, n); });
      print_row(n, "nginx terminating TLS", nginx);
      print_ratio(ours, nginx, n == 64 ? 0.6 : 0, 0);
    }
  }
  for (int n : {1, 16}) {
    if (quick_run()) break;
    double direct = handshakes(run.proxy_port, run.tls_port, false, n);
    double via = handshakes(run.proxy_port, run.tls_port, true, n);
    std::printf("new TLS handshakes/s, %d clients: intercepted %.0f, direct %.0f, ratio %.2f\n", n, via, direct,
                direct > 0 ? via / direct : 0);
  }
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Ends the upstreams and the host; the host ends when its input does, and one that does not is
// ended, and said so.
int finish(const Run& run, int to_host) {
  int status = 0;
  kill(run.upstream, SIGKILL);
  kill(run.tls_upstream, SIGKILL);
  waitpid(run.upstream, &status, 0);
  waitpid(run.tls_upstream, &status, 0);
  close(to_host);
  for (int i = 0; i < 200 && waitpid(run.proxy, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (waitpid(run.proxy, &status, WNOHANG) == 0) {
    std::printf("the host did not end within 10 s of its input's end; ended\n");
    kill(run.proxy, SIGKILL);
    waitpid(run.proxy, &status, 0);
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: proxy_bench PATH-TO-vantrix-host UPSTREAM-CERT UPSTREAM-KEY\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  SSL_CTX* tls_ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(tls_ctx, argv[2]) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_ctx, argv[3], SSL_FILETYPE_PEM) != 1) {
    std::fprintf(stderr, "cannot load the upstream certificate\n");
    return 1;
  }
  Run run;
  int up_fd = listen_on(0);
  run.up_port = bound_port(up_fd);
  run.upstream = fork_server([up_fd] { serve_plain(up_fd); });
  int tls_fd = listen_on(0);
  run.tls_port = bound_port(tls_fd);
  run.tls_upstream = fork_server([tls_fd, tls_ctx] { serve_tls(tls_fd, tls_ctx); });
  close(up_fd);
  close(tls_fd);

  auto free_port = [] {
    int probe = listen_on(0);
    int port = bound_port(probe);
    close(probe);
    return port;
  };
  run.proxy_port = free_port();
  int to_host = -1;
  run.proxy = start_proxy(argv[1], run.proxy_port, to_host);
  if (run.proxy < 0) return 1;
  // The connection threads start with the first connection.
  close(connect_to(run.proxy_port));
  // They name themselves as each begins: the count is taken once it holds for a few looks.
  for (int i = 0, same = 0; i < 100 && (run.threads == 0 || same < 5); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    unsigned now = bench::threads_named(run.proxy, "vx-proxy-conn");
    same = now == run.threads ? same + 1 : 0;
    run.threads = now;
  }
  if (run.threads == 0) {
    std::fprintf(stderr, "the proxy's connection threads (vx-proxy-conn) were not found\n");
    return 1;
  }
  run.nginx_ports = {free_port(), run.up_port, free_port(), run.tls_port};
  bench::Nginx nginx(run.threads, run.nginx_ports, argv[2], argv[3]);
  if (nginx.running()) {
    run.nginx = &nginx;
  } else {
    std::printf("nginx did not start (scripts/setup installs nginx-light): %s\n", nginx.log().c_str());
  }
  std::printf("%u cores; the proxy's connection threads and nginx's workers: %u; load average %s\n",
              std::thread::hardware_concurrency(), run.threads, load_average().c_str());

  plain_section(run);
  if (quick_run()) {
    tls_section(run);
    std::printf("\nload average at the end: %s\n", load_average().c_str());
    return finish(run, to_host);
  }
  double via = body_mbps(run.proxy_port, run.up_port, true);
  double straight = body_mbps(run.proxy_port, run.up_port, false);
  std::printf("\n64 MiB body: proxied %.0f MB/s, direct %.0f MB/s, ratio %.2f\n", via, straight,
              straight > 0 ? via / straight : 0);

  long before = rss_kib(run.proxy);
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    int fd = connect_to(run.proxy_port);
    if (fd >= 0) idle.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf("proxy RSS: %ld KiB before, %ld KiB with %zu idle connections open\n", before, rss_kib(run.proxy),
              idle.size());
  for (int fd : idle) close(fd);

  tls_section(run);
  std::printf("\nload average at the end: %s\n", load_average().c_str());

  return finish(run, to_host);
}
