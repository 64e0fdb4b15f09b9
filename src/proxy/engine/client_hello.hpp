#pragma once
// A bounds-checked reader of a TLS ClientHello, only as far as its server name. Pure; the
// bytes start with the first TLS record and may arrive in any number of pieces.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vx::proxy::engine {

// The largest ClientHello message accepted (body, without its 4-byte header).
inline constexpr std::size_t kMaxClientHello = 64 * 1024;

struct ClientHelloScan {
  enum class Status { need_more, invalid, complete } status = Status::need_more;
  std::optional<std::string> sni;  // the host_name entry, as sent; only when complete
};

ClientHelloScan scan_client_hello(std::string_view bytes);

} // namespace vx::proxy::engine
