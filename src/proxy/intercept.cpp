#include "proxy/intercept.hpp"

#include "proxy/engine/leaf_certs.hpp"
#include "proxy/handler.hpp"
#include "proxy/shared.hpp"

#include <mutex>
#include <shared_mutex>
#include <string_view>

namespace vx::proxy {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  return out;
}

std::string_view trim(std::string_view s) {
  auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool pattern_matches(const std::string& pattern, const std::string& host) {
  if (pattern == "*") return true;
  if (pattern.size() > 2 && pattern.starts_with("*.")) {
    std::string_view name = std::string_view(pattern).substr(2);
    return host == name || (host.size() > name.size() + 1 && host.ends_with(name) &&
                            host[host.size() - name.size() - 1] == '.');
  }
  return host == pattern;
}

} // namespace

bool intercept_matches(const InterceptSettings& settings, const std::optional<std::string>& sni) {
  if (settings.ssl == "off") return false;
  if (settings.ssl != "list") return true;
  std::string host;
  if (sni) {
    std::string_view h = trim(*sni);
    while (!h.empty() && h.back() == '.') h.remove_suffix(1);
    host = lower(h);
  }
  for (const auto& entry : settings.hosts) {
    std::string pattern = lower(trim(entry));
    if (pattern.empty()) continue;
    if (pattern_matches(pattern, host)) return true;
  }
  return false;
}

bool intercept_tunnel(ProxyShared& shared, const std::optional<std::string>& sni) {
  if (!shared.settings) return false;
  std::shared_lock lock(shared.settings->lock);
  return intercept_matches(shared.settings->value, sni);
}

bool ProxyHandler::intercept_decision(const std::optional<std::string>& sni) { return intercept_tunnel(shared(), sni); }

// Made on the first decrypted tunnel of a server start, from the authority that start
// loaded and checked, whatever its files hold by then.
std::shared_ptr<engine::LeafIssuer> ProxyHandler::leaf_issuer() {
  auto& s = shared();
  std::lock_guard lock(s.leaf_lock);
  if (!s.leaf_tried) {
    s.leaf_tried = true;
    s.leaves = engine::make_leaf_issuer(s.ca_pem, s.ca_key_pem).issuer;
  }
  return s.leaves;
}

} // namespace vx::proxy
