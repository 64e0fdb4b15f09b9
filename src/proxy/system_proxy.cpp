#include "proxy/state.hpp"

#include "platform/platform.hpp"
#include "proxy/ca.hpp"
#include "util/utf8.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vx::proxy {
namespace {

// The Windows tools are started from the system directory, never looked up through PATH.
std::string tool(const char* name) {
#ifdef _WIN32
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    int size = WideCharToMultiByte(CP_UTF8, 0, dir, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, dir, static_cast<int>(n), out.data(), size, nullptr, nullptr);
    return out + "\\" + name + ".exe";
  }
#endif
  return name;
}

constexpr const char* kInternetSettings = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

bool reg_add(const char* name, const char* type, const std::string& data) {
  auto outcome = platform::run_process(tool("reg"), {"add", kInternetSettings, "/v", name, "/t", type, "/d", data, "/f"});
  return outcome.ok() && outcome.result->exit_code == 0;
}

// The user may have to answer the store's confirmation prompt first.
constexpr auto kTrustTimeout = std::chrono::minutes(5);

// Length of the Unicode white space character that ends at / starts at `text`, or 0.
std::size_t space_at_start(std::string_view t) {
  static constexpr std::string_view kSpaces[] = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  if (!t.empty() && (t[0] == ' ' || (t[0] >= '\t' && t[0] <= '\r'))) return 1;
  for (auto s : kSpaces) {
    if (t.substr(0, s.size()) == s) return s.size();
  }
  return 0;
}

std::size_t space_at_end(std::string_view t) {
  for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n) {
    if (space_at_start(t.substr(t.size() - n)) == n) return n;
  }
  return 0;
}

std::string trim_unicode_space(std::string text) {
  std::string_view t(text);
  while (std::size_t n = space_at_start(t)) t.remove_prefix(n);
  while (std::size_t n = space_at_end(t)) t.remove_suffix(n);
  return std::string(t);
}

} // namespace

TrustOutcome proxy_trust_blocking() {
  auto ca = ensure_ca(false);
  if (!ca.material) return {false, ca.error};
  platform::RunOptions options;
  options.timeout = kTrustTimeout;
  options.capture_err = true;
  auto outcome = platform::run_process(tool("certutil"), {"-user", "-addstore", "Root", path_text(ca.material->cert_path)},
                                       options);
  if (!outcome.ok()) return {false, outcome.error.text};
  const auto& run = *outcome.result;
  std::string text = trim_unicode_space(utf8_lossy(run.out));
  if (run.exit_code == 0 && !run.timed_out) return {true, std::move(text)};
  // A failure always says why: the tool's own words, else how it ended.
  if (text.empty()) text = trim_unicode_space(utf8_lossy(run.err));
  if (!text.empty()) return {false, std::move(text)};
  if (run.timed_out) {
    return {false, "certutil did not finish within " + std::to_string(kTrustTimeout.count()) + " minutes and was stopped"};
  }
  if (run.exit_code < 0) return {false, "certutil ended without an exit code"};
  return {false, "certutil failed with exit code " + std::to_string(run.exit_code)};
}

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
