#pragma once
// Finding and running the Android platform tools' adb.
#include "sampler/state.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vx::sampler {

// A device that stops answering must not hold a worker of the blocking pool for ever.
inline constexpr std::chrono::seconds kAdbTimeout{10};

// The search itself: SDK locations from the environment, two fixed paths, then PATH.
std::optional<std::string> find_adb();

// The search result, found or not, kept for the life of the process.
std::optional<std::string> adb_path(SamplerState& state);

struct AdbRun {
  enum class Status { ok, failed, timed_out };
  Status status = Status::failed;
  std::string out; // UTF-8 standard output when ok
};

// Runs adb and waits for it, at most kAdbTimeout. `failed`: it could not start or printed
// something that is not UTF-8. The exit code is not looked at.
AdbRun run_adb(const std::string& path, const std::vector<std::string>& args);

} // namespace vx::sampler
