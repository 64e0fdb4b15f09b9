// Proxy benchmark: HTTP/1.1 keep-alive requests per second and latency through the proxy and
// direct to the same loopback upstream, their ratio, body throughput, and the proxy's memory
// with many idle connections; then intercepted HTTPS (kept-alive requests and new handshakes
// per second with the leaf cached) beside direct TLS to the same upstream. A blind byte relay
// with as many threads as the proxy's connection threads shows, for scale, what any relay
// gets on this machine. Run by `scripts/bench proxy`; everything stays on 127.0.0.1.
#include "loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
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
  r.rps = static_cast<double>(latencies.size()) / seconds;
  r.p50 = latencies[latencies.size() / 2];
  r.p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  return r;
}

Result load(int port, int upstream_port, bool proxied, int connections) {
  std::string target = proxied ? "http://127.0.0.1:" + std::to_string(upstream_port) + "/" : "/";
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(upstream_port) + "\r\n\r\n";
  return run_load(connections, request, [&] { return Io{connect_to(proxied ? port : upstream_port)}; });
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

void tls_section(int proxy_port, const char* cert, const char* key) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(ctx, cert) != 1 || SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1) {
    std::fprintf(stderr, "cannot load the upstream certificate\n");
    return;
  }
  int fd = listen_on(0);
  int tls_port = bound_port(fd);
  std::thread(serve_tls, fd, ctx).detach();

  std::printf("\nHTTPS        %12s %10s %10s %12s %10s %10s %8s\n", "interc. rps", "p50 us", "p99 us", "direct rps",
              "p50 us", "p99 us", "ratio");
  for (int n : {1, 16, 64}) {
    Result direct = tls_load(proxy_port, tls_port, false, n);
    Result via = tls_load(proxy_port, tls_port, true, n);
    std::printf("%-12d %12.0f %10.0f %10.0f %12.0f %10.0f %10.0f %8.2f\n", n, via.rps, via.p50, via.p99, direct.rps,
                direct.p50, direct.p99, direct.rps > 0 ? via.rps / direct.rps : 0);
  }
  for (int n : {1, 16}) {
    double direct = handshakes(proxy_port, tls_port, false, n);
    double via = handshakes(proxy_port, tls_port, true, n);
    std::printf("new TLS handshakes/s, %d clients: intercepted %.0f, direct %.0f, ratio %.2f\n", n, via, direct,
                direct > 0 ? via / direct : 0);
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: proxy_bench PATH-TO-vantrix-host UPSTREAM-CERT UPSTREAM-KEY\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int up_fd = listen_on(0);
  int up_port = bound_port(up_fd);
  std::thread([up_fd] {
    for (;;) {
      int c = accept(up_fd, nullptr, nullptr);
      if (c < 0) continue;
      int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread(upstream_connection, Io{c}).detach();
    }
  }).detach();

  int probe = listen_on(0);
  int proxy_port = bound_port(probe);
  close(probe);
  int to_host = -1;
  pid_t pid = start_proxy(argv[1], proxy_port, to_host);
  if (pid < 0) return 1;

  std::printf("%-12s %12s %10s %10s %12s %10s %10s %8s %12s %8s\n", "connections", "proxied rps", "p50 us", "p99 us",
              "direct rps", "p50 us", "p99 us", "ratio", "relay rps", "ratio");
  {
    // As many threads as the proxy gives its connections.
    BlindRelay relay(up_port, std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
    for (int n : {1, 16, 64}) {
      Result direct = load(proxy_port, up_port, false, n);
      Result proxied = load(proxy_port, up_port, true, n);
      Result relayed = run_load(n, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                [&] { return Io{connect_to(relay.port())}; });
      auto ratio = [&](const Result& r) { return direct.rps > 0 ? r.rps / direct.rps : 0; };
      std::printf("%-12d %12.0f %10.0f %10.0f %12.0f %10.0f %10.0f %8.2f %12.0f %8.2f\n", n, proxied.rps, proxied.p50,
                  proxied.p99, direct.rps, direct.p50, direct.p99, ratio(proxied), relayed.rps, ratio(relayed));
    }
  }
  double via = body_mbps(proxy_port, up_port, true);
  double straight = body_mbps(proxy_port, up_port, false);
  std::printf("64 MiB body: proxied %.0f MB/s, direct %.0f MB/s, ratio %.2f\n", via, straight,
              straight > 0 ? via / straight : 0);

  long before = rss_kib(pid);
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    int fd = connect_to(proxy_port);
    if (fd >= 0) idle.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf("proxy RSS: %ld KiB before, %ld KiB with %zu idle connections open\n", before, rss_kib(pid), idle.size());
  for (int fd : idle) close(fd);

  tls_section(proxy_port, argv[2], argv[3]);

  close(to_host);
  int status = 0;
  waitpid(pid, &status, 0);
  return 0;
}
