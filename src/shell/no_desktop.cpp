#include "shell/desktop.hpp"

namespace vx::shell {

std::string run_desktop_shell() { return "this build has no desktop window yet; vantrix-host runs the core"; }

} // namespace vx::shell
