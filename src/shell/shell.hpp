#pragma once
// What the core sees of the desktop shell: events out, command calls in, the state
// registry, the runtime and the save-dialog grants. Carriers (the GTK window,
// vantrix-host) own one Shell and drain its outgoing queue on their main thread.
#include "shell/out_queue.hpp"
#include "util/json.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace vx::shell {

class Runtime;

// Takes exactly one outcome of a command call; thread-safe; later outcomes are ignored.
class Resolver {
 public:
  using Deliver = std::function<void(bool ok, std::string value_json)>;
  explicit Resolver(Deliver deliver);
  void resolve(const Json& value) const;
  void resolve(const OrderedJson& value) const;
  void resolve_json_text(std::string value_json) const;  // an already-written JSON value
  void reject(std::string_view error_text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  Json args;
  Resolver resolver;
};

enum class RunEvent { exit, exit_requested, window, webview, ready, resumed, main_events_cleared, menu };

class StateRegistry {
 public:
  // Registers `value` under its type unless one is already there (then `value` is released).
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    entries_.try_emplace(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> find() const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::type_index(typeid(T)));
    if (it == entries_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};

// Paths the user picked in the save dialog during this run; only these may be written.
class SaveGrants {
 public:
  void grant(const std::string& path);
  bool granted(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};

class Shell {
 public:
  explicit Shell(Runtime& runtime) : runtime_(runtime) {}
  virtual ~Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Thread-safe, never blocks; events reach the page in the order they were emitted.
  void emit(std::string_view event, const Json& payload);
  void emit_json_text(std::string_view event, std::string_view payload_json);
  void emit_string_event(std::string_view event, std::string_view text);
  // An event text written whole by the caller: begun with append_event_head, then the
  // payload's JSON and a closing '}'.
  void emit_event_text(std::string event_text) { out_.push(std::move(event_text)); }
  static void append_event_head(std::string& out, std::string_view event);

  Runtime& runtime() { return runtime_; }
  StateRegistry& registry() { return registry_; }
  SaveGrants& save_grants() { return save_grants_; }
  OutQueue& out() { return out_; }

  // A resolver whose outcome travels the same queue as the events, as answer `id`.
  Resolver resolver_for(std::uint64_t id);

 private:
  Runtime& runtime_;
  StateRegistry registry_;
  SaveGrants save_grants_;
  OutQueue out_;
};

} // namespace vx::shell
