#pragma once
// The Android sampler's part of AppState.
#include "util/json.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vx::sampler {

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

struct CpuBaseline {
  double total = 0;
  double busy = 0;
};
struct FrameBaseline {
  double frames = 0;
  double janky = 0;
};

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
