#pragma once
// The proxy's part of AppState and the records it shares with the traffic handlers.
#include "util/json.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vx::proxy {

struct ProxyConfig {
  bool enabled = false;
  std::uint16_t port = 0;
  bool lan = false;
  std::string ssl;
  std::vector<std::string> hosts;
  bool system = false;
};

struct ProxyStatus {
  bool running = false;
  std::uint16_t port = 0;
  std::string error;
  std::vector<std::string> addresses;
  std::string ca_path;
  std::string ca_name;
  std::string ca_expires;
  bool system = false;
};

// {"running","port","error","addresses","caPath","caName","caExpires","system"} in this order.
OrderedJson to_json(const ProxyStatus& status);

// One traffic rule in its wire form; absent fields stay empty optionals.
struct NetRule {
  std::optional<bool> enabled;
  std::optional<std::string> method;
  std::optional<std::string> url;
  std::string action;
  std::optional<std::uint16_t> status;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<std::uint64_t> delay_ms;
  std::optional<std::string> error;
};

struct InterceptSettings {
  std::string ssl;
  std::vector<std::string> hosts;
};

struct SharedInterceptSettings {
  mutable std::shared_mutex lock;
  InterceptSettings value;
};

// Replaced whole; readers hold a snapshot, so a request sees the old list or the new one.
class ProxyRuleList {
 public:
  using List = std::vector<NetRule>;
  std::shared_ptr<const List> snapshot() const {
    std::shared_lock lock(lock_);
    return list_;
  }
  void replace(List list) {
    auto fresh = std::make_shared<const List>(std::move(list));
    std::unique_lock lock(lock_);
    list_ = std::move(fresh);
  }

 private:
  mutable std::shared_mutex lock_;
  std::shared_ptr<const List> list_ = std::make_shared<const List>();
};

// What the proxy keeps of a started server; shutdown() sends its one-shot stop signal.
class RunningServer {
 public:
  virtual ~RunningServer() = default;
  virtual void shutdown() = 0;
  std::uint16_t port = 0;
  bool lan = false;
};

struct ProxyState {
  std::shared_ptr<SharedInterceptSettings> settings = std::make_shared<SharedInterceptSettings>();
  std::shared_ptr<ProxyRuleList> rules = std::make_shared<ProxyRuleList>();

  // Held for a whole configure or regenerate job: jobs run one at a time.
  std::mutex job_lock;

  std::mutex server_lock;
  std::unique_ptr<RunningServer> server;

  mutable std::mutex status_lock;
  ProxyStatus last_status;

  std::mutex system_proxy_lock;
  bool system_proxy_set = false;
  // Set by the exit callback: from then on nothing may switch the user proxy on.
  bool shutting_down = false;

  ProxyStatus status_copy() const {
    std::lock_guard lock(status_lock);
    return last_status;
  }
};

// Takes the running server out of its slot and signals it to stop; does not wait.
void stop_proxy_server(ProxyState& state);

// The guarded user-proxy switch: on runs the on switch and stores its result; off runs
// the off switch only when this program switched it on. Answers true only for a
// successful on switch. After mark_shutting_down, on does nothing and answers false.
bool set_system_proxy_state(ProxyState& state, bool on, std::uint16_t port);
void mark_shutting_down(ProxyState& state);

// Runs the `reg` commands; true only when every command of an on switch succeeded.
bool set_windows_system_proxy(bool on, std::uint16_t port);

// Adds the root certificate to the current user's trusted roots with `certutil`.
struct TrustOutcome {
  bool ok = false;
  std::string text;  // certutil's trimmed output, or the error text (never empty)
};
TrustOutcome proxy_trust_blocking();

} // namespace vx::proxy
