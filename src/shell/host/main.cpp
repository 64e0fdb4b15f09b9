// vantrix-host: the real core behind the page's bridge, for tests and tools.
//   --stdio: JSON lines on stdin/stdout
//     in:  {"id":N,"cmd":"<command>","args":{...}}
//     out: {"id":N,"ok":true,"value":...} | {"id":N,"ok":false,"error":"..."} | {"event":"...","payload":...}
//   --serve: the embedded page on 127.0.0.1 and the same messages over a WebSocket (see serve.hpp)
//   --update-endpoint URL: the update manifest's address instead of the build's
//   --install-path PATH: the file an installed update is written to
//   shell:restart ends the host through the exit path with status 75, for a test to start it again.
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "platform/platform.hpp"
#include "shell/host/serve.hpp"
#include "shell/message.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"
#include "shell/updater.hpp"
#include "shell/version.hpp"

#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace vx;

constexpr size_t kMaxLine = 256u << 20;
constexpr int kRestartStatus = 75;

struct HostOptions {
  std::optional<std::string> save_path;
  shell::Updater* updater = nullptr;
  bool restart = false;  // shell:restart was called: end through the exit path
};

// Writes every queued message as one line; the only writer of stdout.
class StdoutPump {
 public:
  explicit StdoutPump(shell::OutQueue& out) : out_(out) {
    out_.set_wake([this] {
      std::lock_guard lock(mutex_);
      pending_ = true;
      cv_.notify_one();
    });
    thread_ = std::thread([this] { run(); });
  }
  // Writes what is queued now and stops.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      cv_.notify_one();
    }
    thread_.join();
    flush();
  }

 private:
  void run() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return pending_ || stop_; });
        cv_.wait_for(lock, shell::kDeliveryWindow, [this] { return stop_; });
        pending_ = false;
        if (stop_) return;
      }
      flush();
    }
  }
  void flush() {
    std::vector<std::string> batch;
    std::string lines;
    while (out_.drain(batch, shell::kDeliveryBytes)) {
      // One write for the batch, not one per stdio buffer; sized once, so that a big
      // message is copied once and not regrown.
      std::size_t size = 0;
      for (const auto& m : batch) size += m.size() + 1;
      lines.reserve(size);
      for (auto& m : batch) {
        lines += m;
        lines += '\n';
        std::string().swap(m);
      }
      batch.clear();
      std::fwrite(lines.data(), 1, lines.size(), stdout);
      std::fflush(stdout);
      std::string().swap(lines);
    }
  }

  shell::OutQueue& out_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// The shell's own operations, which never reach the command table.
void shell_operation(shell::Shell& sh, const std::string& op, const Json& args, const shell::Resolver& resolver,
                     HostOptions& options) {
  if (op == "shell:app_version") return resolver.resolve(Json(shell::kAppVersion));
  if (op == "shell:save_dialog") {
    if (!options.save_path) return resolver.resolve(Json(nullptr));
    sh.save_grants().grant(*options.save_path);
    return resolver.resolve(Json(*options.save_path));
  }
  if (op == "shell:update_check") return options.updater->check(args, resolver);
  if (op == "shell:update_install") return options.updater->install(resolver);
  if (op == "shell:restart") {
    options.restart = true;
    resolver.resolve(Json(nullptr));
    host::stop_serving();  // does nothing in stdio mode, whose loop ends after this line
    return;
  }
  if (op == "shell:set_theme" || op == "shell:set_icon") return resolver.resolve(Json(nullptr));
  if (op == "shell:emit") {
    // vantrix-host only: an event through the core's own queue, for tests of the carriers.
    auto event = args.is_object() ? args.find("event") : args.end();
    if (event == args.end() || !event->is_string()) return resolver.reject("shell:emit needs a string `event`");
    sh.emit(event->get<std::string>(), args.value("payload", Json(nullptr)));
    return resolver.resolve(Json(nullptr));
  }
  resolver.reject(op + " is not available in vantrix-host");
}

// One message from the page: a shell operation or a command.
void handle_message(shell::Shell& sh, std::string_view text, HostOptions& options) {
  auto call = shell::parse_page_call(text);
  if (!call) {
    std::fputs("vantrix-host: not a command line, ignored\n", stderr);
    return;
  }
  auto resolver = sh.resolver_for(call->id);
  if (call->cmd.starts_with("shell:")) return shell_operation(sh, call->cmd, call->args, resolver, options);
  if (!app::invoke_dispatch(sh, shell::CommandCall{call->cmd, std::move(call->args), resolver})) {
    resolver.reject("Command " + call->cmd + " not found");
  }
}

int usage() {
  std::fputs("usage: vantrix-host --stdio [--save-path PATH] [--update-endpoint URL] [--install-path PATH]\n"
             "       vantrix-host --serve [--port N] [--save-path PATH] [--update-endpoint URL] [--install-path PATH]\n",
             stderr);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  platform::set_up_heap();
  bool stdio = false, serve = false;
  long port = 0;
  HostOptions options;
  auto update_settings = shell::build_updater_settings();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--stdio") stdio = true;
    else if (a == "--serve") serve = true;
    else if (a == "--save-path" && i + 1 < argc) options.save_path = argv[++i];
    else if (a == "--update-endpoint" && i + 1 < argc) update_settings.endpoint = argv[++i];
    else if (a == "--install-path" && i + 1 < argc) update_settings.install_path = argv[++i];
    else if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      if (*end || port < 0 || port > 65535) return usage();
    } else return usage();
  }
  if (stdio == serve) return usage();

  shell::Runtime runtime;
  shell::Shell sh(runtime);
  shell::Updater updater(sh, std::move(update_settings));
  options.updater = &updater;
  if (serve) {
    app::app_setup_hook(sh);
    bool served = host::serve(sh, static_cast<std::uint16_t>(port),
                              [&](std::string_view text) { handle_message(sh, text, options); });
    if (served) app::on_run_event(sh, shell::RunEvent::exit);
    std::fflush(stdout);
    _exit(!served ? 1 : options.restart ? kRestartStatus : 0);
  }

  StdoutPump pump(sh.out());
  app::app_setup_hook(sh);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.size() > kMaxLine) {
      std::fputs("vantrix-host: line too long, ignored\n", stderr);
      continue;
    }
    handle_message(sh, line, options);
    if (options.restart) break;
  }

  app::on_run_event(sh, shell::RunEvent::exit);
  pump.finish();
  // Tasks end with the process, as when the window closes.
  _exit(options.restart ? kRestartStatus : 0);
}
