#pragma once
// One reading of the Android app in the foreground, over adb.
#include "sampler/parse.hpp"
#include "sampler/state.hpp"

#include <string>

namespace vx::sampler {

// Blocking: runs adb child processes. `device` keys the caches and baselines; `model`
// picks among several attached devices; `app` is not used.
Sample sample_device_blocking(SamplerState& state, const std::string& device, const std::string& platform,
                              const std::string& model, const std::string& app);

// Fills the figures of `sample` from one probe taken at `at`, against the device's
// baselines, and makes this probe the new baselines.
void apply_reading(SamplerState& state, const std::string& device, const ProbeFigures& figures,
                   Clock::time_point at, Sample& sample);

} // namespace vx::sampler
