#pragma once
// The assistant bridge's part of AppState, its settings file and its status.
#include "util/json.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vx::shell {
class Shell;
}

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

class Listener;  // the running endpoint (endpoint.cpp)

// The sending end of one relayed message's reply channel; called at most once.
using ReplySender = std::function<void(Json message)>;
using PendingTable = std::map<std::uint64_t, ReplySender>;

struct McpState {
  std::mutex listener_lock;
  std::shared_ptr<Listener> listener;

  std::mutex settings_lock;
  McpConfig settings;

  std::mutex status_lock;
  McpStatus status;

  std::mutex pending_lock;
  PendingTable pending;
  // Each relayed message takes fetch_add + 1, so the first id is 1 and none repeats.
  std::atomic<std::uint64_t> next_pending_id{0};
};

McpStatus mcp_status(McpState& state);

// Stores `status`, then emits it as mcp-status.
void set_mcp_status(McpState& state, shell::Shell& shell, McpStatus status);

// Removes entry `id`; an empty sender when there is none. The caller holds pending_lock.
ReplySender take_pending_request(PendingTable& table, std::uint64_t id);

// Hands `message` to the waiting request `id`; an id that is not waiting changes nothing.
void deliver_reply(McpState& state, std::uint64_t id, Json message);

// $APPDATA/<identifier>/mcp.json; nullopt without APPDATA.
std::optional<std::filesystem::path> mcp_config_path();

// The file's text: {"enabled","port","token"} indented by two spaces, no final newline.
std::string mcp_config_text(const McpConfig& config);

// Strict read of the file's text for the stdio bridge: an object with exactly one
// `enabled` (bool), `port` (integer 0..65535) and `token` (string), other members
// ignored, or the array [enabled, port, token]. nullopt when unusable.
std::optional<McpConfig> parse_mcp_config(std::string_view text);

} // namespace vx::mcp
