// The desktop shell on GTK 3 and WebKitGTK: the program's one window around the core.
#include "shell/desktop.hpp"

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "platform/platform.hpp"
#include "shell/gtk/window.hpp"
#include "shell/message.hpp"
#include "shell/runtime.hpp"

#include <glib-unix.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace vx::gtk {

void handle_page_message(Desktop& d, std::string_view text) {
  auto call = shell::parse_page_call(text);
  if (!call) return;
  if (d.trace) std::fprintf(stderr, "vantrix: bridge call %s\n", call->cmd.c_str());
  auto resolver = d.shell.resolver_for(call->id);
  if (call->cmd.starts_with("shell:")) return shell_operation(d, call->cmd, call->args, resolver);
  if (!app::invoke_dispatch(d.shell, shell::CommandCall{call->cmd, std::move(call->args), resolver})) {
    resolver.reject("Command " + call->cmd + " not found");
  }
}

namespace {

// The command line this process was started with, to start it again.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

// Starts the program file, which an installed update may have replaced since this image
// was loaded (the running image stays the old one).
[[noreturn]] void restart_program(const std::string& program) {
  auto args = own_arguments();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  std::perror("vantrix: restart failed");
  _exit(1);
}

} // namespace
} // namespace vx::gtk

namespace vx::shell {

std::string run_desktop_shell() {
  AppConfig config = build_app_config_on_own_thread();
  g_set_prgname("vantrix");
  if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";
  // Alive until the process ends: tasks on the runtime may still hold them at exit.
  auto* runtime = new Runtime();
  auto* sh = new Shell(*runtime);
  // The program file as it was at start, before an update could be put in its place.
  UpdaterSettings update_settings = build_updater_settings();
  update_settings.install_path = platform::executable_path().value_or("");
  auto* updater = new Updater(*sh, update_settings);
  auto* desktop = new gtk::Desktop(*sh, std::move(config), *updater);
  std::string error;
  if (!gtk::create_window(*desktop, error)) return error;
  g_signal_connect(desktop->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // A session ending the program closes the window, as the user would.
  auto close = [](gpointer w) -> gboolean {
    gtk_window_close(GTK_WINDOW(w));
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, close, desktop->window);
  g_unix_signal_add(SIGINT, close, desktop->window);

  app::app_setup_hook(*sh);
  gtk::load_page(*desktop);
  gtk_main();

  sh->out().set_wake(nullptr);
  app::on_run_event(*sh, RunEvent::exit);
  std::fflush(stdout);
  std::fflush(stderr);
  if (desktop->restart) {
    gtk::restart_program(update_settings.install_path.empty() ? "/proc/self/exe" : update_settings.install_path);
  }
  _exit(0);
}

} // namespace vx::shell
