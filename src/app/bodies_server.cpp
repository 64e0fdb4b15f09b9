#include "app/app_state.hpp"
#include "app/args.hpp"
#include "app/commands.hpp"
#include "server/state.hpp"

namespace vx::app {

void cmd_close_connection(shell::Shell& shell, const shell::CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto state = read_state(shell, args);
  std::optional<std::string> conn;
  if (!state || !(conn = args.text("conn"))) return call.resolver.reject(args.error());
  server::close_connection(*state->server, *conn);
  call.resolver.resolve(Json(nullptr));
}

void cmd_start_server(shell::Shell& shell, const shell::CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto state = read_state(shell, args);
  std::optional<std::uint16_t> port;
  if (!state || !(port = args.u16("port"))) return call.resolver.reject(args.error());
  call.resolver.resolve(server::to_json(server::start_server(state->server, shell, *port)));
}

void cmd_server_status(shell::Shell& shell, const shell::CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto state = read_state(shell, args);
  if (!state) return call.resolver.reject(args.error());
  call.resolver.resolve(server::to_json(server::server_status(*state->server)));
}

} // namespace vx::app
