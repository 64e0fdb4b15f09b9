#include "proxy/state.hpp"

#include "platform/platform.hpp"

namespace vx::proxy {
namespace {

constexpr const char* kInternetSettings = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

bool reg_add(const char* name, const char* type, const std::string& data) {
  auto outcome = platform::run_process("reg", {"add", kInternetSettings, "/v", name, "/t", type, "/d", data, "/f"});
  return outcome.ok() && outcome.result->exit_code == 0;
}

} // namespace

bool set_windows_system_proxy(bool on, std::uint16_t port) {
  if (!on) {
    reg_add("ProxyEnable", "REG_DWORD", "0");
    return false;
  }
  return reg_add("ProxyServer", "REG_SZ", "127.0.0.1:" + std::to_string(port)) &&
         reg_add("ProxyOverride", "REG_SZ", "<local>") && reg_add("ProxyEnable", "REG_DWORD", "1");
}

bool set_system_proxy_state(ProxyState& state, bool on, std::uint16_t port) {
  std::lock_guard lock(state.system_proxy_lock);
  if (on) {
    if (state.shutting_down) return false;
    state.system_proxy_set = set_windows_system_proxy(true, port);
    return state.system_proxy_set;
  }
  if (state.system_proxy_set) {
    set_windows_system_proxy(false, port);
    state.system_proxy_set = false;
  }
  return false;
}

void mark_shutting_down(ProxyState& state) {
  std::lock_guard lock(state.system_proxy_lock);
  state.shutting_down = true;
}

} // namespace vx::proxy
