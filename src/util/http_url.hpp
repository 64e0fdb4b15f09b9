#pragma once
#include <optional>
#include <string>

namespace vx {

// An absolute http:// or https:// address split for a client request.
struct HttpUrl {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;  // digits; 80 or 443 when the address names none
  std::string target;
  std::string host_header;
};

// nullopt for another scheme, an empty host, user info or a bad port.
std::optional<HttpUrl> parse_http_url(const std::string& url);

} // namespace vx
