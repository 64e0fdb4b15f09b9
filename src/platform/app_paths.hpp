#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vx {

inline constexpr const char* kAppIdentifier = "com.brevindal.vantrix-rn";
inline constexpr const char* kProductName = "Vantrix";

// $APPDATA joined with the app identifier; nullopt when APPDATA is unset.
std::optional<std::filesystem::path> app_data_dir();

// The computer's host name, or "Vantrix" when it cannot be read or is empty.
std::string host_name_or_product();

} // namespace vx
