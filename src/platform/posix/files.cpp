#include "platform/files.hpp"

#include "platform/platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vx::platform {
namespace {

std::string hex_suffix() {
  unsigned char b[8];
  random_bytes(b, sizeof b);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  return s;
}

} // namespace

std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                             FileMode mode) {
  std::filesystem::path tmp = path;
  tmp += "." + hex_suffix() + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                mode == FileMode::private_to_user ? 0600 : 0666);
  if (fd < 0) return last_os_error_text();
  auto fail = [&](int err) {
    close(fd);
    unlink(tmp.c_str());
    return os_error_text(err);
  };
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail(errno);
  if (close(fd) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return os_error_text(err);
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return os_error_text(err);
  }
  return std::nullopt;
}

} // namespace vx::platform
