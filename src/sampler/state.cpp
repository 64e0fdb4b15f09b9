#include "sampler/state.hpp"

namespace vx::sampler {

std::string to_json_text(const Sample& s) {
  std::string out = "{";
  auto number = [&](const char* key, const std::optional<double>& v) {
    append_json_string(out, key);
    out += ':';
    if (v) append_double(out, *v);
    else out += "null";
    out += ',';
  };
  number("cpu", s.cpu);
  number("ramMb", s.ram_mb);
  number("uiFps", s.ui_fps);
  number("janky", s.janky);
  out += "\"note\":";
  append_json_string(out, s.note);
  out += ",\"detail\":";
  append_json_string(out, s.detail);
  out += '}';
  return out;
}

Sample note_only_sample(std::string note, std::string detail) {
  Sample s;
  s.note = std::move(note);
  s.detail = std::move(detail);
  return s;
}

void reset_baselines(SamplerState& state, const std::string& device) {
  {
    std::lock_guard lock(state.cpu_lock);
    state.cpu_baselines.erase(device);
  }
  std::lock_guard lock(state.frame_lock);
  state.frame_baselines.erase(device);
}

} // namespace vx::sampler
