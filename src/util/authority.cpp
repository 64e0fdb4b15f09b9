/*
 * Splits an authority at its brackets or first colon, leaving the port unchecked as a view into
 * the caller's text.
 */
#include "util/authority.hpp"

namespace vx {

std::optional<HostPort> split_authority(std::string_view authority) {
  HostPort out;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:80" the bracket closes at 4, giving host "::1" and port "80".
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      out.port = after.substr(1);
    }
  } else {
    auto colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) out.port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return std::nullopt;
  return out;
}

} // namespace vx
