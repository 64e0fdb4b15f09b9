#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

namespace vx::shell {
class Shell;
}

namespace vx::host {

// Serves the embedded page on 127.0.0.1:`port` (0 = any free port) and carries the
// bridge over a WebSocket at /bridge that needs the random token of this run. Prints
// the page's address (token in the fragment) as the first line on stdout. Every
// message from the page goes to `on_message` on the calling thread. Returns when
// stdin ends or on SIGTERM/SIGINT; false (with why on stderr) when it cannot listen.
bool serve(shell::Shell& shell, std::uint16_t port, const std::function<void(std::string_view)>& on_message);

// Makes a running serve() return, as the end of input does; thread-safe; nothing when none runs.
void stop_serving();

} // namespace vx::host
