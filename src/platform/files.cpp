#include "platform/files.hpp"

#include <fstream>

namespace vx::platform {

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out;
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    out.append(buf, static_cast<size_t>(in.gcount()));
    if (out.size() > max_bytes) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return out;
}

} // namespace vx::platform
