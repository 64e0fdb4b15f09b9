#pragma once
#include "shell/shell.hpp"

#include <memory>

namespace vx::app {

struct AppState;
class ArgReader;

// The command handler: false when `call.name` is not a command (the shell then
// rejects it with "Command <name> not found").
bool invoke_dispatch(shell::Shell& shell, shell::CommandCall call);

// Reads the hidden `state` argument; nullptr (with the reader's error set) when none is registered.
std::shared_ptr<AppState> read_state(shell::Shell& shell, ArgReader& args);

// Bodies, one per command. Task bodies run on the runtime and read their own arguments.
using Body = void (*)(shell::Shell&, const shell::CommandCall&);
void cmd_send(shell::Shell&, const shell::CommandCall&);
void cmd_close_connection(shell::Shell&, const shell::CommandCall&);
void cmd_start_server(shell::Shell&, const shell::CommandCall&);
void cmd_server_status(shell::Shell&, const shell::CommandCall&);
void cmd_native_sample(shell::Shell&, const shell::CommandCall&);
void cmd_reset_sampler(shell::Shell&, const shell::CommandCall&);
void cmd_secure_status(shell::Shell&, const shell::CommandCall&);
void cmd_secure_refresh(shell::Shell&, const shell::CommandCall&);
void cmd_proxy_configure(shell::Shell&, const shell::CommandCall&);
void cmd_proxy_regenerate(shell::Shell&, const shell::CommandCall&);
void cmd_proxy_trust(shell::Shell&, const shell::CommandCall&);
void cmd_proxy_status(shell::Shell&, const shell::CommandCall&);
void cmd_proxy_ca_pem(shell::Shell&, const shell::CommandCall&);
void cmd_mcp_configure(shell::Shell&, const shell::CommandCall&);
void cmd_mcp_status(shell::Shell&, const shell::CommandCall&);
void cmd_mcp_reply(shell::Shell&, const shell::CommandCall&);
void cmd_write_text_file(shell::Shell&, const shell::CommandCall&);
void cmd_executable_path(shell::Shell&, const shell::CommandCall&);
void cmd_machine_name(shell::Shell&, const shell::CommandCall&);

// The proxy branch of `send`: a text for a "proxy:" connection.
bool send_to_proxy(AppState& state, const std::string& text);

} // namespace vx::app
