#pragma once
#include <optional>
#include <string>

namespace vx::shell {

// Builds the desktop window around the core and runs its event loop: the setup step
// before the first command, the command handler for every call, the exit callback
// when the window closes. Returns only when the shell cannot be built, with why.
std::string run_desktop_shell();

} // namespace vx::shell
