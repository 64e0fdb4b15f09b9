// The engine's hooks as the program sees them: a handler that answers, delays or forwards,
// and an exchange that observes bodies, edits the response head and answers failures.
#include "proxy/engine/engine.hpp"
#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vx::proxy::engine {
namespace {

using namespace std::chrono_literals;

int tcp_listen(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 8);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  port = ntohs(a.sin_port);
  return fd;
}

int tcp_connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Sends `request` and reads until the peer closes.
std::string round_trip(std::uint16_t port, const std::string& request) {
  int fd = tcp_connect(port);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// An upstream that answers each connection once with "hello" and counts what it served.
struct Upstream {
  Upstream() {
    fd = tcp_listen(port);
    thread = std::thread([this] {
      for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        std::string got;
        char buf[4096];
        while (got.find("\r\n\r\n") == std::string::npos || got.size() < got.find("\r\n\r\n") + 4 + body_size(got)) {
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          got.append(buf, static_cast<std::size_t>(n));
        }
        {
          std::lock_guard lock(mutex);
          requests.push_back(got);
        }
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-From: upstream\r\nConnection: close\r\n\r\nhello";
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~Upstream() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    thread.join();
  }
  static std::size_t body_size(const std::string& head) {
    auto at = head.find("Content-Length: ");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
  }
  std::uint16_t port = 0;
  int fd = -1;
  std::thread thread;
  std::mutex mutex;
  std::vector<std::string> requests;
};

struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  RequestHead head;
  std::string request_body, response_body, failure;
  bool request_ended = false, response_ended = false;
  unsigned response_status = 0;

  template <class F>
  void update(F f) {
    std::lock_guard lock(mutex);
    f();
    changed.notify_all();
  }
  // Bounded for a loaded machine; it returns as soon as pred holds.
  bool wait_for(const std::function<bool()>& pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, pred);
  }
};

class Observer : public Exchange {
 public:
  explicit Observer(Seen& seen) : seen_(seen) {}
  void on_request_data(std::string_view d) override { seen_.update([&] { seen_.request_body += d; }); }
  void on_request_end(const std::string*) override { seen_.update([&] { seen_.request_ended = true; }); }
  void on_response_head(ResponseHead& head) override {
    seen_.update([&] { seen_.response_status = head.status; });
    head.status = 299;
    head.headers.push_back({"X-Hooked", "yes"});
  }
  void on_response_data(std::string_view d) override { seen_.update([&] { seen_.response_body += d; }); }
  void on_response_end(const std::string*) override { seen_.update([&] { seen_.response_ended = true; }); }
  LocalResponse on_upstream_failure(const UpstreamFailure& f) override {
    seen_.update([&] { seen_.failure = f.error; });
    return {599, {{"Content-Type", "text/plain"}}, "failed: " + f.error};
  }

 private:
  Seen& seen_;
};

class TestHandler : public Handler {
 public:
  explicit TestHandler(Seen& seen) : seen_(seen) {}
  Decision on_request(const RequestHead& head) override {
    seen_.update([&] { seen_.head = head; });
    Decision d;
    if (head.target.find("/answer") != std::string::npos) {
      d.answer = LocalResponse{201, {{"X-Made", "here"}}, "made here"};
      if (head.target.find("slow") != std::string::npos) d.delay = 200ms;
    } else {
      d.exchange = std::make_unique<Observer>(seen_);
    }
    return d;
  }

 private:
  Seen& seen_;
};

class Hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = bind_listener(runtime_, false, 0);
    ASSERT_TRUE(bound.listener) << bound.error;
    port_ = bound.listener->bound_port();
    server_ = start_server(runtime_, std::move(bound.listener), std::make_shared<TestHandler>(seen_), {});
  }
  void TearDown() override { server_->shutdown(); }

  shell::Runtime runtime_{2};
  Seen seen_;
  Upstream upstream_;
  std::uint16_t port_ = 0;
  std::shared_ptr<Server> server_;
};

TEST_F(Hooks, AnswerAndDelayNeverReachTheUpstream) {
  for (const char* path : {"/answer", "/answer-slow"}) {
    auto start = std::chrono::steady_clock::now();
    std::string reply = round_trip(port_, "GET http://127.0.0.1:" + std::to_string(upstream_.port) + path +
                                              " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("X-Made: here\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\r\n\r\nmade here"), std::string::npos) << reply;
    if (std::string(path) == "/answer-slow") EXPECT_GE(elapsed, 200ms);
  }
  std::lock_guard lock(upstream_.mutex);
  EXPECT_TRUE(upstream_.requests.empty());
}

TEST_F(Hooks, ForwardedExchangeIsObservedAndItsHeadEdited) {
  std::string target = "http://127.0.0.1:" + std::to_string(upstream_.port) + "/echo?x=1";
  std::string reply = round_trip(port_, "POST " + target +
                                            " HTTP/1.1\r\nHost: x\r\nX-One: 1\r\nContent-Length: 3\r\n"
                                            "Connection: close\r\n\r\nabc");
  EXPECT_EQ(reply.rfind("HTTP/1.1 299 ", 0), 0u) << reply;
  EXPECT_NE(reply.find("X-Hooked: yes\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("X-From: upstream\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(reply.size() >= 5 && reply.substr(reply.size() - 5) == "hello") << reply;
  ASSERT_TRUE(seen_.wait_for([&] { return seen_.response_ended; }));
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.head.method, "POST");
  EXPECT_EQ(seen_.head.target, target);
  EXPECT_EQ(seen_.head.version, 11u);
  ASSERT_GE(seen_.head.headers.size(), 2u);
  EXPECT_EQ(seen_.head.headers[1].name, "X-One");
  EXPECT_EQ(seen_.head.client.address, "127.0.0.1");
  EXPECT_TRUE(seen_.head.client.loopback);
  EXPECT_EQ(seen_.request_body, "abc");
  EXPECT_TRUE(seen_.request_ended);
  EXPECT_EQ(seen_.response_status, 200u);
  EXPECT_EQ(seen_.response_body, "hello");
  std::lock_guard up(upstream_.mutex);
  ASSERT_EQ(upstream_.requests.size(), 1u);
  EXPECT_EQ(upstream_.requests[0].rfind("POST /echo?x=1 HTTP/1.1\r\n", 0), 0u) << upstream_.requests[0];
}

TEST_F(Hooks, UpstreamFailureIsAnsweredByTheExchange) {
  std::uint16_t dead = 0;
  ::close(tcp_listen(dead));
  std::string reply = round_trip(port_, "GET http://127.0.0.1:" + std::to_string(dead) +
                                            "/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 599 ", 0), 0u) << reply;
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.failure, "cannot connect to 127.0.0.1:" + std::to_string(dead) +
                               ": Connection refused (os error 111)");
  EXPECT_NE(reply.find("failed: " + seen_.failure), std::string::npos) << reply;
}

TEST_F(Hooks, ShutdownFreesThePortAtOnce) {
  server_->shutdown();
  auto again = bind_listener(runtime_, false, port_);
  EXPECT_TRUE(again.listener) << again.error;
}

} // namespace
} // namespace vx::proxy::engine
