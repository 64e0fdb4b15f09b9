#include "shell/host/serve.hpp"

#include "platform/platform.hpp"
#include "shell/assets.hpp"
#include "shell/message.hpp"
#include "shell/shell.hpp"
#include "util/base64.hpp"

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <openssl/crypto.h>

#include <cstdio>
#include <atomic>
#include <deque>
#include <iostream>
#include <thread>

namespace vx::host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

constexpr std::size_t kMaxMessage = 256u << 20;  // as a stdio line
constexpr std::size_t kMaxRequestHeader = 16u << 10;

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string query_value(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=') {
      return std::string(pair.substr(key.size() + 1));  // the token is base64url: no escapes
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

// The one page connected to the bridge; a reload replaces it. It carries one batch at a
// time: the next goes once this one is written and the page has said it took it.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(websocket::stream<beast::tcp_stream> ws, std::function<void()> on_ready)
      : ws_(std::move(ws)), on_ready_(std::move(on_ready)) {}
  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

  bool busy() const { return writing_ || filing_; }
  void send(std::string text) {
    writing_ = filing_ = true;
    batch_ = std::move(text);
    ws_.text(true);
    ws_.async_write(asio::buffer(batch_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      std::string().swap(self->batch_);
      // A page gone away is replaced, or its batches dropped.
      if (!ec && !self->busy()) self->on_ready_();
    });
  }
  void taken() {
    if (!filing_) return;
    filing_ = false;
    if (!busy()) on_ready_();
  }
  void close() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  websocket::stream<beast::tcp_stream> ws_;
  std::function<void()> on_ready_;
  std::string batch_;
  bool writing_ = false;
  bool filing_ = false;  // the page has not yet said it took the last batch
};

class Server {
 public:
  Server(asio::io_context& io, shell::Shell& shell, const std::function<void(std::string_view)>& on_message)
      : io_(io), shell_(shell), on_message_(on_message), acceptor_(io) {
    std::string raw(32, '\0');
    platform::random_bytes(raw.data(), raw.size());
    token_ = base64url_encode(raw);
  }

  bool listen(std::uint16_t port) {
    beast::error_code ec;
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      std::fprintf(stderr, "vantrix-host: cannot listen on 127.0.0.1:%u: %s\n", port, ec.message().c_str());
      return false;
    }
    authority_ = "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    origin_ = "http://" + authority_;
    return true;
  }

  std::string page_address() const { return origin_ + "/#vx-token=" + token_; }

  void start() {
    shell_.out().set_wake([this] {
      asio::post(io_, [this] {
        delivery_.expires_after(shell::kDeliveryWindow);
        delivery_.async_wait([this](beast::error_code ec) {
          if (!ec) drain();
        });
      });
    });
    asio::co_spawn(io_, accept_loop(), asio::detached);
  }

 private:
  // One batch per drain, as one WebSocket message: a JSON array of the oldest queued messages.
  void drain() {
    // The page's queue keeps filling meanwhile, and holds its sources once over its budget.
    if (client_ && client_->busy()) return;
    std::vector<std::string> batch;
    if (!client_) {
      while (shell_.out().drain(batch)) batch.clear();  // no page to show them to
      return;
    }
    if (!shell_.out().drain(batch, shell::kDeliveryBytes)) return;
    client_->send(shell::join_batch(batch, "[", "]"));
  }

  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(use_awaitable));
      if (ec) co_return;
      // The bridge sends many small messages; Nagle would hold each behind the page's delayed ACK.
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(io_, session(beast::tcp_stream(std::move(socket))), asio::detached);
    }
  }

  awaitable<void> session(beast::tcp_stream stream) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::empty_body> parser;
      parser.header_limit(kMaxRequestHeader);
      stream.expires_after(std::chrono::seconds(60));
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(use_awaitable));
      if (ec) co_return;
      auto& req = parser.get();
      // Only this origin's page may talk to us (DNS rebinding, other local pages).
      if (req[http::field::host] != authority_) {
        co_await reply(stream, req, http::status::misdirected_request, "text/plain", "wrong host\n");
        co_return;
      }
      std::string_view target = req.target();
      if (websocket::is_upgrade(req) && target.substr(0, target.find('?')) == "/bridge") {
        if (req[http::field::origin] != origin_ || !same_secret(query_value(target, "token"), token_)) {
          co_await reply(stream, req, http::status::forbidden, "text/plain", "forbidden\n");
          co_return;
        }
        co_await bridge(std::move(stream), req);
        co_return;
      }
      if (req.method() != http::verb::get && req.method() != http::verb::head) {
        co_await reply(stream, req, http::status::method_not_allowed, "text/plain", "method not allowed\n");
        co_return;
      }
      auto asset = shell::serve_asset(target);
      if (!asset) {
        co_await reply(stream, req, http::status::internal_server_error, "text/plain", "damaged asset\n");
        co_return;
      }
      if (!co_await reply(stream, req, http::status::ok, asset->mime, std::move(asset->body))) co_return;
      if (!req.keep_alive()) co_return;
    }
  }

  awaitable<bool> reply(beast::tcp_stream& stream, const http::request<http::empty_body>& req, http::status status,
                        std::string_view mime, std::string body) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, mime);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(req.keep_alive() && status == http::status::ok);
    res.content_length(body.size());
    if (req.method() != http::verb::head) res.body() = std::move(body);
    http::response_serializer<http::string_body> sr(res);
    if (req.method() == http::verb::head) sr.split(true);
    auto [ec, n] = req.method() == http::verb::head
                       ? co_await http::async_write_header(stream, sr, asio::as_tuple(use_awaitable))
                       : co_await http::async_write(stream, sr, asio::as_tuple(use_awaitable));
    co_return !ec;
  }

  awaitable<void> bridge(beast::tcp_stream stream, const http::request<http::empty_body>& req) {
    stream.expires_never();
    auto client =
        std::make_shared<Client>(websocket::stream<beast::tcp_stream>(std::move(stream)), [this] { drain(); });
    auto& ws = client->ws();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(kMaxMessage);
    auto [ec] = co_await ws.async_accept(req, asio::as_tuple(use_awaitable));
    if (ec) co_return;
    if (client_) client_->close();
    client_ = client;
    drain();  // what waited for a page
    beast::flat_buffer buffer;
    for (;;) {
      auto [rec, n] = co_await ws.async_read(buffer, asio::as_tuple(use_awaitable));
      if (rec) break;
      if (ws.got_text()) {
        auto text = beast::buffers_to_string(buffer.data());
        if (text == shell::kBatchTaken) client->taken();
        else on_message_(text);
      }
      buffer.consume(buffer.size());
    }
    if (client_ == client) {
      client_.reset();
      drain();
    }
  }

  asio::io_context& io_;
  shell::Shell& shell_;
  std::function<void(std::string_view)> on_message_;
  tcp::acceptor acceptor_;
  asio::steady_timer delivery_{io_};
  std::string token_, authority_, origin_;
  std::shared_ptr<Client> client_;
};

std::atomic<asio::io_context*> serving{nullptr};

} // namespace

void stop_serving() {
  if (auto* io = serving.load()) asio::post(*io, [io] { io->stop(); });
}

bool serve(shell::Shell& shell, std::uint16_t port, const std::function<void(std::string_view)>& on_message) {
  // Left alive on purpose: the process ends right after, and its tasks with it.
  auto& io = *new asio::io_context(1);
  auto& server = *new Server(io, shell, on_message);
  if (!server.listen(port)) return false;
  server.start();
  std::printf("%s\n", server.page_address().c_str());
  std::fflush(stdout);

  auto& signals = *new asio::signal_set(io, SIGINT, SIGTERM);
  signals.async_wait([&io](beast::error_code, int) { io.stop(); });
  // End of input ends the host, as in stdio mode; the reader is left behind at exit.
  std::thread([&io] {
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    asio::post(io, [&io] { io.stop(); });
  }).detach();
  serving = &io;
  io.run();
  serving = nullptr;
  shell.out().set_wake(nullptr);
  return true;
}

} // namespace vx::host
