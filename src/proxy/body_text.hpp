#pragma once
// How a captured body becomes the text the page shows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx::proxy {

// Decoded output past this counts as cut off, so a small bomb cannot take the memory.
inline constexpr std::size_t kMaxDecodedBytes = 8u << 20;

struct Decoded {
  std::string bytes;
  bool capped = false;  // output stopped at kMaxDecodedBytes
};

// br, gzip/x-gzip and deflate (zlib format); anything else, or data the decoder rejects
// (damaged or cut off), comes back unchanged.
Decoded decode_content_encoding(std::string_view bytes, std::string_view encoding);

// The text itself (with a note when truncated), or "[binary <mime> · N bytes]".
std::string body_display_text(std::string_view bytes, std::uint64_t total, bool truncated,
                              std::string_view content_type);

// decode_content_encoding then body_display_text over what a body capture kept.
std::string captured_body_text(std::string_view kept, std::uint64_t total, std::string_view encoding,
                               std::string_view content_type);

} // namespace vx::proxy
