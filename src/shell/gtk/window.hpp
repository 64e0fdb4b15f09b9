#pragma once
// The desktop window: one GTK window holding one web view that shows the embedded page.
#include "shell/app_config.hpp"
#include "shell/shell.hpp"
#include "shell/updater.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <set>
#include <string>

namespace vx::gtk {

inline constexpr const char* kScheme = "vantrix";
inline constexpr const char* kAppOrigin = "vantrix://app";
inline constexpr const char* kDevOrigin = "http://127.0.0.1:1420";

struct Desktop {
  Desktop(shell::Shell& s, shell::AppConfig c, shell::Updater& u) : shell(s), config(std::move(c)), updater(u) {}
  shell::Shell& shell;
  const shell::AppConfig config;
  shell::Updater& updater;  // replaces the program file; a restart then starts that file
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::set<std::string> allowed_origins;  // the page's origin(s); everything else is refused
  std::string start_url;
  std::string nonce;  // known only to the top frame's carrier script
  bool trace = false;
  bool delivering = false;  // a batch is on its way into the page
  bool restart = false;
};

// Creates the window and its web view (not yet loaded); false with why when it cannot.
bool create_window(Desktop& d, std::string& error);
void load_page(Desktop& d);

// A page message that passed the origin and frame checks (bridge.cpp).
void handle_page_message(Desktop& d, std::string_view text);
// The shell's own operations (operations.cpp).
void shell_operation(Desktop& d, const std::string& op, const Json& args, const shell::Resolver& resolver);
// Replaces the window icon with PNG bytes; false when they are not an image.
bool set_window_icon(Desktop& d, std::string_view png);

} // namespace vx::gtk
