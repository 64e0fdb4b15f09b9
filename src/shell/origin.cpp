#include "shell/origin.hpp"

#include <algorithm>
#include <cctype>

namespace vx::shell {

std::optional<std::string> url_origin(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme(url.substr(0, colon));
  bool scheme_ok = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                   std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                     return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                   });
  if (!scheme_ok) return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  std::string authority(rest.substr(0, rest.find_first_of("/?#\\")));
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  if (!std::all_of(authority.begin(), authority.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
      })) {
    return std::nullopt;
  }
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return lower(scheme) + "://" + lower(authority);
}

} // namespace vx::shell
