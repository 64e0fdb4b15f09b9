#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vx::shell {

// "scheme://host[:port]" of an absolute URL, lower-cased scheme and host; nullopt for
// anything without an authority or with user information (which could hide the host).
std::optional<std::string> url_origin(std::string_view url);

} // namespace vx::shell
