#include "platform/app_paths.hpp"

#include "platform/platform.hpp"

namespace vx {

std::optional<std::filesystem::path> app_data_dir() {
  auto base = platform::env("APPDATA");
  if (!base) return std::nullopt;
  return std::filesystem::path(*base) / kAppIdentifier;
}

std::string host_name_or_product() {
  auto name = platform::host_name();
  if (!name || name->empty()) return kProductName;
  return *name;
}

} // namespace vx
