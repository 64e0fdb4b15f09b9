#include "server/lan_connection.hpp"

#include "server/outgoing_queue.hpp"
#include "server/peer.hpp"
#include "server/state.hpp"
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

class LanConnection final : public Connection, public std::enable_shared_from_this<LanConnection> {
 public:
  LanConnection(tcp::socket socket, std::shared_ptr<ServerState> state, shell::Shell& shell)
      : ws_(std::move(socket)), wake_(ws_.get_executor()), state_(std::move(state)), shell_(shell) {}

  bool queue_text(std::string text) override { return push({OutgoingMessage::Kind::text, std::move(text)}); }
  bool queue_raw(std::string text) override { return push({OutgoingMessage::Kind::raw, std::move(text)}); }
  void close() override { push({OutgoingMessage::Kind::close, {}}); }

  static asio::awaitable<void> serve(std::shared_ptr<LanConnection> self) {
    co_await self->lan_connection_task();
  }

 private:
  asio::awaitable<void> lan_connection_task() {
    error_code ec;
    ws_.next_layer().set_option(tcp::no_delay(true), ec);
    ws_.set_option(websocket::stream_base::timeout{kHandshakeTimeout, websocket::stream_base::none(), false});
    ws_.read_message_max(kMaxMessage);
    ws_.write_buffer_bytes(kBufferBytes);
    co_await ws_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    ws_.text(true);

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
    shell_.emit_string_event("vx-close", id);
    ws_.next_layer().close(ec);
  }

  bool push(OutgoingMessage message) {
    switch (queue_.push(std::move(message))) {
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
          self->ws_.next_layer().close(ec);
        });
        return false;
    }
    return false;
  }

  asio::awaitable<void> read_loop() {
    boost::beast::flat_buffer buffer;
    for (;;) {
      error_code ec;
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
      auto got = self->queue_.pop(item);
      if (got == OutgoingQueue::Pop::ended) co_return;
      if (got == OutgoingQueue::Pop::empty) {
        self->wake_.expires_at(asio::steady_timer::time_point::max());
        co_await self->wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      if (item.kind == OutgoingMessage::Kind::close) {
        self->queue_.end();
        // An empty close frame: no status code, no reason.
        co_await self->ws_.async_close(websocket::close_reason{}, asio::redirect_error(asio::use_awaitable, ec));
        co_return;
      }
      std::string wire = item.kind == OutgoingMessage::Kind::text ? outgoing_text(*self->link_, std::move(item.text))
                                                                  : std::move(item.text);
      co_await self->ws_.async_write(asio::buffer(wire), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        self->queue_.end();
        co_return;
      }
    }
  }

  websocket::stream<tcp::socket> ws_;
  asio::steady_timer wake_;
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
