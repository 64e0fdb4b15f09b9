#include "sampler/adb.hpp"

#include "platform/platform.hpp"
#include "util/utf8.hpp"

#include <filesystem>
#include <string_view>

namespace vx::sampler {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char kPathSeparator = ';';
#else
constexpr char kPathSeparator = ':';
#endif

// No more than any of adb's answers we read can sensibly hold.
constexpr std::size_t kMaxAdbOutput = 4u << 20;

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::vector<fs::path> sdk_candidates() {
  std::vector<fs::path> list;
  if (auto v = platform::env("ANDROID_HOME")) list.push_back(fs::path(*v) / "platform-tools" / "adb.exe");
  if (auto v = platform::env("ANDROID_SDK_ROOT")) list.push_back(fs::path(*v) / "platform-tools" / "adb.exe");
  if (auto v = platform::env("LOCALAPPDATA")) {
    list.push_back(fs::path(*v) / "Android" / "Sdk" / "platform-tools" / "adb.exe");
  }
  auto home = platform::env("HOME");
  if (!home) home = platform::env("USERPROFILE");
  if (home) {
    for (const char* sub : {"Library/Android/sdk/platform-tools", "Android/Sdk/platform-tools",
                            "AppData/Local/Android/Sdk/platform-tools"}) {
      list.push_back(fs::path(*home) / sub / "adb.exe");
    }
  }
  list.emplace_back("/opt/homebrew/bin/adb");
  list.emplace_back("/usr/local/bin/adb");
  return list;
}

} // namespace

std::optional<std::string> find_adb() {
  for (const auto& candidate : sdk_candidates()) {
    if (is_file(candidate)) return candidate.string();
  }
  auto path = platform::env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  for (;;) {
    auto end = rest.find(kPathSeparator);
    fs::path dir(rest.substr(0, end));
    // A relative entry would run whatever adb.exe the working directory holds.
    if (dir.is_absolute() && is_file(dir / "adb.exe")) return (dir / "adb.exe").string();
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

std::optional<std::string> adb_path(SamplerState& state) {
  std::lock_guard lock(state.adb_lock);
  if (!state.adb_searched) {
    state.adb_path = find_adb();
    state.adb_searched = true;
  }
  return state.adb_path;
}

AdbRun run_adb(const std::string& path, const std::vector<std::string>& args) {
  platform::RunOptions options;
  options.timeout = kAdbTimeout;
  options.max_output = kMaxAdbOutput;
  auto outcome = platform::run_process(path, args, options);
  AdbRun run;
  if (!outcome.ok()) return run;
  if (outcome.result->timed_out) {
    run.status = AdbRun::Status::timed_out;
    return run;
  }
  if (!is_valid_utf8(outcome.result->out)) return run;
  run.status = AdbRun::Status::ok;
  run.out = std::move(outcome.result->out);
  return run;
}

} // namespace vx::sampler
