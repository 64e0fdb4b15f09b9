#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vx::platform {

enum class FileMode { normal, private_to_user };

// Writes `bytes` to a temporary file in the same folder, then renames it over `path`,
// so a failure never leaves `path` half-written. private_to_user gives mode 0600 on POSIX.
// Returns the OS error text on failure; the folder is never created.
std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                             FileMode mode = FileMode::normal);

// Reads a whole file of at most `max_bytes`; nullopt when missing, unreadable or larger.
std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

} // namespace vx::platform
