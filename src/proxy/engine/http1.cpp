#include "proxy/engine/detail.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace vx::proxy::engine::detail {
namespace {

constexpr auto kClientIdle = std::chrono::seconds(120);
constexpr std::size_t kRelayChunk = 64 * 1024;
constexpr std::size_t kRefusedDrain = 4 << 20;

using RequestParser = http::request_parser<http::buffer_body>;
using ResponseParser = http::response_parser<http::buffer_body>;

template <class Fields>
Headers to_headers(const Fields& fields) {
  Headers out;
  out.reserve(16);
  for (const auto& f : fields) out.push_back({std::string(f.name_string()), std::string(f.value())});
  return out;
}

template <class Fields>
void replace_fields(Fields& fields, const Headers& headers) {
  // A hook that only looked leaves the fields as they are.
  auto it = fields.begin();
  std::size_t same = 0;
  for (; same < headers.size() && it != fields.end(); ++same, ++it) {
    if (it->name_string() != headers[same].name || it->value() != headers[same].value) break;
  }
  if (same == headers.size() && it == fields.end()) return;
  fields.clear();
  for (const auto& h : headers) fields.insert(h.name, h.value);
}

RequestHead make_head(const http::request<http::buffer_body>& msg, const ClientInfo& client) {
  RequestHead head;
  head.method = std::string(msg.method_string());
  head.target = std::string(msg.target());
  head.version = msg.version();
  head.headers = to_headers(msg);
  head.client = client;
  return head;
}

LocalResponse bad_request() {
  return LocalResponse{400, {{"content-type", "text/plain; charset=utf-8"}}, "Vantrix proxy: bad request"};
}

// Without chunked as the last coding a request's body has no end the proxy could find.
bool unframed_request(const RequestParser& rp) {
  return rp.get().find(http::field::transfer_encoding) != rp.get().end() && !rp.chunked();
}

asio::awaitable<bool> write_local(Connection& c, const LocalResponse& r, unsigned version, bool head_only, bool keep) {
  http::response<http::string_body> res;
  res.version(version == 10 ? 10 : 11);
  res.result(r.status >= 100 && r.status <= 999 ? r.status : 502);
  for (const auto& h : r.headers) res.insert(h.name, h.value);
  res.content_length(r.body.size());
  if (!head_only) res.body() = r.body;
  res.keep_alive(keep);
  c.client.expires_after(kClientIdle);
  auto [ec, n] = co_await http::async_write(c.client, res, use_tuple);
  co_return !ec;
}

// A refused request may still be arriving: the answer goes out, then the rest is read and
// dropped for a moment, so that closing does not reset the connection under the answer.
asio::awaitable<void> refuse(Connection& c, unsigned version) {
  if (!co_await write_local(c, bad_request(), version, false, false)) co_return;
  error_code ec;
  c.client.socket().shutdown(tcp::socket::shutdown_send, ec);
  c.client.expires_after(std::chrono::seconds(2));
  std::unique_ptr<char[]> scratch(new char[kRelayChunk]);
  for (std::size_t dropped = 0; !ec && dropped < kRefusedDrain;) {
    auto [rec, n] = co_await c.client.async_read_some(asio::buffer(scratch.get(), kRelayChunk), use_tuple);
    ec = rec;
    dropped += n;
  }
}

struct RelayResult {
  error_code ec;
  bool reading = false;  // the failure was on the side being read
  bool wrote = false;    // some of the message reached the other side
};

// Writes the head in p.get() to `out`, then streams the rest of the body from `in`, one
// piece at a time, so no body is ever held whole.
// The client's reads wait on the handler's go-ahead, as every read of it does.
template <bool isRequest, class In, class Out, class OnData>
asio::awaitable<RelayResult> relay(Connection& c, In& in, beast::flat_buffer& in_buffer,
                                   http::parser<isRequest, http::buffer_body>& p, Out& out, OnData on_data) {
  http::serializer<isRequest, http::buffer_body> sr{p.get()};
  // The head goes out alone only while the body keeps it waiting; otherwise it travels with
  // the first piece of the body, in one write.
  if (!p.is_done() && in_buffer.size() == 0) {
    beast::get_lowest_layer(out).expires_after(kUpstreamIdle);
    if (auto ec = co_await write_serialized(out, sr, true)) co_return RelayResult{ec, false, true};
  }
  std::size_t piece = body_piece_size(p, kRelayChunk);
  char* chunk = nullptr;
  // Beast reads at most the buffer's spare capacity at a time; without room a body moves in
  // 512-byte steps.
  if (!p.is_done() && piece > in_buffer.size() && in_buffer.capacity() < kRelayChunk) in_buffer.reserve(kRelayChunk);
  do {
    auto& body = p.get().body();
    if (!p.is_done()) {
      if (!chunk) chunk = c.piece_of(piece);
      body.data = chunk;
      body.size = piece;
      if constexpr (isRequest) co_await ready_to_read(c);
      beast::get_lowest_layer(in).expires_after(kUpstreamIdle);
      auto ec = co_await read_parsed_some(in, in_buffer, p);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return RelayResult{ec, true, sr.is_header_done()};
      std::size_t got = piece - body.size;
      // Nothing new (only chunk framing was read): an empty piece would end a chunked body.
      if (got == 0 && !p.is_done()) continue;
      body.data = got ? chunk : nullptr;
      body.size = got;
      body.more = !p.is_done();
      if (got > 0) on_data(std::string_view(chunk, got));
    } else {
      body.data = nullptr;
      body.size = 0;
      body.more = false;
    }
    beast::get_lowest_layer(out).expires_after(kUpstreamIdle);
    auto ec = co_await write_serialized(out, sr, false);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return RelayResult{ec, false, true};
  } while (!p.is_done() || !sr.is_done());
  co_return RelayResult{{}, false, true};
}

// While a response is relayed, a client that leaves releases the upstream at once: an idle
// body (server-sent events, a long poll) would hold it until the upstream's time-out.
class ClientWatch {
 public:
  ClientWatch(Connection& c, bool on) : c_(c) {
    if (!on) return;
    c.client_gone = false;
    arm(c, ++c.watch_id);
    armed_ = true;
  }
  ~ClientWatch() {
    if (!armed_) return;
    ++c_.watch_id;
    error_code ignored;
    c_.client.socket().cancel(ignored);
  }
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

 private:
  static void arm(Connection& c, std::uint64_t id) {
    c.client.socket().async_wait(tcp::socket::wait_read, [self = c.shared_from_this(), id](const error_code& ec) {
      if (ec == asio::error::operation_aborted || self->watch_id != id) return;
      bool watch_on = false;
      if (!ec && self->client.still_there(watch_on)) {
        if (watch_on) arm(*self, id);
        return;
      }
      self->client_gone = true;
      self->upstream.abort();
    });
  }

  Connection& c_;
  bool armed_ = false;
};

// The rest of a body of known length has already been read: relaying it never waits on the
// upstream, so there is nothing a client that leaves could release early.
bool body_in_hand(const ResponseParser& p, const beast::flat_buffer& buffer) {
  auto left = p.content_length_remaining();
  return !p.chunked() && left && *left <= buffer.size();
}

struct Forwarded {
  // failed: the upstream failed before any of its answer reached the client.
  enum class Kind { keep, close, no_head, failed, bad_request } kind = Kind::close;
  UpstreamFailure failure;  // for no_head and failed
  bool request_sent = false;
};

// One exchange over an open upstream: request head and body up, response head and body down.
template <class Stream>
asio::awaitable<Forwarded> forward_on(Connection& c, Stream& up, RequestParser& rp, Exchange* ex, bool head_only,
                                      bool keep) {
  Forwarded out;
  auto sent = co_await relay(c, c.client, c.buffer, rp, up, [ex](std::string_view d) {
    if (ex) ex->on_request_data(d);
  });
  if (sent.ec) {
    if (sent.reading) {
      // The client went away mid-body, or sent a body that cannot be read.
      std::string text = error_text(sent.ec);
      if (ex) ex->on_request_end(&text);
      if (is_parse_error(sent.ec)) out.kind = Forwarded::Kind::bad_request;
      co_return out;
    }
    out.kind = Forwarded::Kind::no_head;
    out.failure = {error_text(sent.ec), false};
    co_return out;
  }
  out.request_sent = true;

  // 100 Continue was already given to the client; other interim answers are dropped.
  std::optional<ResponseParser> resp;
  if (auto ec = co_await read_final_head(up, c.upstream.buffer(), resp, head_only, true)) {
    out.kind = Forwarded::Kind::no_head;
    out.failure = {error_text(ec), false};
    co_return out;
  }
  if (ex) ex->on_request_end(nullptr);

  auto& res = resp->get();
  bool up_keep = resp->keep_alive() && res.result_int() != 101;
  if (res.result_int() == 101) keep = false;
  remove_hop_by_hop(res);
  if (ex) {
    ResponseHead head{res.result_int(), to_headers(res)};
    ex->on_response_head(head);
    if (head.status >= 100 && head.status <= 999) res.result(head.status);
    replace_fields(res, head.headers);
  }
  res.version(rp.get().version() == 10 ? 10 : 11);
  if (resp->need_eof() && !resp->is_done()) {
    if (res.version() == 11) {
      res.chunked(true);
    } else {
      keep = false;
    }
  }
  res.keep_alive(keep);

  RelayResult got;
  {
    ClientWatch watch(c, !resp->is_done() && !body_in_hand(*resp, c.upstream.buffer()));
    got = co_await relay(c, up, c.upstream.buffer(), *resp, c.client, [ex](std::string_view d) {
      if (ex) ex->on_response_data(d);
    });
  }
  std::string text = got.ec ? error_text(got.ec) : std::string();
  if (got.ec && got.reading && !got.wrote && !c.client_gone) {
    c.upstream.close();
    out.kind = Forwarded::Kind::failed;
    out.failure = {text, false};
    co_return out;
  }
  // A client that went away gets no end: the exchange is dropped unfinished.
  if (ex && (!got.ec || (got.reading && !c.client_gone))) ex->on_response_end(got.ec ? &text : nullptr);
  if (got.ec || !up_keep) c.upstream.close();
  out.kind = !got.ec && keep ? Forwarded::Kind::keep : Forwarded::Kind::close;
  co_return out;
}

bool is_websocket_upgrade(const http::request<http::buffer_body>& req) {
  if (req.method() != http::verb::get || req.version() != 11) return false;
  bool upgrade = false;
  for (auto token : http::token_list(req[http::field::connection])) upgrade = upgrade || beast::iequals(token, "upgrade");
  return upgrade && beast::iequals(req[http::field::upgrade], "websocket");
}

asio::awaitable<bool> answer_failure(Connection& c, Exchange* ex, const UpstreamFailure& failure, unsigned version,
                                     bool head_only, bool keep) {
  LocalResponse r = ex ? ex->on_upstream_failure(failure) : Exchange::failure_response(failure);
  co_return co_await write_local(c, r, version, head_only, keep) && keep;
}

asio::awaitable<bool> forward(Connection& c, RequestParser& rp, Exchange* ex, bool head_only, bool keep) {
  auto& req = rp.get();
  unsigned version = req.version();
  bool bodiless = rp.is_done();
  auto target = parse_absolute_target(req.target());
  if (req.method() == http::verb::connect) {
    std::string authority(req.target());
    co_return co_await serve_tunnel(c, std::move(authority));
  }
  if (!target) {
    // Named, not a temporary: g++ 12 destroys temporaries in a co_await expression twice.
    UpstreamFailure failure{"the request target is not an absolute http or https URL", false};
    co_return co_await answer_failure(c, ex, failure, version, head_only, keep && rp.is_done());
  }
  if (rp.is_done() && is_websocket_upgrade(req)) {
    co_await serve_websocket(c, req, *target);
    co_return false;
  }
  bool expect_continue = beast::iequals(req[http::field::expect], "100-continue");
  req.erase(http::field::expect);
  remove_hop_by_hop(req);
  req.target(target->origin);
  req.version(11);
  req.set(http::field::host, target->authority);
  req.keep_alive(true);
  if (expect_continue && !rp.is_done()) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    c.client.expires_after(kClientIdle);
    auto [ec, n] = co_await asio::async_write(c.client, asio::buffer(kContinue), use_tuple);
    if (ec) co_return false;
  }

  for (int attempt = 0;; ++attempt) {
    if (auto failed = co_await c.upstream.open(*target, c.server->options().guard_local_targets && !c.info.loopback)) {
      co_return co_await answer_failure(c, ex, *failed, version, head_only, keep && rp.is_done());
    }
    bool reused = c.upstream.reused();
    // No co_await inside ?: either; g++ 12 miscompiles that too.
    Forwarded f;
    if (c.upstream.is_tls()) {
      f = co_await forward_on(c, c.upstream.tls(), rp, ex, head_only, keep);
    } else {
      f = co_await forward_on(c, c.upstream.tcp(), rp, ex, head_only, keep);
    }
    if (f.kind == Forwarded::Kind::bad_request) {
      co_await refuse(c, version);
      co_return false;
    }
    if (f.kind == Forwarded::Kind::failed) {
      co_return co_await answer_failure(c, ex, f.failure, version, head_only, keep);
    }
    if (f.kind != Forwarded::Kind::no_head) co_return f.kind == Forwarded::Kind::keep;
    c.upstream.close();
    // A kept-alive upstream may have closed meanwhile; a request without a body is sent again once.
    if (reused && attempt == 0 && bodiless) continue;
    co_return co_await answer_failure(c, ex, f.failure, version, head_only, keep && rp.is_done());
  }
}

// Resolves when the client closed its side; pipelined bytes are left for the next request.
asio::awaitable<void> client_closed(Connection& c) {
  for (bool watch_on = true; watch_on;) {
    auto [ec] = co_await c.client.socket().async_wait(tcp::socket::wait_read, use_tuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec || !c.client.still_there(watch_on)) co_return;
  }
  asio::steady_timer forever(c.executor, asio::steady_timer::time_point::max());
  co_await forever.async_wait(use_tuple);
}

// False when the client went away before the delay was over.
asio::awaitable<bool> wait_delay(Connection& c, std::chrono::milliseconds delay) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(c.executor, delay);
  auto first = co_await (timer.async_wait(use_tuple) || client_closed(c));
  co_return first.index() == 0;
}

asio::awaitable<bool> serve_one(Connection& c, RequestParser& rp) {
  auto& req = rp.get();
  bool head_only = req.method() == http::verb::head;
  unsigned version = req.version();
  bool keep = req.keep_alive();
  if (!c.tunnel_base.empty() && req.target().starts_with("/")) {
    req.target(c.tunnel_base + std::string(req.target()));
  }
  Decision d;
  try {
    d = c.server->handler().on_request(make_head(req, c.info));
  } catch (const std::exception& e) {
    d = Decision{};
    d.answer = Exchange::failure_response({e.what(), false});
  }
  if (d.delay.count() > 0 && !co_await wait_delay(c, d.delay)) {
    static const std::string gone = "the client closed the connection";
    if (d.exchange) d.exchange->on_request_end(&gone);
    co_return false;
  }
  if (c.stopping) keep = false;
  if (d.answer) {
    // An unread request body would be taken for the next request.
    keep = keep && rp.is_done();
    co_return co_await write_local(c, *d.answer, version, head_only, keep) && keep;
  }
  co_return co_await forward(c, rp, d.exchange.get(), head_only, keep);
}

} // namespace

asio::awaitable<void> write_failure(Connection& c, const UpstreamFailure& failure) {
  co_await write_local(c, Exchange::failure_response(failure), 11, false, false);
}

asio::awaitable<void> serve_http1(std::shared_ptr<Connection> c) {
  for (;;) {
    c->idle = true;
    if (c->stopping) co_return;
    c->trim_idle();
    RequestParser rp;
    rp.header_limit(kHeaderLimit);
    rp.body_limit(boost::none);
    co_await ready_to_read(*c);
    c->client.expires_after(kClientIdle);
    auto ec = co_await read_parsed_header(c->client, c->buffer, rp);
    if (ec || unframed_request(rp)) {
      if (!ec || is_parse_error(ec)) co_await refuse(*c, 11);
      co_return;
    }
    c->idle = false;
    if (!co_await serve_one(*c, rp)) co_return;
  }
}

} // namespace vx::proxy::engine::detail
