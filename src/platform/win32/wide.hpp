#pragma once
#include <string>
#include <string_view>

namespace vx::platform::win32 {

std::wstring to_wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view wide);

} // namespace vx::platform::win32
