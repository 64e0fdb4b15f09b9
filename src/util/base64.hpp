#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vx {

// Standard alphabet with '=' padding.
std::string base64_encode(std::string_view bytes);
// Strict: padded, canonical (unused bits zero), no whitespace or other bytes.
std::optional<std::string> base64_decode(std::string_view text);

// URL-safe alphabet without padding.
std::string base64url_encode(std::string_view bytes);
// Strict: unpadded, canonical, no other bytes.
std::optional<std::string> base64url_decode(std::string_view text);

} // namespace vx
