#include "server/lan_connection.hpp"

#include "server/app_stream.hpp"
#include "server/outgoing_queue.hpp"
#include "server/peer.hpp"
#include "server/state.hpp"
#include "shell/flow.hpp"
#include "shell/shell.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <optional>
#include <utility>

namespace vx::server {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr std::size_t kMaxMessage = 64u << 20;  // one frame may be as large
constexpr std::size_t kBufferBytes = 128u << 10;
// Sockets that never finish the upgrade would otherwise be held forever.
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
// How long the closing handshake may take, from either side's close frame, before the
// socket is closed: an app that keeps TCP open after it must not hold the connection.
constexpr auto kCloseDeadline = std::chrono::seconds(5);

class LanConnection final : public Connection, public std::enable_shared_from_this<LanConnection> {
 public:
  LanConnection(tcp::socket socket, std::shared_ptr<ServerState> state, shell::Shell& shell)
      : ws_(std::move(socket)),
        wake_(ws_.get_executor()),
        deadline_(ws_.get_executor()),
        state_(std::move(state)),
        shell_(shell) {}

  bool queue_text(std::string text) override { return push({OutgoingMessage::Kind::text, std::move(text)}); }
  bool queue_raw(std::string text) override { return push({OutgoingMessage::Kind::raw, std::move(text)}, true); }
  void close() override { push({OutgoingMessage::Kind::close, {}}); }

  static asio::awaitable<void> serve(std::shared_ptr<LanConnection> self) {
    co_await self->lan_connection_task();
  }

 private:
  asio::awaitable<void> lan_connection_task() {
    error_code ec;
    socket().set_option(tcp::no_delay(true), ec);
    ws_.set_option(websocket::stream_base::timeout{kHandshakeTimeout, websocket::stream_base::none(), false});
    ws_.read_message_max(kMaxMessage);
    ws_.write_buffer_bytes(kBufferBytes);
    co_await ws_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    ws_.text(true);
    ws_.control_callback([this](websocket::frame_type kind, boost::beast::string_view) {
      if (kind == websocket::frame_type::close) closing();
    });

    std::string id = uuid_v4();
    {
      std::lock_guard lock(state_->connections_lock);
      state_->connections.insert_or_assign(id, shared_from_this());
    }
    link_.emplace(*state_, shell_, id, *this);
    shell_.emit_string_event("vx-open", id);
    asio::co_spawn(ws_.get_executor(), lan_writer_task(shared_from_this()), asio::detached);

    co_await read_loop();

    {
      std::lock_guard lock(state_->connections_lock);
      auto it = state_->connections.find(id);
      if (it != state_->connections.end() && it->second.get() == this) state_->connections.erase(it);
    }
    // The writer stops at once: what is still queued is dropped, no close frame is sent.
    queue_.end();
    wake_.cancel();
    deadline_.cancel();
    ws_.control_callback();
    shell_.emit_string_event("vx-close", id);
    socket().close(ec);
  }

  tcp::socket& socket() { return ws_.next_layer().next_layer(); }

  // The closing handshake has begun: nothing more goes to the app, and the connection ends
  // when the app closes TCP or at the deadline.
  void closing() {
    if (std::exchange(closing_, true)) return;
    queue_.end();
    wake_.cancel();
    deadline_.expires_after(kCloseDeadline);
    deadline_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->socket().close(ec);
    });
  }

  bool push(OutgoingMessage message, bool first = false) {
    switch (queue_.push(std::move(message), first)) {
      case OutgoingQueue::Push::queued:
        return true;
      case OutgoingQueue::Push::queued_wake:
        asio::post(ws_.get_executor(), [self = shared_from_this()] { self->wake_.cancel(); });
        return true;
      case OutgoingQueue::Push::gone:
        return false;
      case OutgoingQueue::Push::overflow:
        // The app reads slower than the page writes; cutting it off ends its reader too.
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
          error_code ec;
          self->socket().close(ec);
        });
        return false;
    }
    return false;
  }

  asio::awaitable<void> read_loop() {
    boost::beast::flat_buffer buffer;
    for (;;) {
      error_code ec;
      // A page that cannot keep up slows the app through TCP rather than filling memory.
      co_await shell::room_for_page(shell_.out());
      co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;  // a close frame, an error or the end of the stream
      auto data = buffer.cdata();
      std::string_view text(static_cast<const char*>(data.data()), data.size());
      bool keep = true;
      // Text frames are checked for UTF-8 by the WebSocket layer itself.
      if (ws_.got_text() || is_valid_utf8(text)) keep = handle_peer_text(*link_, text);
      buffer.consume(buffer.size());
      if (buffer.capacity() > kBufferBytes) buffer.shrink_to_fit();
      if (!keep) co_return;
    }
  }

  static asio::awaitable<void> lan_writer_task(std::shared_ptr<LanConnection> self) {
    for (;;) {
      error_code ec;
      OutgoingMessage item;
      auto got = next_outgoing(*self->link_, self->queue_, item);
      if (got == OutgoingQueue::Pop::ended) co_return;
      if (got == OutgoingQueue::Pop::empty) {
        self->wake_.expires_at(asio::steady_timer::time_point::max());
        co_await self->wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      if (item.kind == OutgoingMessage::Kind::close) {
        self->closing();
        co_await self->ws_.next_layer().send_close();
        co_return;
      }
      co_await self->ws_.async_write(asio::buffer(item.text), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        self->queue_.end();
        co_return;
      }
    }
  }

  websocket::stream<AppStream> ws_;
  asio::steady_timer wake_;
  asio::steady_timer deadline_;
  bool closing_ = false;
  OutgoingQueue queue_;
  std::shared_ptr<ServerState> state_;
  shell::Shell& shell_;
  std::optional<PeerLink> link_;
};

} // namespace

void start_lan_connection(tcp::socket socket, std::shared_ptr<ServerState> state, shell::Shell& shell) {
  auto executor = socket.get_executor();
  auto connection = std::make_shared<LanConnection>(std::move(socket), std::move(state), shell);
  asio::co_spawn(executor, LanConnection::serve(std::move(connection)), asio::detached);
}

} // namespace vx::server
