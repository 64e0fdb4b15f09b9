#pragma once
// The Android sampler's part of AppState.
#include "util/json.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vx::sampler {

using Clock = std::chrono::steady_clock;

struct Sample {
  std::optional<double> cpu;
  std::optional<double> ram_mb;
  std::optional<double> ui_fps;
  std::optional<double> janky;
  std::string note;
  std::string detail;
};

// {"cpu","ramMb","uiFps","janky","note","detail"}; absent or not-finite numbers are null.
std::string to_json_text(const Sample& sample);

// A sample that carries only an outcome code: no figures.
Sample note_only_sample(std::string note, std::string detail = {});

struct CpuBaseline {
  double ticks = 0;
  Clock::time_point at;
};
struct FrameBaseline {
  double total = 0;
  double janky = 0;
  Clock::time_point at;
};

// Every map is keyed by the page's device text. Each field has its own lock; none
// is held while adb runs, except the adb lock during the one-time search.
struct SamplerState {
  std::mutex adb_lock;
  bool adb_searched = false;
  std::optional<std::string> adb_path;

  std::mutex serial_lock;
  std::map<std::string, std::string> serials;
  std::mutex package_lock;
  std::map<std::string, std::string> packages;
  std::mutex cpu_lock;
  std::map<std::string, CpuBaseline> cpu_baselines;
  std::mutex frame_lock;
  std::map<std::string, FrameBaseline> frame_baselines;
};

// Forgets the CPU and frame baselines of `device` (two locks, one after the other).
void reset_baselines(SamplerState& state, const std::string& device);

} // namespace vx::sampler
