// h2c with prior knowledge: each stream is one exchange, forwarded over HTTP/1.1 upstream.
// Flow control is manual, so a slow side holds at most one window of body per stream.
#include "proxy/engine/detail.hpp"

#include <nghttp2/nghttp2.h>

#include <deque>
#include <list>
#include <map>

namespace vx::proxy::engine::detail {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr auto kIdle = std::chrono::seconds(300);

// A wake-up flag for one waiting coroutine on the connection's thread.
struct Signal {
  explicit Signal(ConnExecutor s) : timer(s) {}
  asio::steady_timer timer;
  void notify() { timer.cancel(); }
  asio::awaitable<void> wait() {
    timer.expires_at(asio::steady_timer::time_point::max());
    co_await timer.async_wait(use_tuple);
  }
};

struct Session;

// How one exchange over an upstream connection ended.
struct Sent {
  enum class Kind { done, keep, no_head } kind = Kind::done;
  UpstreamFailure failure;  // for no_head: nothing has reached the client yet
};
constexpr std::size_t kIdleUpstreams = 8;

struct Stream {
  Stream(int32_t i, ConnExecutor s) : id(i), wake(s), upstream(s) {}
  int32_t id;
  RequestHead head;
  std::string scheme, authority, path;
  std::size_t header_bytes = 0;
  std::deque<std::string> body_in;  // request body not yet sent upstream
  bool request_ended = false;
  bool request_sent = false;  // the whole request went upstream once
  std::string body_out;  // response body not yet taken by the session
  std::size_t out_offset = 0;
  bool response_ended = false;
  bool closed = false;
  Signal wake;
  Upstream upstream;
  std::unique_ptr<Exchange> exchange;
};

struct Session : std::enable_shared_from_this<Session> {
  explicit Session(std::shared_ptr<Connection> conn) : c(std::move(conn)), write_wake(c->executor) {}
  ~Session() {
    if (s) nghttp2_session_del(s);
  }
  std::shared_ptr<Connection> c;
  nghttp2_session* s = nullptr;
  std::map<int32_t, std::shared_ptr<Stream>> streams;
  // Upstream connections between exchanges, for the next stream to the same origin.
  std::list<Upstream> idle_upstreams;
  Signal write_wake;
  bool ended = false;
  // Streams whose request head came in the bytes being read; served once those are all read,
  // so that a stream reset in the same bytes opens nothing.
  std::vector<std::shared_ptr<Stream>> ready;

  void kick() { write_wake.notify(); }
  std::shared_ptr<Stream> find(int32_t id) {
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : it->second;
  }
  asio::awaitable<void> writer();
  asio::awaitable<void> run_stream(std::shared_ptr<Stream> st);
  asio::awaitable<void> forward(Stream& st);
  template <class Up>
  asio::awaitable<Sent> exchange(Stream& st, Up& up, const Target& target);
  template <class Up>
  asio::awaitable<std::optional<UpstreamFailure>> send_request(Stream& st, Up& up, const Target& target);
  template <class Up>
  asio::awaitable<bool> relay_response(Stream& st, Up& up, http::response_parser<http::buffer_body>& rp);
  void fail(Stream& st, const UpstreamFailure& failure);
  void respond(Stream& st, unsigned status, const Headers& headers, bool has_body);
  void answer(Stream& st, const LocalResponse& r);
};

Session& of(void* user) { return *static_cast<Session*>(user); }

int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    auto& session = of(user);
    session.streams[frame->hd.stream_id] = std::make_shared<Stream>(frame->hd.stream_id, session.c->executor);
  }
  return 0;
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen, const uint8_t* value,
              size_t valuelen, uint8_t, void* user) {
  auto st = of(user).find(frame->hd.stream_id);
  if (!st || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;  // trailers are not forwarded
  st->header_bytes += namelen + valuelen;
  if (st->header_bytes > kMaxHeaderBytes) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  std::string_view n(reinterpret_cast<const char*>(name), namelen);
  std::string v(reinterpret_cast<const char*>(value), valuelen);
  if (n == ":method") {
    st->head.method = std::move(v);
  } else if (n == ":scheme") {
    st->scheme = std::move(v);
  } else if (n == ":authority") {
    st->authority = std::move(v);
  } else if (n == ":path") {
    st->path = std::move(v);
  } else if (!n.empty() && n.front() != ':') {
    st->head.headers.push_back({std::string(n), std::move(v)});
  }
  return 0;
}

int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto& session = of(user);
  auto st = session.find(frame->hd.stream_id);
  if (!st) return 0;
  bool end = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    if (end) st->request_ended = true;
    session.c->idle = false;
    session.ready.push_back(st);
  } else if (end && (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS)) {
    st->request_ended = true;
    st->wake.notify();
  }
  return 0;
}

int on_data_chunk(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
  if (auto st = of(user).find(id)) {
    st->body_in.emplace_back(reinterpret_cast<const char*>(data), len);
    st->wake.notify();
  }
  return 0;
}

int on_stream_close(nghttp2_session*, int32_t id, uint32_t, void* user) {
  auto& session = of(user);
  if (auto st = session.find(id)) {
    st->closed = true;
    st->upstream.abort();
    st->wake.notify();
    session.streams.erase(id);
  }
  // A stopping server lets the streams in flight end, then closes the connection.
  session.c->idle = session.streams.empty();
  if (session.c->idle && session.c->stopping) {
    session.ended = true;
    session.kick();
  }
  return 0;
}

ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags, nghttp2_data_source* source,
                  void*) {
  auto& st = *static_cast<Stream*>(source->ptr);
  std::size_t left = st.body_out.size() - st.out_offset;
  if (left == 0) {
    if (st.response_ended) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    st.wake.notify();
    return NGHTTP2_ERR_DEFERRED;
  }
  std::size_t n = std::min(left, length);
  std::memcpy(buf, st.body_out.data() + st.out_offset, n);
  st.out_offset += n;
  if (st.out_offset == st.body_out.size()) {
    st.body_out.clear();
    st.out_offset = 0;
    if (st.response_ended) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
    } else {
      st.wake.notify();
    }
  }
  return static_cast<ssize_t>(n);
}

bool forbidden_in_h2(std::string_view lower_name) {
  return lower_name == "connection" || lower_name == "keep-alive" || lower_name == "proxy-connection" ||
         lower_name == "transfer-encoding" || lower_name == "upgrade" || lower_name == "te";
}

void Session::respond(Stream& st, unsigned status, const Headers& headers, bool has_body) {
  std::string code = std::to_string(status);
  std::vector<std::string> names;
  names.reserve(headers.size());
  std::vector<nghttp2_nv> nva;
  nva.push_back({(uint8_t*)":status", (uint8_t*)code.data(), 7, code.size(), NGHTTP2_NV_FLAG_NONE});
  for (const auto& h : headers) {
    std::string lower(h.name);
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (forbidden_in_h2(lower)) continue;
    names.push_back(std::move(lower));
    nva.push_back({(uint8_t*)names.back().data(), (uint8_t*)h.value.data(), names.back().size(), h.value.size(),
                   NGHTTP2_NV_FLAG_NONE});
  }
  nghttp2_data_provider provider{};
  provider.source.ptr = &st;
  provider.read_callback = read_body;
  nghttp2_submit_response(s, st.id, nva.data(), nva.size(), has_body ? &provider : nullptr);
  kick();
}

void Session::answer(Stream& st, const LocalResponse& r) {
  st.body_out = r.body;
  st.response_ended = true;
  // One length, the body's own, as an HTTP/1.1 answer gets: two are a stream error.
  Headers headers;
  for (const auto& h : r.headers) {
    if (!beast::iequals(h.name, "content-length")) headers.push_back(h);
  }
  headers.push_back({"content-length", std::to_string(r.body.size())});
  respond(st, r.status >= 100 && r.status <= 999 ? r.status : 502, headers, st.head.method != "HEAD");
}

void Session::fail(Stream& st, const UpstreamFailure& failure) {
  if (st.closed) return;
  Exchange* ex = st.exchange.get();
  answer(st, ex ? ex->on_upstream_failure(failure) : Exchange::failure_response(failure));
}

// The request head, then the body as its DATA frames arrive; the client's window opens again
// only for what went upstream. A failure is answered by the caller.
template <class Up>
asio::awaitable<std::optional<UpstreamFailure>> Session::send_request(Stream& st, Up& up, const Target& target) {
  Exchange* ex = st.exchange.get();
  http::request<http::buffer_body> req;
  req.method_string(st.head.method);
  req.target(target.origin);
  req.version(11);
  bool has_length = false;
  for (const auto& h : st.head.headers) {
    if (h.name == "content-length") has_length = true;
    if (h.name != "host" && !forbidden_in_h2(h.name)) req.insert(h.name, h.value);
  }
  req.set(http::field::host, target.authority);
  if (!st.request_ended && !has_length) req.chunked(true);
  req.body().data = nullptr;
  req.body().more = !st.request_ended;
  http::serializer<true, http::buffer_body> sr{req};
  std::string piece;
  for (;;) {
    while (st.body_in.empty() && !st.request_ended && !st.closed) co_await st.wake.wait();
    if (st.closed) co_return std::nullopt;
    if (!st.body_in.empty()) {
      piece = std::move(st.body_in.front());
      st.body_in.pop_front();
      if (ex) ex->on_request_data(piece);
    }
    req.body().data = piece.empty() ? nullptr : piece.data();
    req.body().size = piece.size();
    req.body().more = !(st.request_ended && st.body_in.empty());
    beast::get_lowest_layer(up).expires_after(kIdle);
    auto [ec, n] = co_await http::async_write(up, sr, use_tuple);
    if (ec && ec != http::error::need_buffer) co_return UpstreamFailure{error_text(ec), false};
    nghttp2_session_consume(s, st.id, piece.size());
    piece.clear();
    kick();
    if (sr.is_done()) break;
  }
  co_return std::nullopt;
}

// One exchange: the request up, then the response head, then its body, one piece at a time:
// the next piece is read only when the session has taken the previous one.
template <class Up>
asio::awaitable<Sent> Session::exchange(Stream& st, Up& up, const Target& target) {
  Sent out;
  if (auto failed = co_await send_request(st, up, target)) {
    out.kind = Sent::Kind::no_head;
    out.failure = std::move(*failed);
    co_return out;
  }
  if (st.closed) co_return out;
  if (!st.request_sent && st.exchange) st.exchange->on_request_end(nullptr);
  st.request_sent = true;
  // HTTP/2 has no switching of protocols: a 101 is passed over like the other interim answers.
  std::optional<http::response_parser<http::buffer_body>> rp;
  if (auto ec = co_await read_final_head(up, st.upstream.buffer(), rp, st.head.method == "HEAD", false)) {
    out.kind = Sent::Kind::no_head;
    out.failure = {error_text(ec), false};
    co_return out;
  }
  if (st.closed) co_return out;
  bool whole = co_await relay_response(st, up, *rp);
  if (whole && rp->keep_alive() && !st.closed) out.kind = Sent::Kind::keep;
  co_return out;
}

// The response's head and body to the client; false when the upstream failed midway.
template <class Up>
asio::awaitable<bool> Session::relay_response(Stream& st, Up& up, http::response_parser<http::buffer_body>& rp) {
  Exchange* ex = st.exchange.get();
  auto& res = rp.get();
  remove_hop_by_hop(res);
  ResponseHead head{res.result_int(), {}};
  for (const auto& f : res) head.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  if (ex) ex->on_response_head(head);
  st.response_ended = rp.is_done();
  respond(st, head.status >= 100 && head.status <= 999 ? head.status : 502, head.headers, !rp.is_done());
  std::size_t piece = body_piece_size(rp, kChunk);
  std::unique_ptr<char[]> chunk(rp.is_done() ? nullptr : new char[piece]);
  auto& buffer = st.upstream.buffer();
  if (!rp.is_done() && piece > buffer.size() && buffer.capacity() < kChunk) buffer.reserve(kChunk);
  while (!rp.is_done()) {
    while (!st.body_out.empty() && !st.closed) co_await st.wake.wait();
    if (st.closed) co_return false;
    rp.get().body().data = chunk.get();
    rp.get().body().size = piece;
    beast::get_lowest_layer(up).expires_after(kIdle);
    auto [ec, n] = co_await http::async_read_some(up, st.upstream.buffer(), rp, use_tuple);
    if (st.closed) co_return false;  // the client reset the stream: the exchange is cancelled
    if (ec && ec != http::error::need_buffer) {
      std::string text = error_text(ec);
      if (ex) ex->on_response_end(&text);
      nghttp2_submit_rst_stream(s, NGHTTP2_FLAG_NONE, st.id, NGHTTP2_INTERNAL_ERROR);
      kick();
      co_return false;
    }
    std::size_t got = piece - rp.get().body().size;
    if (got && ex) ex->on_response_data(std::string_view(chunk.get(), got));
    st.body_out.append(chunk.get(), got);
    st.response_ended = rp.is_done();
    nghttp2_session_resume_data(s, st.id);
    kick();
  }
  if (ex) ex->on_response_end(nullptr);
  co_return true;
}

// Each stream takes an idle upstream connection to its origin or opens one; a connection
// that ends its exchange cleanly waits for the next stream.
asio::awaitable<void> Session::forward(Stream& st) {
  auto target = parse_absolute_target(st.head.target);
  if (!target) {
    UpstreamFailure failure{"the request target is not an absolute http or https URL", false};
    fail(st, failure);
    co_return;
  }
  for (auto it = idle_upstreams.begin(); it != idle_upstreams.end(); ++it) {
    if (target->has_key(it->key())) {
      st.upstream.adopt(*it);
      idle_upstreams.erase(it);
      break;
    }
  }
  bool bodiless = st.request_ended && st.body_in.empty();
  for (int attempt = 0;; ++attempt) {
    if (auto failed = co_await st.upstream.open(*target, c->server->options().guard_local_targets && !c->info.loopback)) {
      fail(st, *failed);
      co_return;
    }
    bool reused = st.upstream.reused();
    Sent sent;
    if (st.upstream.is_tls()) {
      sent = co_await exchange(st, st.upstream.tls(), *target);
    } else {
      sent = co_await exchange(st, st.upstream.tcp(), *target);
    }
    if (sent.kind == Sent::Kind::keep && !ended && idle_upstreams.size() < kIdleUpstreams) {
      idle_upstreams.emplace_back(c->executor).adopt(st.upstream);
    }
    st.upstream.close();
    if (sent.kind != Sent::Kind::no_head || st.closed) co_return;
    // An idle upstream may have closed meanwhile; a request without a body is sent again once.
    if (reused && attempt == 0 && bodiless) continue;
    fail(st, sent.failure);
    co_return;
  }
}

asio::awaitable<void> Session::run_stream(std::shared_ptr<Stream> st) {
  auto self = shared_from_this();
  // Reset before it was served: nothing is recorded, nothing goes upstream.
  if (st->closed || ended) co_return;
  if (st->authority.empty()) {
    for (const auto& h : st->head.headers) {
      if (h.name == "host") st->authority = h.value;
    }
  }
  st->head.target = (st->scheme.empty() ? "http" : st->scheme) + "://" + st->authority + st->path;
  st->head.version = 20;
  st->head.client = c->info;
  Decision d;
  try {
    d = c->server->handler().on_request(st->head);
  } catch (const std::exception& e) {
    d.answer = Exchange::failure_response({e.what(), false});
  }
  if (d.delay.count() > 0) {
    asio::steady_timer timer(c->executor, d.delay);
    co_await timer.async_wait(use_tuple);
  }
  if (st->closed || ended) {
    // The client reset the stream or left during the delay: the exchange is abandoned.
    static const std::string gone = "the client closed the stream";
    if (d.exchange) d.exchange->on_request_end(&gone);
    co_return;
  }
  if (d.answer) {
    answer(*st, *d.answer);
    co_return;
  }
  st->exchange = std::move(d.exchange);
  co_await forward(*st);
}

asio::awaitable<void> Session::writer() {
  auto self = shared_from_this();
  for (;;) {
    const uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(s, &data);
    if (n < 0) break;
    if (n > 0) {
      c->client.expires_after(kIdle);
      auto [ec, written] = co_await asio::async_write(c->client, asio::buffer(data, static_cast<std::size_t>(n)), use_tuple);
      if (ec) break;
      continue;
    }
    if (ended || (!nghttp2_session_want_read(s) && !nghttp2_session_want_write(s))) break;
    co_await write_wake.wait();
  }
  ended = true;
  c->force_close();
}

} // namespace

asio::awaitable<void> serve_h2c(std::shared_ptr<Connection> c) {
  auto session = std::make_shared<Session>(c);
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, on_stream_close);
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  nghttp2_option_set_no_auto_window_update(option, 1);
  int rv = nghttp2_session_server_new2(&session->s, cbs, session.get(), option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(cbs);
  if (rv != 0) co_return;
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100},
                                       {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20}};
  nghttp2_submit_settings(session->s, NGHTTP2_FLAG_NONE, settings, 2);
  asio::co_spawn(c->executor, session->writer(), asio::detached);

  for (;;) {
    auto data = c->buffer.data();
    ssize_t used = nghttp2_session_mem_recv(session->s, static_cast<const uint8_t*>(data.data()), data.size());
    if (used < 0) break;
    c->buffer.consume(static_cast<std::size_t>(used));
    for (auto& st : session->ready) {
      if (!st->closed) asio::co_spawn(c->executor, session->run_stream(std::move(st)), asio::detached);
    }
    session->ready.clear();
    session->kick();
    if (session->ended || (c->stopping && session->streams.empty())) break;
    co_await ready_to_read(*c);
    c->client.expires_after(kIdle);
    auto [ec, n] = co_await c->client.async_read_some(c->buffer.prepare(kChunk), use_tuple);
    if (ec) break;
    c->buffer.commit(n);
  }
  session->ended = true;
  session->idle_upstreams.clear();
  for (auto& [id, st] : session->streams) {
    st->closed = true;
    st->upstream.abort();
    st->wake.notify();
  }
  session->kick();
}

} // namespace vx::proxy::engine::detail
