#include "platform/update_file.hpp"

#include "platform/platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace vx::platform {

std::variant<std::unique_ptr<UpdateFile>, std::string> UpdateFile::create(const std::string& target) {
  std::filesystem::path path(target);
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".update-XXXXXX")).string();
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return "Could not write the update beside " + target + ": " + last_os_error_text();
  return std::unique_ptr<UpdateFile>(new UpdateFile(target, std::move(temp), fd));
}

UpdateFile::~UpdateFile() { discard(); }

void UpdateFile::discard() {
  if (fd_ >= 0) close(static_cast<int>(fd_));
  fd_ = -1;
  if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

std::optional<std::string> UpdateFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(fd_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return "Could not write the update beside " + target_ + ": " + last_os_error_text();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::optional<std::string> UpdateFile::commit() {
  struct stat st;
  mode_t mode = stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  auto fail = [this] { return "Could not replace " + target_ + ": " + last_os_error_text(); };
  int fd = static_cast<int>(fd_);
  if (fchmod(fd, mode) != 0 || fsync(fd) != 0) return fail();
  fd_ = -1;
  if (close(fd) != 0) return fail();
  if (rename(temp_.c_str(), target_.c_str()) != 0) return fail();
  committed_ = true;
  return std::nullopt;
}

} // namespace vx::platform
