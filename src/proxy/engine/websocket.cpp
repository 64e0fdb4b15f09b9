// A WebSocket upgrade is passed to the server and its answer back, so the two ends speak to
// each other: frames, pings and pongs included, cross unchanged. The relay only follows the
// frames to show each message to the handler before passing it on.
#include "proxy/engine/detail.hpp"

#include "util/utf8.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <array>

namespace vx::proxy::engine::detail {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::size_t kMessageLimit = 16 * 1024 * 1024;
constexpr std::size_t kChunk = 64 * 1024;

// Follows the frames of one direction. No extension is negotiated, so every frame is plain
// RFC 6455 framing; anything else ends the relay.
class FrameFollower {
 public:
  FrameFollower(Connection& c, const std::string& uri, bool from_client) : c_(c), uri_(uri), from_client_(from_client) {}

  // False when the bytes break the framing, or a message is too large or not UTF-8 text.
  bool feed(const unsigned char* p, std::size_t n) {
    while (n > 0) {
      if (head_have_ < head_need_) {
        std::size_t take = std::min(n, head_need_ - head_have_);
        std::copy(p, p + take, head_.begin() + static_cast<std::ptrdiff_t>(head_have_));
        head_have_ += take;
        p += take;
        n -= take;
        if (head_have_ < head_need_ || !grow_head()) continue;
        if (!check_head()) return false;
        if (left_ == 0 && !frame_done()) return false;
        continue;
      }
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_));
      std::string& into = control() ? control_ : message_;
      for (std::size_t i = 0; i < take; ++i) into.push_back(static_cast<char>(p[i] ^ mask_[mask_at_++ & 3]));
      p += take;
      n -= take;
      left_ -= take;
      if (left_ == 0 && !frame_done()) return false;
    }
    return true;
  }

 private:
  bool control() const { return (opcode_ & 0x8) != 0; }

  // True when the header is whole; otherwise it now asks for its extended length and mask.
  bool grow_head() {
    unsigned len7 = head_[1] & 0x7f;
    std::size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((head_[1] & 0x80) ? 4 : 0);
    if (head_need_ >= need) return true;
    head_need_ = need;
    return false;
  }

  bool check_head() {
    fin_ = head_[0] & 0x80;
    opcode_ = head_[0] & 0x0f;
    if (head_[0] & 0x70) return false;
    unsigned len7 = head_[1] & 0x7f;
    std::uint64_t len = len7;
    std::size_t at = 2;
    if (len7 >= 126) {
      len = 0;
      for (std::size_t i = 0; i < (len7 == 126 ? 2u : 8u); ++i) len = len << 8 | head_[at++];
    }
    mask_ = {0, 0, 0, 0};
    if (head_[1] & 0x80) std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(at), 4, mask_.begin());
    mask_at_ = 0;
    left_ = len;
    if (control()) return fin_ && len <= 125 && opcode_ <= 10;
    if (opcode_ > 2 || (opcode_ == 0) != in_message_) return false;
    if (opcode_ != 0) message_kind_ = opcode_ == 1 ? WsMessage::Kind::text : WsMessage::Kind::binary;
    in_message_ = true;
    return len <= kMessageLimit - message_.size();
  }

  bool frame_done() {
    head_have_ = 0;
    head_need_ = 2;
    if (control()) {
      auto kind = opcode_ == 9 ? WsMessage::Kind::ping : opcode_ == 10 ? WsMessage::Kind::pong : WsMessage::Kind::close;
      std::string_view data = control_;
      if (kind == WsMessage::Kind::close) data = data.size() > 2 ? data.substr(2) : std::string_view();
      tell(kind, data);
      control_.clear();
      return true;
    }
    if (!fin_) return true;
    if (message_kind_ == WsMessage::Kind::text && !is_valid_utf8(message_)) return false;
    tell(message_kind_, message_);
    message_.clear();
    in_message_ = false;
    return true;
  }

  void tell(WsMessage::Kind kind, std::string_view data) {
    c_.server->handler().on_ws_message(c_.info, uri_, WsMessage{kind, data, from_client_});
  }

  Connection& c_;
  const std::string& uri_;
  bool from_client_;
  std::array<unsigned char, 14> head_{};
  std::size_t head_have_ = 0, head_need_ = 2;
  bool fin_ = false;
  unsigned opcode_ = 0;
  std::array<unsigned char, 4> mask_{};
  std::size_t mask_at_ = 0;
  std::uint64_t left_ = 0;
  bool in_message_ = false;
  WsMessage::Kind message_kind_ = WsMessage::Kind::text;
  std::string message_, control_;
};

// One direction, bytes already read first; a frame that cannot be followed fails it.
template <class From, class To>
asio::awaitable<void> follow(From& from, beast::flat_buffer& pending, To& to, FrameFollower& frames) {
  auto& from_socket = beast::get_lowest_layer(from).socket();
  auto& to_socket = beast::get_lowest_layer(to).socket();
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kChunk]);
  error_code ec;
  for (;;) {
    std::size_t n = 0;
    if (pending.size() > 0) {
      n = asio::buffer_copy(asio::buffer(buf.get(), kChunk), pending.data());
      pending.consume(n);
    } else {
      auto [rec, got] = co_await from.async_read_some(asio::buffer(buf.get(), kChunk), use_tuple);
      ec = rec;
      n = got;
    }
    if (n > 0 && !frames.feed(buf.get(), n)) {
      ec = asio::error::invalid_argument;
    } else if (n > 0) {
      auto [wec, w] = co_await asio::async_write(to, asio::buffer(buf.get(), n), use_tuple);
      if (wec) ec = wec;
    }
    if (ec) break;
  }
  end_direction(from_socket, to_socket, ec);
}

template <class Up>
asio::awaitable<void> relay_on(Connection& c, Up& up, http::request<http::buffer_body>& req, const Target& target) {
  http::request<http::empty_body> ask{http::verb::get, target.origin, 11};
  for (const auto& f : req) ask.insert(f.name_string(), f.value());
  remove_hop_by_hop(ask);
  // The relay reads every message, so no extension may change the frames.
  ask.erase(http::field::sec_websocket_extensions);
  ask.set(http::field::host, target.authority);
  ask.set(http::field::connection, "Upgrade");
  ask.set(http::field::upgrade, "websocket");
  beast::get_lowest_layer(up).expires_after(kUpstreamIdle);
  auto [wec, w] = co_await http::async_write(up, ask, use_tuple);
  std::optional<http::response_parser<http::buffer_body>> rp;
  error_code hec = wec;
  if (!hec) hec = co_await read_final_head(up, c.upstream.buffer(), rp, false, true);
  if (hec || rp->get().result_int() != 101) {
    UpstreamFailure failure{"WebSocket handshake with " + target.authority + " failed: ", false};
    failure.error += hec ? error_text(hec) : "the server answered " + std::to_string(rp->get().result_int());
    co_await write_failure(c, failure);
    co_return;
  }
  http::response<http::empty_body> accepted{http::status::switching_protocols, 11};
  for (const auto& f : rp->get()) accepted.insert(f.name_string(), f.value());
  c.client.expires_after(kUpstreamIdle);
  auto [aec, a] = co_await http::async_write(c.client, accepted, use_tuple);
  if (aec) co_return;
  beast::get_lowest_layer(up).expires_never();
  c.client.expires_never();

  std::string uri = (target.tls ? "wss://" : "ws://") + target.authority + target.origin;
  FrameFollower out(c, uri, true), in(c, uri, false);
  co_await (follow(c.client, c.buffer, up, out) && follow(up, c.upstream.buffer(), c.client, in));
}

} // namespace

asio::awaitable<void> serve_websocket(Connection& c, http::request<http::buffer_body>& req, const Target& target) {
  bool guard = c.server->options().guard_local_targets && !c.info.loopback;
  if (auto failed = co_await c.upstream.open(target, guard)) {
    co_await write_failure(c, *failed);
    co_return;
  }
  if (c.upstream.is_tls()) {
    co_await relay_on(c, c.upstream.tls(), req, target);
  } else {
    co_await relay_on(c, c.upstream.tcp(), req, target);
  }
  c.upstream.close();
}

} // namespace vx::proxy::engine::detail
