#pragma once
// The fixed record the desktop shell is built from: the product, its one window and the
// embedded page. Built once at start-up, on a thread of its own with a large stack.
#include <cstdint>
#include <string>
#include <variant>

namespace vx::shell {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Vantrix";
  std::string page = "index.html";
  int width = 1280, height = 820;
  int min_width = 960, min_height = 560;
  std::uint8_t red = 20, green = 23, blue = 28;  // #14171c, shown before the page paints
};

struct AppConfig {
  std::string product = "Vantrix";
  std::string version;
  std::string identifier;
  WindowConfig window;
};

// The configuration, or why it cannot be built (the embedded page lacks or cannot
// decode its entry document).
std::variant<AppConfig, std::string> build_app_config();

// build_app_config on a thread with an 8 MiB stack, joined at once. Ends the process
// with status 101 and a one-line message when the thread cannot start or the build fails.
AppConfig build_app_config_on_own_thread();

} // namespace vx::shell
