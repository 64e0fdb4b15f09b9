#include "proxy/engine/detail.hpp"

#include "shell/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <cerrno>
#include <sys/socket.h>
#include <pthread.h>
#include <thread>

namespace vx::proxy::engine {
namespace detail {
namespace {

constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

class BoundListener : public Listener {
 public:
  explicit BoundListener(tcp::acceptor a) : acceptor(std::move(a)) {}
  std::uint16_t bound_port() const override { return acceptor.local_endpoint().port(); }
  tcp::acceptor acceptor;
};

// Connections are spread over single-threaded contexts, so the work of one connection stays
// on one thread: an exchange then costs no hand-offs between threads. Never destroyed; the
// threads end with the process.
class ConnectionThreads {
 public:
  static ConnectionThreads& get() {
    static ConnectionThreads* instance = new ConnectionThreads();
    return *instance;
  }
  asio::io_context& next() { return *contexts_[next_++ % contexts_.size()]; }

 private:
  ConnectionThreads() {
    // One per core: a connection's work never leaves its thread, so fewer leave cores idle.
    unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      auto& io = *contexts_.emplace_back(std::make_unique<asio::io_context>(1));
      guards_.emplace_back(asio::make_work_guard(io));
      std::thread([&io] {
        // Named, so that a profile or the benchmark can tell them from the runtime's.
        pthread_setname_np(pthread_self(), "vx-proxy-conn");
        for (;;) {
          try {
            io.run();
            return;
          } catch (...) {
            // A handler that throws must not end the thread that serves other connections.
          }
        }
      }).detach();
    }
  }
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::atomic<std::size_t> next_{0};
};

enum class Opening { h2c, http1, ended };

// Reads until the bytes in hand either are the h2c preface or cannot become it. A client
// that ends or fails first has nothing to be served.
asio::awaitable<Opening> sniff_h2c(Connection& c) {
  for (;;) {
    auto data = c.buffer.data();
    std::string_view have(static_cast<const char*>(data.data()), data.size());
    std::size_t n = std::min(have.size(), kH2Preface.size());
    if (have.substr(0, n) != kH2Preface.substr(0, n)) co_return Opening::http1;
    if (n == kH2Preface.size()) co_return Opening::h2c;
    c.client.expires_after(std::chrono::seconds(60));
    auto [ec, got] = co_await c.client.async_read_some(c.buffer.prepare(4096), use_tuple);
    if (ec) co_return Opening::ended;
    c.buffer.commit(got);
  }
}

asio::awaitable<void> serve(std::shared_ptr<Connection> c) {
  try {
    auto opening = co_await sniff_h2c(*c);
    if (opening == Opening::h2c) {
      co_await serve_h2c(c);
    } else if (opening == Opening::http1) {
      co_await serve_http1(c);
    }
  } catch (const std::exception&) {
    // A failure inside one connection ends that connection only.
  }
  c->force_close();
  c->server->forget(c.get());
}

} // namespace

bool ClientStream::still_there(bool& watch_on) {
  // What a decrypted tunnel may set aside: a few records; a client sending more is not leaving.
  constexpr std::size_t kAsideLimit = 64 * 1024;
  watch_on = false;
  char byte;
  if (!tls_) {
    // Bytes of a pipelined request are no sign; only end of file or a failure is.
    ssize_t n = ::recv(tcp_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    watch_on = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    return n > 0 || watch_on;
  }
  // Under TLS even a client that leaves sends a record first (its close_notify): the records
  // are read off the socket, for the TLS layer to take later, until the end shows or not.
  std::size_t room = kAsideLimit - std::min(kAsideLimit, pending_.size());
  if (room == 0) return true;
  auto into = pending_.prepare(room);
  ssize_t n = ::recv(tcp_.socket().native_handle(), into.data(), into.size(), MSG_DONTWAIT);
  if (n > 0) {
    pending_.commit(static_cast<std::size_t>(n));
    watch_on = pending_.size() < kAsideLimit;
    return true;
  }
  watch_on = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  return watch_on;
}

Connection::Connection(ConnExecutor e, tcp::socket socket, std::shared_ptr<ServerCore> srv)
    : executor(e), client(std::move(socket)), buffer(kReadBufferLimit), server(std::move(srv)), upstream(e) {
  error_code ec;
  auto remote = client.socket().remote_endpoint(ec);
  if (!ec) {
    auto address = remote.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    info.address = address.to_string();
    info.port = remote.port();
    info.loopback = address.is_loopback();
  }
}

// What an idle connection may keep of its buffers: a usual head, or a small body.
constexpr std::size_t kKeptWhileIdle = 4 * 1024;

char* Connection::piece_of(std::size_t size) {
  if (size > piece_size) {
    piece.reset(new char[size]);
    piece_size = size;
  }
  return piece.get();
}

void Connection::trim_idle() {
  if (buffer.size() == 0 && buffer.capacity() > kKeptWhileIdle) buffer.shrink_to_fit();
  if (piece_size > kKeptWhileIdle) {
    piece.reset();
    piece_size = 0;
  }
}

void Connection::begin_stop() {
  stopping = true;
  if (idle) force_close();
}

void Connection::force_close() {
  error_code ignored;
  client.socket().shutdown(tcp::socket::shutdown_both, ignored);
  client.socket().close(ignored);
  upstream.close();
}

ServerCore::ServerCore(asio::io_context& io, tcp::acceptor acceptor, std::shared_ptr<Handler> handler,
                       ServerOptions options)
    : io_(io), strand_(asio::make_strand(io)), acceptor_(std::move(acceptor)), handler_(std::move(handler)),
      options_(options) {}

void ServerCore::start() {
  asio::co_spawn(strand_, [self = shared_from_this()] { return self->accept_loop(); }, asio::detached);
}

asio::awaitable<void> ServerCore::accept_loop() {
  for (;;) {
    auto conn_executor = ConnectionThreads::get().next().get_executor();
    auto [ec, socket] = co_await acceptor_.async_accept(conn_executor, use_tuple);
    if (ec) {
      if (!acceptor_.is_open()) co_return;
      // Out of descriptors and the like: wait a little instead of spinning.
      asio::steady_timer pause(strand_, std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto conn = std::make_shared<Connection>(conn_executor, std::move(socket), shared_from_this());
    {
      std::lock_guard lock(lock_);
      if (stopped_) continue;
      connections_.emplace(conn.get(), conn);
    }
    asio::co_spawn(conn_executor, serve(conn), asio::detached);
  }
}

void ServerCore::forget(Connection* c) {
  std::lock_guard lock(lock_);
  connections_.erase(c);
}

void ServerCore::shutdown() {
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(lock_);
    if (stopped_) return;
    stopped_ = true;
    for (auto& [raw, weak] : connections_) {
      if (auto c = weak.lock()) live.push_back(std::move(c));
    }
  }
  // The port must be free when this returns: a restart binds it again at once.
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  asio::post(strand_, [self = shared_from_this(), closed] {
    error_code ignored;
    self->acceptor_.close(ignored);
    closed->set_value();
  });
  done.wait_for(std::chrono::seconds(5));

  for (auto& c : live) asio::post(c->executor, [c] { c->begin_stop(); });
  auto timer = std::make_shared<asio::steady_timer>(strand_, options_.drain);
  timer->async_wait([timer, live = std::move(live)](const error_code&) {
    for (auto& c : live) asio::post(c->executor, [c] { c->force_close(); });
  });
}

} // namespace detail

BindOutcome bind_listener(shell::Runtime& runtime, bool all_interfaces, std::uint16_t port) {
  using namespace detail;
  BindOutcome out;
  tcp::acceptor acceptor(runtime.io());
  tcp::endpoint endpoint(all_interfaces ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback(), port);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    out.error = error_text(ec);
    return out;
  }
  out.listener = std::make_unique<BoundListener>(std::move(acceptor));
  return out;
}

std::shared_ptr<Server> start_server(shell::Runtime& runtime, std::unique_ptr<Listener> listener,
                                     std::shared_ptr<Handler> handler, ServerOptions options) {
  using namespace detail;
  auto& bound = static_cast<BoundListener&>(*listener);
  auto server = std::make_shared<ServerCore>(runtime.io(), std::move(bound.acceptor), std::move(handler), options);
  server->start();
  return server;
}

} // namespace vx::proxy::engine
