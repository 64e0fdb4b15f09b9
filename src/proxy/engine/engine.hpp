#pragma once
// The intercepting-proxy engine: a listener, HTTP/1.1 and h2c serving, an upstream client.
// It knows nothing of records or rules; the program sees traffic only through Handler and
// Exchange. Asio and Beast stay inside the engine's .cpp files.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::shell {
class Runtime;
}

namespace vx::proxy::engine {

class LeafIssuer;

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;  // in arrival order, names as sent

struct ClientInfo {
  std::string address;  // dotted IPv4, or the IPv6 text form
  std::uint16_t port = 0;
  bool loopback = false;
};

struct RequestHead {
  std::string method;
  std::string target;  // as the client sent it (absolute form for proxy requests)
  unsigned version = 11;  // 10 or 11; 20 for a stream of an h2c connection
  Headers headers;
  ClientInfo client;
};

struct ResponseHead {
  unsigned status = 200;
  Headers headers;
};

struct LocalResponse {
  unsigned status = 200;
  Headers headers;
  std::string body;
};

struct UpstreamFailure {
  std::string error;
  bool forbidden = false;  // refused by the LAN guard rather than failed
};

// One exchange as the program observes it. Calls come one at a time, in order. A client that
// goes away mid-response gets no on_response_end: the Exchange is destroyed unfinished. One
// that goes away during a Decision's delay gets on_request_end with an error, and nothing
// is answered or forwarded.
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual void on_request_data(std::string_view) {}
  virtual void on_request_end(const std::string* /*error*/) {}
  // May change the head before it reaches the client.
  virtual void on_response_head(ResponseHead&) {}
  virtual void on_response_data(std::string_view) {}
  virtual void on_response_end(const std::string* /*error*/) {}
  // No response head came; the answer goes to the client instead.
  virtual LocalResponse on_upstream_failure(const UpstreamFailure& failure) { return failure_response(failure); }

  // 502 (403 when forbidden), text/plain, "Vantrix proxy: <error>".
  static LocalResponse failure_response(const UpstreamFailure& failure);
};

// One WebSocket message as relayed; fragmented messages arrive whole.
struct WsMessage {
  enum class Kind { text, binary, ping, pong, close } kind = Kind::text;
  std::string_view data;  // the payload; for close, the reason
  bool from_client = true;
};

struct Decision {
  std::chrono::milliseconds delay{0};   // waited before answering or forwarding
  std::optional<LocalResponse> answer;  // set: answered here, nothing goes upstream
  std::unique_ptr<Exchange> exchange;   // observes the exchange (forwarded or answered); may be null
};

class Handler {
 public:
  virtual ~Handler() = default;
  // Called for every request before anything goes upstream; must not block.
  virtual Decision on_request(const RequestHead& head) = 0;
  // Whether a TLS tunnel whose ClientHello names `sni` (none: no server name) is decrypted
  // and its requests served; otherwise its bytes are relayed unread. Must not block.
  virtual bool intercept_decision(const std::optional<std::string>& /*sni*/) { return false; }
  // Each relayed WebSocket message, before it is passed on; in order within a direction, the
  // two directions concurrently. `uri` is the server's, with a ws or wss scheme.
  virtual void on_ws_message(const ClientInfo& /*client*/, const std::string& /*uri*/, const WsMessage& /*msg*/) {}
  // Asked before a client's next request or request body piece is read: while false, the
  // engine reads on only after on_ready_to_read's `resume` has run (once, from any thread).
  virtual bool ready_to_read() { return true; }
  virtual void on_ready_to_read(std::function<void()> resume) { resume(); }
  // Signs the leaves of decrypted tunnels; null when none can be signed.
  virtual std::shared_ptr<LeafIssuer> leaf_issuer() { return nullptr; }
};

struct ServerOptions {
  // Clients that are not on loopback may not reach loopback, link-local or unspecified
  // addresses through the proxy (they would reach this machine's private services).
  bool guard_local_targets = false;
  // How long a stopping server lets exchanges in flight finish before closing them.
  std::chrono::milliseconds drain{5000};
};

// A bound, listening socket not yet served.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual std::uint16_t bound_port() const = 0;
};

struct BindOutcome {
  std::unique_ptr<Listener> listener;
  std::string error;  // the OS error text when listener is null
};

// Binds one IPv4 TCP listener on 127.0.0.1, or on 0.0.0.0 with all_interfaces.
BindOutcome bind_listener(shell::Runtime& runtime, bool all_interfaces, std::uint16_t port);

class Server {
 public:
  virtual ~Server() = default;
  // Closes the listener before returning, then lets exchanges in flight finish within the
  // drain time and closes every connection. Idempotent; never waits for the connections.
  virtual void shutdown() = 0;
};

std::shared_ptr<Server> start_server(shell::Runtime& runtime, std::unique_ptr<Listener> listener,
                                     std::shared_ptr<Handler> handler, ServerOptions options);

// True when a client on this address may not reach `target` (the LAN guard's rule).
bool is_local_target(std::string_view target_address);

} // namespace vx::proxy::engine
