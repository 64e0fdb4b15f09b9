#include "app/app_state.hpp"
#include "app/args.hpp"
#include "app/commands.hpp"
#include "mcp/endpoint.hpp"
#include "mcp/state.hpp"

namespace vx::app {

void cmd_mcp_configure(shell::Shell& shell, const shell::CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto state = read_state(shell, args);
  std::optional<bool> enabled;
  std::optional<std::uint16_t> port;
  std::optional<std::string> token;
  if (!state || !(enabled = args.boolean("enabled")) || !(port = args.u16("port")) || !(token = args.text("token"))) {
    return call.resolver.reject(args.error());
  }
  auto status = mcp::configure_mcp(state->mcp, shell, mcp::McpConfig{*enabled, *port, std::move(*token)});
  call.resolver.resolve(mcp::to_json(status));
}

void cmd_mcp_status(shell::Shell& shell, const shell::CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto state = read_state(shell, args);
  if (!state) return call.resolver.reject(args.error());
  call.resolver.resolve(mcp::to_json(mcp::mcp_status(*state->mcp)));
}

void cmd_mcp_reply(shell::Shell& shell, const shell::CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto state = read_state(shell, args);
  std::optional<std::uint64_t> id;
  std::optional<Json> message;
  if (!state || !(id = args.u64("id")) || !(message = args.any("message"))) return call.resolver.reject(args.error());
  mcp::deliver_reply(*state->mcp, *id, std::move(*message));
  call.resolver.resolve(Json(nullptr));
}

} // namespace vx::app
