#include "platform/files.hpp"

#include "platform/platform.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace vx::platform {

std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, FileMode) {
  unsigned char r[8];
  random_bytes(r, sizeof r);
  std::wstring suffix = L".";
  for (unsigned char c : r) suffix += L"0123456789abcdef"[c >> 4], suffix += L"0123456789abcdef"[c & 15];
  std::wstring tmp = path.wstring() + suffix + L".tmp";
  // The user's own profile folder already keeps the file private on Windows.
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_os_error_text();
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr)) {
      std::string err = last_os_error_text();
      CloseHandle(h);
      DeleteFileW(tmp.c_str());
      return err;
    }
    p += written;
    left -= written;
  }
  FlushFileBuffers(h);
  CloseHandle(h);
  if (!MoveFileExW(tmp.c_str(), path.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    std::string err = last_os_error_text();
    DeleteFileW(tmp.c_str());
    return err;
  }
  return std::nullopt;
}

} // namespace vx::platform
