// vantrix-host: the real core behind a JSON-lines bridge on stdin/stdout, for tests and tools.
//   in:  {"id":N,"cmd":"<command>","args":{...}}
//   out: {"id":N,"ok":true,"value":...} | {"id":N,"ok":false,"error":"..."} | {"event":"...","payload":...}
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"
#include "shell/version.hpp"

#include <condition_variable>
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
        pending_ = false;
        if (stop_) return;
      }
      flush();
    }
  }
  void flush() {
    std::vector<std::string> batch;
    while (out_.drain(batch)) {
      for (auto& m : batch) {
        m += '\n';
        std::fwrite(m.data(), 1, m.size(), stdout);
      }
      batch.clear();
      std::fflush(stdout);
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
void shell_operation(shell::Shell& sh, const std::string& op, const shell::Resolver& resolver,
                     const std::optional<std::string>& save_path) {
  if (op == "shell:app_version") return resolver.resolve(Json(shell::kAppVersion));
  if (op == "shell:save_dialog") {
    if (!save_path) return resolver.resolve(Json(nullptr));
    sh.save_grants().grant(*save_path);
    return resolver.resolve(Json(*save_path));
  }
  if (op == "shell:set_theme" || op == "shell:set_icon") return resolver.resolve(Json(nullptr));
  resolver.reject(op + " is not available in vantrix-host");
}

int usage() {
  std::fputs("usage: vantrix-host --stdio [--save-path PATH]\n", stderr);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  bool stdio = false;
  std::optional<std::string> save_path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--stdio") stdio = true;
    else if (a == "--save-path" && i + 1 < argc) save_path = argv[++i];
    else return usage();
  }
  if (!stdio) return usage();

  shell::Runtime runtime;
  shell::Shell sh(runtime);
  StdoutPump pump(sh.out());
  app::app_setup_hook(sh);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.size() > kMaxLine) {
      std::fputs("vantrix-host: line too long, ignored\n", stderr);
      continue;
    }
    auto msg = parse_json(line);
    if (!msg || !msg->is_object() || !(*msg)["id"].is_number_unsigned() || !(*msg)["cmd"].is_string()) {
      std::fputs("vantrix-host: not a command line, ignored\n", stderr);
      continue;
    }
    auto id = (*msg)["id"].get<std::uint64_t>();
    auto cmd = (*msg)["cmd"].get<std::string>();
    Json args = msg->contains("args") ? (*msg)["args"] : Json::object();
    auto resolver = sh.resolver_for(id);
    if (cmd.starts_with("shell:")) {
      shell_operation(sh, cmd, resolver, save_path);
      continue;
    }
    if (!app::invoke_dispatch(sh, shell::CommandCall{cmd, std::move(args), resolver})) {
      resolver.reject("Command " + cmd + " not found");
    }
  }

  app::on_run_event(sh, shell::RunEvent::exit);
  pump.finish();
  // Tasks end with the process, as when the window closes.
  _exit(0);
}
