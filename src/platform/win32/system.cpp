#include "platform/descriptors.hpp"
#include "platform/platform.hpp"
#include "platform/win32/wide.hpp"

#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <vector>

namespace vx::platform {

namespace win32 {

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string from_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

} // namespace win32

std::string os_error_text(int code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring msg = n && buf ? std::wstring(buf, n) : std::wstring(L"Unknown error");
  if (buf) LocalFree(buf);
  while (!msg.empty() && (msg.back() == L'\n' || msg.back() == L'\r')) msg.pop_back();
  return win32::from_wide(msg) + " (os error " + std::to_string(code) + ")";
}

int last_os_error() { return static_cast<int>(GetLastError()); }

std::string last_os_error_text() { return os_error_text(last_os_error()); }

std::optional<std::string> env(const char* name) {
  std::wstring wname = win32::to_wide(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return win32::from_wide(value);
}

std::optional<std::string> host_name() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) return std::nullopt;
  name.resize(size);
  return win32::from_wide(name);
}

std::optional<std::string> executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return win32::from_wide(buf);
    }
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::vector<std::string>> ipv4_unicast_addresses() {
  // Skip anycast, multicast and DNS-server entries, include prefixes.
  constexpr ULONG kFlags = 0x1E;
  ULONG size = 15000;
  std::vector<unsigned char> buf;
  ULONG rc;
  do {
    buf.assign(size, 0);
    rc = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    if (rc == ERROR_BUFFER_OVERFLOW) size *= 2;
  } while (rc == ERROR_BUFFER_OVERFLOW);
  if (rc != NO_ERROR) return std::nullopt;
  std::vector<std::string> out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      if (u->DadState != IpDadStatePreferred || !u->Address.lpSockaddr ||
          u->Address.lpSockaddr->sa_family != AF_INET) {
        continue;
      }
      auto* in = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr);
      char text[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.emplace_back(text);
    }
  }
  return out;
}

void random_bytes(void* out, std::size_t size) {
  if (BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    std::abort();
  }
}

void raise_descriptor_limit() {}

void set_up_heap() {}  // the process heap is shared by every thread already

} // namespace vx::platform
