#pragma once
// The signed update manifest on the download site and the checks made on it before
// anything is downloaded or installed.
//   {"version":"0.11.0","notes":"…","pub_date":"…","url":"https://…","size":N,
//    "sha256":"<64 hex>","signature":"<base64 of 64 bytes>"}
// The Ed25519 signature covers "vantrix-update", the platform, the version, the size and
// the hash, one a line, so a file signed for another version, platform or payload fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vx::shell {

inline constexpr std::size_t kMaxManifest = 64u << 10;
inline constexpr std::uint64_t kMaxUpdate = 512ull << 20;

struct UpdateManifest {
  std::string version;
  std::string notes;     // empty when absent
  std::string pub_date;  // empty when absent
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;     // lower-case hex
  std::string signature;  // the 64 raw bytes
};

// The manifest, or why it is refused (not JSON, a field missing or malformed, an
// address that is not https, a size over the limit).
std::variant<UpdateManifest, std::string> parse_update_manifest(std::string_view text);

// The bytes the signature covers.
std::string update_signed_message(std::string_view platform, std::string_view version, std::uint64_t size,
                                  std::string_view sha256_hex);

// `public_key` is the raw 32-byte key; `sha256_hex` the hash to vouch for (the manifest's
// at a check, the downloaded bytes' at an install).
bool update_signature_valid(std::string_view public_key, const UpdateManifest& manifest, std::string_view platform,
                            std::string_view sha256_hex);

// 1 when a is newer, -1 when older, 0 when equal: one leading "v" dropped, pieces split
// at "." and "-", each read as its leading decimal number (0 without one), missing pieces 0.
int compare_versions(std::string_view a, std::string_view b);

std::string hex_lower(std::string_view bytes);

} // namespace vx::shell
