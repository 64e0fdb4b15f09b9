#include "mcp/endpoint.hpp"

#include "mcp/http.hpp"
#include "mcp/messages.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <future>
#include <variant>

namespace vx::mcp {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = asio::steady_timer::clock_type;
using namespace asio::experimental::awaitable_operators;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
constexpr const char* kPortZeroError = "Port 0 cannot be used: choose a port from 1 to 65535";
} // namespace

// One bound listener and its accept loop. Everything but the socket's creation runs on `strand`.
class Listener {
 public:
  explicit Listener(asio::io_context& io) : io(io), strand(asio::make_strand(io)), acceptor(strand), gate(strand) {}

  // Ends the accept loop and closes the socket; returns once the port is free again.
  // Connections already accepted run on to their end.
  void stop() {
    std::promise<void> done;
    asio::post(strand, [this, &done] {
      stopped = true;
      error_code ignored;
      acceptor.close(ignored);
      gate.cancel();
      done.set_value();
    });
    done.get_future().wait();
  }

  asio::io_context& io;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  asio::steady_timer gate;  // wakes the accept loop when a connection ends or on stop
  int active = 0;           // connections being served
  bool stopped = false;
};

namespace {

// Appends one read of at most `max` bytes to `buf`. 0 at end of input; nullopt when the
// read fails or `deadline` passes first.
asio::awaitable<std::optional<std::size_t>> read_chunk(tcp::socket& sock, std::string& buf, std::size_t max,
                                                       Clock::time_point deadline) {
  asio::steady_timer timer(sock.get_executor(), deadline);
  std::size_t old = buf.size();
  buf.resize(old + max);
  auto result = co_await (sock.async_read_some(asio::buffer(buf.data() + old, max), use_tuple) ||
                          timer.async_wait(use_tuple));
  std::optional<std::size_t> got;
  if (result.index() == 0) {
    auto [ec, n] = std::get<0>(result);
    if (!ec) got = n;
    else if (ec == asio::error::eof) got = 0;
  }
  buf.resize(old + got.value_or(0));
  co_return got;
}

HttpAnswer empty_text(std::string status) { return {std::move(status), "text/plain", ""}; }

// The waiting side of one relayed message's reply channel; lives on the connection's strand.
struct ReplySlot {
  explicit ReplySlot(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  std::optional<Json> value;
};

// Emits one message as mcp-request and waits for the page's answer or the time-out; the
// answer written compact.
asio::awaitable<std::string> relay_one(McpState& state, shell::Shell& shell, RequestMessages& messages,
                                       std::size_t i) {
  auto slot = std::make_shared<ReplySlot>(co_await asio::this_coro::executor);
  std::uint64_t pending_id = state.next_pending_id.fetch_add(1) + 1;
  {
    std::lock_guard lock(state.pending_lock);
    state.pending[pending_id] = [slot](Json reply) {
      asio::post(slot->timer.get_executor(), [slot, reply = std::move(reply)]() mutable {
        slot->value = std::move(reply);
        slot->timer.cancel();
      });
    };
  }
  // The message is written straight into the event text; once the last one is, the body's
  // messages are let go.
  std::string id = messages.id(i);
  std::string event;
  event.reserve(messages.written_size(i) + 64);
  shell::Shell::append_event_head(event, "mcp-request");
  event.append("{\"id\":").append(std::to_string(pending_id)).append(",\"message\":");
  messages.append_message(event, i);
  event += "}}";
  if (i + 1 == messages.size()) messages = RequestMessages();
  shell.emit_event_text(std::move(event));

  slot->timer.expires_after(kReplyTimeout);
  co_await slot->timer.async_wait(use_tuple);
  if (slot->value) co_return to_compact(*slot->value);
  {
    std::lock_guard lock(state.pending_lock);
    take_pending_request(state.pending, pending_id);
  }
  co_return json_rpc_error_text(-32603, "Vantrix did not answer in time", id);
}

// Relays each message owed an answer, one after another, and collects the answers.
asio::awaitable<HttpAnswer> relay(McpState& state, shell::Shell& shell, RequestMessages messages) {
  std::size_t count = messages.size();
  if (count == 0) co_return empty_text("202 Accepted");
  bool batch = messages.batch();
  std::string answers = batch ? "[" : "";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) answers += ',';
    answers += co_await relay_one(state, shell, messages, i);
  }
  if (batch) answers += ']';
  co_return HttpAnswer{"200 OK", "application/json", std::move(answers)};
}

// Reads one request and works out its answer; nullopt when the connection is to be closed unanswered.
asio::awaitable<std::optional<HttpAnswer>> answer_request(tcp::socket& sock, McpState& state, shell::Shell& shell) {
  std::string buf;
  std::size_t head_end = 0;
  auto deadline = Clock::now() + kReadTimeout;
  for (;;) {
    std::size_t from = buf.size() < 3 ? 0 : buf.size() - 3;
    auto n = co_await read_chunk(sock, buf, kReadChunk, deadline);
    if (!n || *n == 0) co_return std::nullopt;
    head_end = buf.find("\r\n\r\n", from);
    if (head_end != std::string::npos) break;
    if (buf.size() > kMaxHead) co_return empty_text("431 Request Header Fields Too Large");
  }
  HttpHead head = parse_head(std::string_view(buf).substr(0, head_end));
  std::uint64_t length = parse_content_length(head.header("Content-Length"));
  if (length > kMaxBody) co_return empty_text("413 Payload Too Large");

  std::string body = buf.substr(head_end + 4);
  deadline = Clock::now() + kReadTimeout;
  while (body.size() < length) {
    auto n = co_await read_chunk(sock, body, std::min<std::uint64_t>(kReadChunk, length - body.size()), deadline);
    if (!n) co_return std::nullopt;
    if (*n == 0) break;  // the peer ended early: the shorter body is used
  }
  if (body.size() > length) body.resize(length);

  std::string token;
  {
    std::lock_guard lock(state.settings_lock);
    token = state.settings.token;
  }
  if (auto refused = check_request(head, token)) co_return refused;

  auto messages = read_request_messages(body);
  if (!messages) {
    co_return HttpAnswer{"400 Bad Request", "application/json",
                         to_compact(json_rpc_error(-32700, json_syntax_error(body), nullptr))};
  }
  std::string().swap(body);
  co_return co_await relay(state, shell, std::move(*messages));
}

asio::awaitable<void> mcp_http_connection(tcp::socket sock, std::shared_ptr<McpState> state, shell::Shell& shell) {
  if (auto answer = co_await answer_request(sock, *state, shell)) {
    std::string bytes = build_http_response(*answer);
    co_await asio::async_write(sock, asio::buffer(bytes), use_tuple);
  }
  error_code ignored;
  sock.shutdown(tcp::socket::shutdown_both, ignored);
  sock.close(ignored);
}

// Gives the listener's connection slot back when the connection's task ends, however it ends.
struct ConnectionSlot {
  std::shared_ptr<Listener> listener;
  ~ConnectionSlot() {
    asio::post(listener->strand, [l = listener] {
      --l->active;
      l->gate.cancel();
    });
  }
};

asio::awaitable<void> serve_counted(tcp::socket sock, std::shared_ptr<Listener> listener,
                                    std::shared_ptr<McpState> state, shell::Shell& shell) {
  ConnectionSlot slot{std::move(listener)};
  co_await mcp_http_connection(std::move(sock), std::move(state), shell);
}

asio::awaitable<void> mcp_accept_loop(std::shared_ptr<Listener> l, std::shared_ptr<McpState> state,
                                      shell::Shell& shell) {
  for (;;) {
    while (l->active >= kMaxConnections && !l->stopped) {
      l->gate.expires_at(Clock::time_point::max());
      co_await l->gate.async_wait(use_tuple);
    }
    if (l->stopped) co_return;
    auto [ec, sock] = co_await l->acceptor.async_accept(asio::make_strand(l->io), use_tuple);
    if (l->stopped) co_return;
    if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
      // Out of descriptors the accept fails at once again: wait for one to come free.
      l->gate.expires_after(kAcceptPause);
      co_await l->gate.async_wait(use_tuple);
      continue;
    }
    if (ec) continue;  // dropped; the next accept starts at once
    ++l->active;
    // An answer is one small write; without this it can wait out the client's delayed ACK.
    sock.set_option(tcp::no_delay(true), ec);
    auto executor = sock.get_executor();
    asio::co_spawn(executor, serve_counted(std::move(sock), l, state, shell), asio::detached);
  }
}

// Binds 127.0.0.1:port so that no other socket can share the port. Windows: exclusive use.
// Linux: SO_REUSEADDR never admits a second socket beside a listening one there; it only lets
// the port be bound again while this endpoint's closed connections sit in TIME_WAIT (the
// endpoint closes first), which would otherwise fail a restart for a minute. Elsewhere no reuse.
std::variant<std::shared_ptr<Listener>, std::string> bind_listener(asio::io_context& io, std::uint16_t port) {
  auto l = std::make_shared<Listener>(io);
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  error_code ec;
  l->acceptor.open(endpoint.protocol(), ec);
#if defined(_WIN32)
  using exclusive_use = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  if (!ec) l->acceptor.set_option(exclusive_use(true), ec);
#elif defined(__linux__)
  if (!ec) l->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) l->acceptor.bind(endpoint, ec);
  if (!ec) l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return platform::os_error_text(ec.value());
  return l;
}

// Errors are ignored: the endpoint is configured all the same.
void save_config(const McpConfig& config) {
  auto path = mcp_config_path();
  if (!path) return;
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);
  platform::write_file_atomic(*path, mcp_config_text(config), platform::FileMode::private_to_user);
}

} // namespace

McpStatus configure_mcp(const std::shared_ptr<McpState>& state, shell::Shell& shell, McpConfig config) {
  save_config(config);
  bool changed;
  {
    std::lock_guard lock(state->settings_lock);
    changed = state->settings.port != config.port || state->settings.enabled != config.enabled;
    state->settings = config;  // a new token counts from the next request on
  }
  bool listening;
  {
    std::lock_guard lock(state->listener_lock);
    listening = state->listener != nullptr;
  }
  if (!changed && listening == config.enabled) return mcp_status(*state);

  std::shared_ptr<Listener> old;
  {
    std::lock_guard lock(state->listener_lock);
    old = std::move(state->listener);
  }
  if (old) old->stop();

  McpStatus status;
  if (config.enabled && config.port == 0) {
    status.error = kPortZeroError;
  } else if (config.enabled) {
    auto bound = bind_listener(shell.runtime().io(), config.port);
    if (auto* error = std::get_if<std::string>(&bound)) {
      status.error = *error;
    } else {
      auto listener = std::get<std::shared_ptr<Listener>>(std::move(bound));
      asio::co_spawn(listener->strand, mcp_accept_loop(listener, state, shell), asio::detached);
      std::lock_guard lock(state->listener_lock);
      state->listener = std::move(listener);
      status.running = true;
    }
  }
  set_mcp_status(*state, shell, status);
  return status;
}

} // namespace vx::mcp
