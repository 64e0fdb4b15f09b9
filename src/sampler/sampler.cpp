#include "sampler/sampler.hpp"

#include "sampler/adb.hpp"

#include <algorithm>
#include <variant>

namespace vx::sampler {
namespace {

const std::string kActivityQuery =
    "dumpsys activity activities | grep -m1 -E 'mResumedActivity|topResumedActivity|ResumedActivity'";

// The value a step found, or the sample that ends the reading early.
using Step = std::variant<std::string, Sample>;

Sample timed_out_sample() {
  return note_only_sample("adb-timeout", "adb did not answer within " + std::to_string(kAdbTimeout.count()) +
                                             " seconds");
}

bool is_android(const std::string& platform) {
  std::string lower = platform;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "android";
}

std::optional<std::string> cached(std::mutex& lock, const std::map<std::string, std::string>& map,
                                  const std::string& device) {
  std::lock_guard guard(lock);
  auto it = map.find(device);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

void store(std::mutex& lock, std::map<std::string, std::string>& map, const std::string& device,
           const std::string& value) {
  std::lock_guard guard(lock);
  map[device] = value;
}

Step choose_serial(const std::string& adb, const std::string& model) {
  auto listed = run_adb(adb, {"devices"});
  if (listed.status == AdbRun::Status::timed_out) return timed_out_sample();
  auto serials = listed.status == AdbRun::Status::ok ? parse_serials(listed.out) : std::vector<std::string>{};
  if (serials.empty()) return note_only_sample("adb-no-device");
  if (serials.size() == 1) return serials.front();
  for (const auto& serial : serials) {
    auto prop = run_adb(adb, {"-s", serial, "shell", "getprop ro.product.model"});
    if (prop.status == AdbRun::Status::timed_out) return timed_out_sample();
    if (prop.status != AdbRun::Status::ok) continue;
    // The device's own model name occurring within the page's model text (not the reverse).
    auto name = trim(prop.out);
    if (!name.empty() && model.find(name) != std::string::npos) return serial;
  }
  return serials.front();
}

Step find_serial(SamplerState& state, const std::string& adb, const std::string& device, const std::string& model) {
  if (auto serial = cached(state.serial_lock, state.serials, device)) return *serial;
  auto step = choose_serial(adb, model);
  if (auto* serial = std::get_if<std::string>(&step)) store(state.serial_lock, state.serials, device, *serial);
  return step;
}

Step find_package(SamplerState& state, const std::string& adb, const std::string& device,
                  const std::string& serial) {
  if (auto package = cached(state.package_lock, state.packages, device)) return *package;
  auto dump = run_adb(adb, {"-s", serial, "shell", kActivityQuery});
  if (dump.status == AdbRun::Status::timed_out) return timed_out_sample();
  if (dump.status != AdbRun::Status::ok) return note_only_sample("no-package");
  auto package = parse_package(dump.out);
  if (!package) return note_only_sample("no-package");
  store(state.package_lock, state.packages, device, *package);
  return *package;
}

std::string probe_command(const std::string& package) {
  // Safe inside the shell text: a package holds only letters, digits, "." and "_".
  return "p=$(pidof " + package + "); cat /proc/$p/stat; grep VmRSS /proc/$p/status; dumpsys gfxinfo " + package +
         " | grep -E 'Total frames rendered|Janky frames'";
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

} // namespace

void apply_reading(SamplerState& state, const std::string& device, const ProbeFigures& figures,
                   Clock::time_point at, Sample& sample) {
  sample.ram_mb = figures.ram_mb;
  for (double ticks : figures.tick_totals) {
    std::lock_guard lock(state.cpu_lock);
    auto it = state.cpu_baselines.find(device);
    if (it != state.cpu_baselines.end()) {
      double secs = seconds_between(it->second.at, at);
      if (secs > 0) sample.cpu = std::max(0.0, (ticks - it->second.ticks) / secs);
    }
    state.cpu_baselines[device] = CpuBaseline{ticks, at};
  }
  if (!figures.frames) return;
  const auto& now = *figures.frames;
  std::lock_guard lock(state.frame_lock);
  auto it = state.frame_baselines.find(device);
  if (it != state.frame_baselines.end() && now.total >= it->second.total) {
    double rendered = now.total - it->second.total;
    double secs = seconds_between(it->second.at, at);
    if (secs > 0) sample.ui_fps = rendered / secs;
    sample.janky = rendered > 0 ? std::max(0.0, (now.janky - it->second.janky) / rendered * 100) : 0.0;
  }
  state.frame_baselines[device] = FrameBaseline{now.total, now.janky, at};
}

Sample sample_device_blocking(SamplerState& state, const std::string& device, const std::string& platform,
                              const std::string& model, const std::string& /*app*/) {
  if (!is_android(platform)) return note_only_sample("ios-outside");
  auto adb = adb_path(state);
  if (!adb) return note_only_sample("adb-missing");

  auto serial_step = find_serial(state, *adb, device, model);
  if (auto* early = std::get_if<Sample>(&serial_step)) return std::move(*early);
  const auto& serial = std::get<std::string>(serial_step);

  auto package_step = find_package(state, *adb, device, serial);
  if (auto* early = std::get_if<Sample>(&package_step)) return std::move(*early);
  const auto& package = std::get<std::string>(package_step);

  auto probe = run_adb(*adb, {"-s", serial, "shell", probe_command(package)});
  auto at = Clock::now();
  // A hung device is no sign that the app has gone: its package stays cached.
  if (probe.status == AdbRun::Status::timed_out) return timed_out_sample();
  if (probe.status != AdbRun::Status::ok || trim(probe.out).empty()) {
    std::lock_guard lock(state.package_lock);
    state.packages.erase(device);
    return note_only_sample("not-running");
  }

  Sample sample;
  sample.note = "adb";
  sample.detail = serial + " \xC2\xB7 " + package;
  apply_reading(state, device, parse_probe(probe.out), at, sample);
  return sample;
}

} // namespace vx::sampler
