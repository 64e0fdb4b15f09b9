// vantrix-host: the real core behind the page's bridge, for tests and tools.
//   --stdio: JSON lines on stdin/stdout
//     in:  {"id":N,"cmd":"<command>","args":{...}}
//     out: {"id":N,"ok":true,"value":...} | {"id":N,"ok":false,"error":"..."} | {"event":"...","payload":...}
//   --serve: the embedded page on 127.0.0.1 and the same messages over a WebSocket (see serve.hpp)
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "shell/host/serve.hpp"
#include "shell/message.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"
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
    while (out_.drain(batch)) {
      // One write for the batch, not one per stdio buffer.
      for (auto& m : batch) {
        lines += m;
        lines += '\n';
        std::string().swap(m);
      }
      batch.clear();
      std::fwrite(lines.data(), 1, lines.size(), stdout);
      std::fflush(stdout);
      lines.clear();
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
                     const std::optional<std::string>& save_path) {
  if (op == "shell:app_version") return resolver.resolve(Json(shell::kAppVersion));
  if (op == "shell:save_dialog") {
    if (!save_path) return resolver.resolve(Json(nullptr));
    sh.save_grants().grant(*save_path);
    return resolver.resolve(Json(*save_path));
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
void handle_message(shell::Shell& sh, std::string_view text, const std::optional<std::string>& save_path) {
  auto call = shell::parse_page_call(text);
  if (!call) {
    std::fputs("vantrix-host: not a command line, ignored\n", stderr);
    return;
  }
  auto resolver = sh.resolver_for(call->id);
  if (call->cmd.starts_with("shell:")) return shell_operation(sh, call->cmd, call->args, resolver, save_path);
  if (!app::invoke_dispatch(sh, shell::CommandCall{call->cmd, std::move(call->args), resolver})) {
    resolver.reject("Command " + call->cmd + " not found");
  }
}

int usage() {
  std::fputs("usage: vantrix-host --stdio [--save-path PATH]\n"
             "       vantrix-host --serve [--port N] [--save-path PATH]\n", stderr);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  bool stdio = false, serve = false;
  long port = 0;
  std::optional<std::string> save_path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--stdio") stdio = true;
    else if (a == "--serve") serve = true;
    else if (a == "--save-path" && i + 1 < argc) save_path = argv[++i];
    else if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      if (*end || port < 0 || port > 65535) return usage();
    } else return usage();
  }
  if (stdio == serve) return usage();

  shell::Runtime runtime;
  shell::Shell sh(runtime);
  if (serve) {
    app::app_setup_hook(sh);
    bool served = host::serve(sh, static_cast<std::uint16_t>(port),
                              [&](std::string_view text) { handle_message(sh, text, save_path); });
    if (served) app::on_run_event(sh, shell::RunEvent::exit);
    std::fflush(stdout);
    _exit(served ? 0 : 1);
  }

  StdoutPump pump(sh.out());
  app::app_setup_hook(sh);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.size() > kMaxLine) {
      std::fputs("vantrix-host: line too long, ignored\n", stderr);
      continue;
    }
    handle_message(sh, line, save_path);
  }

  app::on_run_event(sh, shell::RunEvent::exit);
  pump.finish();
  // Tasks end with the process, as when the window closes.
  _exit(0);
}
