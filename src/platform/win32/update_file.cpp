// Windows: the update is an installer. It is written beside the program and, once the
// program has gone through its exit path, run by msiexec in passive mode (progress
// window, no questions), which replaces the program.
#include "platform/update_file.hpp"

#include "platform/platform.hpp"
#include "platform/win32/wide.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>
#include <mutex>

namespace vx::platform {
namespace {

std::mutex pending_mutex;
std::wstring pending_installer;

HANDLE handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

} // namespace

std::variant<std::unique_ptr<UpdateFile>, std::string> UpdateFile::create(const std::string& target) {
  unsigned char r[8];
  random_bytes(r, sizeof r);
  std::string name = "vantrix-update-";
  for (unsigned char c : r) name += "0123456789abcdef"[c >> 4], name += "0123456789abcdef"[c & 15];
  std::string temp = (std::filesystem::path(win32::to_wide(target)).parent_path() / win32::to_wide(name + ".msi")).u8string();
  HANDLE h = CreateFileW(win32::to_wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "Could not write the update beside " + target + ": " + last_os_error_text();
  return std::unique_ptr<UpdateFile>(new UpdateFile(target, std::move(temp), reinterpret_cast<std::intptr_t>(h)));
}

UpdateFile::~UpdateFile() { discard(); }

void UpdateFile::discard() {
  if (fd_ != -1) CloseHandle(handle(fd_));
  fd_ = -1;
  if (!committed_ && !temp_.empty()) DeleteFileW(win32::to_wide(temp_).c_str());
  temp_.clear();
}

std::optional<std::string> UpdateFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(handle(fd_), bytes.data(), chunk, &written, nullptr)) {
      return "Could not write the update beside " + target_ + ": " + last_os_error_text();
    }
    bytes.remove_prefix(written);
  }
  return std::nullopt;
}

std::optional<std::string> UpdateFile::commit() {
  bool flushed = FlushFileBuffers(handle(fd_)) != 0;
  CloseHandle(handle(fd_));
  fd_ = -1;
  if (!flushed) return "Could not write the update beside " + target_ + ": " + last_os_error_text();
  std::lock_guard lock(pending_mutex);
  pending_installer = win32::to_wide(temp_);
  committed_ = true;
  return std::nullopt;
}

bool UpdateFile::start_pending_installer() {
  std::wstring installer;
  {
    std::lock_guard lock(pending_mutex);
    installer.swap(pending_installer);
  }
  if (installer.empty()) return false;
  std::wstring command = L"msiexec.exe /i \"" + installer + L"\" /passive";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

} // namespace vx::platform
