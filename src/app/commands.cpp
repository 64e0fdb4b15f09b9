#include "app/commands.hpp"

#include "app/app_state.hpp"
#include "app/args.hpp"
#include "platform/app_paths.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "server/state.hpp"
#include "shell/runtime.hpp"

#include <array>
#include <string_view>

namespace vx::app {
namespace {

struct Command {
  std::string_view name;
  bool task;  // runs on the async runtime and reads its arguments there
  Body body;
};

constexpr std::array<Command, 19> kCommands = {{
    {"send", false, cmd_send},
    {"close_connection", false, cmd_close_connection},
    {"start_server", false, cmd_start_server},
    {"server_status", false, cmd_server_status},
    {"native_sample", true, cmd_native_sample},
    {"reset_sampler", false, cmd_reset_sampler},
    {"secure_status", false, cmd_secure_status},
    {"secure_refresh", true, cmd_secure_refresh},
    {"proxy_configure", true, cmd_proxy_configure},
    {"proxy_regenerate", true, cmd_proxy_regenerate},
    {"proxy_trust", true, cmd_proxy_trust},
    {"proxy_status", false, cmd_proxy_status},
    {"proxy_ca_pem", false, cmd_proxy_ca_pem},
    {"mcp_configure", false, cmd_mcp_configure},
    {"mcp_status", false, cmd_mcp_status},
    {"mcp_reply", false, cmd_mcp_reply},
    {"write_text_file", false, cmd_write_text_file},
    {"executable_path", false, cmd_executable_path},
    {"machine_name", false, cmd_machine_name},
}};

constexpr std::string_view kProxyPrefix = "proxy:";

} // namespace

bool invoke_dispatch(shell::Shell& shell, shell::CommandCall call) {
  for (const auto& command : kCommands) {
    if (command.name != call.name) continue;
    if (command.task) {
      shell.runtime().spawn([&shell, body = command.body, call = std::move(call)] { body(shell, call); });
    } else {
      command.body(shell, call);
    }
    return true;
  }
  return false;
}

std::shared_ptr<AppState> read_state(shell::Shell& shell, ArgReader& args) {
  auto state = find_managed_state(shell);
  if (!state) args.fail("state", "state not managed");
  return state;
}

bool send_to_proxy(AppState& state, const std::string& text) {
  auto value = parse_json(text);
  if (!value) return false;
  if (value->is_object()) {
    auto t = value->find("t");
    if (t != value->end() && t->is_string() && t->get_ref<const std::string&>() == "rules") {
      auto list = value->find("list");
      auto rules = read_net_rules(list == value->end() ? Json() : *list);
      // A list that does not decode leaves the rules in force rather than switching them all off.
      if (!rules) return false;
      state.proxy->rules->replace(std::move(*rules));
    }
  }
  return true;
}

void cmd_send(shell::Shell& shell, const shell::CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto state = read_state(shell, args);
  std::optional<std::string> conn, text;
  if (!state || !(conn = args.text("conn")) || !(text = args.text("text"))) return call.resolver.reject(args.error());
  bool sent = conn->starts_with(kProxyPrefix) ? send_to_proxy(*state, *text)
                                              : server::send_to_connection(*state->server, *conn, *text);
  call.resolver.resolve(Json(sent));
}

void cmd_write_text_file(shell::Shell& shell, const shell::CommandCall& call) {
  ArgReader args(call.name, call.args);
  std::optional<std::string> path, text;
  if (!(path = args.text("path")) || !(text = args.text("text"))) return call.resolver.reject(args.error());
  if (!shell.save_grants().granted(*path)) {
    return call.resolver.reject("refusing to write " + *path + ": only a file chosen in the save dialog can be written");
  }
  if (auto error = platform::write_file_atomic(*path, *text)) return call.resolver.reject(*error);
  call.resolver.resolve(Json(nullptr));
}

void cmd_executable_path(shell::Shell&, const shell::CommandCall& call) {
  call.resolver.resolve(Json(platform::executable_path().value_or("")));
}

void cmd_machine_name(shell::Shell&, const shell::CommandCall& call) { call.resolver.resolve(Json(host_name_or_product())); }

} // namespace vx::app
