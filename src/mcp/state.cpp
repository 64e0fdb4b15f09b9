#include "mcp/state.hpp"

#include "platform/app_paths.hpp"
#include "shell/shell.hpp"

namespace vx::mcp {

OrderedJson to_json(const McpStatus& s) {
  OrderedJson j;
  j["running"] = s.running;
  j["error"] = s.error;
  return j;
}

McpStatus mcp_status(McpState& state) {
  std::lock_guard lock(state.status_lock);
  return state.status;
}

void set_mcp_status(McpState& state, shell::Shell& shell, McpStatus status) {
  {
    std::lock_guard lock(state.status_lock);
    state.status = status;
  }
  shell.emit_json_text("mcp-status", to_compact(to_json(status)));
}

ReplySender take_pending_request(PendingTable& table, std::uint64_t id) {
  auto it = table.find(id);
  if (it == table.end()) return {};
  ReplySender send = std::move(it->second);
  table.erase(it);
  return send;
}

void deliver_reply(McpState& state, std::uint64_t id, Json message) {
  std::lock_guard lock(state.pending_lock);
  if (ReplySender send = take_pending_request(state.pending, id)) send(std::move(message));
}

std::optional<std::filesystem::path> mcp_config_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "mcp.json";
}

std::string mcp_config_text(const McpConfig& config) {
  OrderedJson j;
  j["enabled"] = config.enabled;
  j["port"] = config.port;
  j["token"] = config.token;
  return to_settings_text(j);
}

namespace {

// 9798.0 is not an integer, so it does not count as a port.
std::optional<std::uint16_t> port_value(const Json& port) {
  if (port.is_number_unsigned()) {
    auto v = port.get<std::uint64_t>();
    if (v <= 65535) return static_cast<std::uint16_t>(v);
  } else if (port.is_number_integer()) {
    auto v = port.get<std::int64_t>();
    if (v >= 0 && v <= 65535) return static_cast<std::uint16_t>(v);
  }
  return std::nullopt;
}

std::optional<McpConfig> from_values(const Json& enabled, const Json& port, const Json& token) {
  auto p = port_value(port);
  if (!enabled.is_boolean() || !p || !token.is_string()) return std::nullopt;
  return McpConfig{enabled.get<bool>(), *p, token.get<std::string>()};
}

} // namespace

std::optional<McpConfig> parse_mcp_config(std::string_view text) {
  auto value = parse_json(text, Duplicates::reject);
  if (!value) return std::nullopt;
  if (value->is_array()) {
    if (value->size() != 3) return std::nullopt;
    return from_values((*value)[0], (*value)[1], (*value)[2]);
  }
  if (!value->is_object()) return std::nullopt;
  auto e = value->find("enabled"), p = value->find("port"), t = value->find("token");
  if (e == value->end() || p == value->end() || t == value->end()) return std::nullopt;
  return from_values(*e, *p, *t);
}

} // namespace vx::mcp
