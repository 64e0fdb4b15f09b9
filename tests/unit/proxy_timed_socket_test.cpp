#include "proxy/engine/detail.hpp"

#include <gtest/gtest.h>

namespace vx::proxy::engine::detail {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;
using Clock = TimedSocket::Clock;

struct Case {
  const char* name;
  ms idle_deadline;  // set, then `idle` passes with nothing pending (0: skipped)
  ms idle;
  ms read_deadline;  // set before each read (0: the one in force stays)
  int reads;
  ms interval;  // the peer sends a byte this long after each read starts (0: never)
  bool timeout;
};

struct Outcome {
  int completed = 0;
  error_code failure;
  error_code after;  // a read after the failure
  Clock::duration waited{};
};

asio::awaitable<void> peer(tcp::socket& b, const Case& c) {
  asio::steady_timer t(b.get_executor());
  for (int i = 0; i < c.reads; ++i) {
    t.expires_after(c.interval);
    co_await t.async_wait(use_tuple);
    co_await asio::async_write(b, asio::buffer("x", 1), use_tuple);
  }
}

asio::awaitable<void> reader(TimedSocket& a, tcp::socket& b, const Case& c, Outcome& out) {
  char byte;
  // A first read arms the timer far ahead, as a connection's earlier traffic does.
  a.expires_after(10s);
  co_await asio::async_write(b, asio::buffer("x", 1), use_tuple);
  co_await a.async_read_some(asio::buffer(&byte, 1), use_tuple);
  if (c.idle_deadline.count() > 0) {
    a.expires_after(c.idle_deadline);
    asio::steady_timer t(a.get_executor(), c.idle);
    co_await t.async_wait(use_tuple);
  }
  if (c.interval.count() > 0) asio::co_spawn(a.get_executor(), peer(b, c), asio::detached);
  auto start = Clock::now();
  for (int i = 0; i < c.reads; ++i) {
    if (c.read_deadline.count() > 0) a.expires_after(c.read_deadline);
    auto [ec, n] = co_await a.async_read_some(asio::buffer(&byte, 1), use_tuple);
    if (ec) {
      out.failure = ec;
      out.waited = Clock::now() - start;
      a.expires_after(10s);
      std::tie(out.after, n) = co_await a.async_read_some(asio::buffer(&byte, 1), use_tuple);
      co_return;
    }
    ++out.completed;
  }
}

TEST(TimedSocket, DeadlineCountsWhileAReadIsPending) {
  const Case cases[] = {
      {"silent peer, a nearer deadline than the armed one", ms(0), ms(0), ms(50), 1, ms(0), true},
      // Ten reads take longer than one deadline; each byte comes well within its own.
      {"deadline moved on by each read, past the first one", ms(0), ms(0), ms(1000), 10, ms(150), false},
      {"lapsed while nothing was pending, then set again", ms(30), ms(150), ms(2000), 1, ms(50), false},
      {"lapsed while nothing was pending, not set again", ms(30), ms(150), ms(0), 1, ms(50), true},
  };
  for (const auto& c : cases) {
    asio::io_context io(1);
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket b(io);
    b.connect(acceptor.local_endpoint());
    TimedSocket a(acceptor.accept());
    Outcome out;
    asio::co_spawn(io, reader(a, b, c, out), [&io](std::exception_ptr) { io.stop(); });
    io.run_for(30s);
    if (c.timeout) {
      EXPECT_EQ(out.failure, beast::error::timeout) << c.name;
      EXPECT_LT(out.waited, 8s) << c.name << ": well before the 10 s armed first";
      EXPECT_EQ(out.after, beast::error::timeout) << c.name << ": a socket that timed out stays closed";
      EXPECT_EQ(out.completed, 0) << c.name;
    } else {
      EXPECT_FALSE(out.failure) << c.name << ": " << out.failure.message();
      EXPECT_EQ(out.completed, c.reads) << c.name;
    }
  }
}

} // namespace
} // namespace vx::proxy::engine::detail
