#pragma once
// The assistant bridge's part of AppState.
#include "util/json.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vx::mcp {

struct McpConfig {
  bool enabled = false;
  std::uint16_t port = 0;
  std::string token;
};

struct McpStatus {
  bool running = false;
  std::string error;
};

// {"running","error"} in this order.
OrderedJson to_json(const McpStatus& status);

class Listener;  // the running endpoint

// The reply channel of one relayed request; called at most once, with the page's message.
using ReplySender = std::function<void(Json message)>;

struct McpState {
  std::mutex listener_lock;
  std::shared_ptr<Listener> listener;

  std::mutex settings_lock;
  McpConfig settings;

  std::mutex status_lock;
  McpStatus status;

  std::mutex pending_lock;
  std::map<std::uint64_t, ReplySender> pending;
  std::uint64_t next_pending_id = 0;
};

McpStatus mcp_status(McpState& state);

// Hands `message` to the waiting request `id`; an id that is not waiting changes nothing.
void deliver_reply(McpState& state, std::uint64_t id, Json message);

} // namespace vx::mcp
