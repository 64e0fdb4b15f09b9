/*
 * Splits an http or https URL into host, port, Host header text and request target, filling in the
 * scheme's default port.
 */
#include "util/http_url.hpp"

#include "util/authority.hpp"

#include <string_view>

namespace vx {

std::optional<HttpUrl> parse_http_url(const std::string& url) {
  HttpUrl u;
  std::string_view rest(url);
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    u.tls = true;
    rest.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  u.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // Addresses with user information before an '@' are refused.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  u.host_header = std::string(authority);
  auto split = split_authority(authority);
  if (!split) return std::nullopt;
  u.host = std::move(split->host);
  std::string_view port = split->port;
  if (port.empty()) {
    u.port = u.tls ? "443" : "80";
  } else {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    u.port = std::string(port);
  }
  return u;
}

} // namespace vx
