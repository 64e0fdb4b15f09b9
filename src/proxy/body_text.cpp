#include "proxy/body_text.hpp"

#include "util/utf8.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace vx::proxy {
namespace {

constexpr std::size_t kStep = 64 * 1024;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Appends up to kStep more bytes of room; false once the cap is reached.
bool grow(Decoded& out, std::size_t& used) {
  if (used >= kMaxDecodedBytes) {
    out.capped = true;
    return false;
  }
  out.bytes.resize(std::min(used + kStep, kMaxDecodedBytes));
  return true;
}

std::optional<Decoded> inflate_all(std::string_view in, bool gzip) {
  z_stream z{};
  if (inflateInit2(&z, gzip ? 15 + 16 : 15) != Z_OK) return std::nullopt;
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  Decoded out;
  std::size_t used = 0;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    if (used == out.bytes.size() && !grow(out, used)) break;
    z.next_out = reinterpret_cast<Bytef*>(out.bytes.data() + used);
    z.avail_out = static_cast<uInt>(out.bytes.size() - used);
    int rc = inflate(&z, Z_NO_FLUSH);
    used = out.bytes.size() - z.avail_out;
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) break;
      // Further gzip members follow; any other trailing data is damage.
      if (!gzip || inflateReset(&z) != Z_OK) return std::nullopt;
      continue;
    }
    if (rc == Z_BUF_ERROR && z.avail_out != 0) return std::nullopt;  // input ended early
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
  }
  out.bytes.resize(used);
  return out;
}

std::optional<Decoded> brotli_all(std::string_view in) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  Decoded out;
  std::size_t used = 0;
  auto next_in = reinterpret_cast<const uint8_t*>(in.data());
  std::size_t avail_in = in.size();
  for (;;) {
    if (used == out.bytes.size() && !grow(out, used)) break;
    auto next_out = reinterpret_cast<uint8_t*>(out.bytes.data() + used);
    std::size_t avail_out = out.bytes.size() - used;
    auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    used = out.bytes.size() - avail_out;
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return std::nullopt;
      break;
    }
    if (rc != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;  // error or cut off
  }
  out.bytes.resize(used);
  return out;
}

bool is_binary_type(std::string_view lower_ct) {
  for (std::string_view prefix : {"image/", "audio/", "video/"}) {
    if (lower_ct.substr(0, prefix.size()) == prefix) return true;
  }
  for (std::string_view part : {"octet-stream", "protobuf", "font"}) {
    if (lower_ct.find(part) != std::string_view::npos) return true;
  }
  return false;
}

} // namespace

Decoded decode_content_encoding(std::string_view bytes, std::string_view encoding) {
  std::string name = ascii_lower(trim(encoding));
  std::optional<Decoded> out;
  if (name == "br") {
    out = brotli_all(bytes);
  } else if (name == "gzip" || name == "x-gzip") {
    out = inflate_all(bytes, true);
  } else if (name == "deflate") {
    out = inflate_all(bytes, false);
  }
  if (!out) return Decoded{std::string(bytes), false};
  return std::move(*out);
}

std::string body_display_text(std::string_view bytes, std::uint64_t total, bool truncated,
                              std::string_view content_type) {
  if (bytes.empty()) return {};
  std::string ct = ascii_lower(content_type);
  if (!is_binary_type(ct) && is_valid_utf8(bytes)) {
    std::string out(bytes);
    if (truncated) out += "\n\xE2\x80\xA6 [" + std::to_string(total) + " bytes total]";
    return out;
  }
  std::string mime = ct.empty() ? std::string("data") : ct.substr(0, ct.find(';'));
  return "[binary " + mime + " \xC2\xB7 " + std::to_string(total) + " bytes]";
}

std::string captured_body_text(std::string_view kept, std::uint64_t total, std::string_view encoding,
                               std::string_view content_type) {
  if (kept.empty()) return {};
  if (trim(encoding).empty()) return body_display_text(kept, total, kept.size() < total, content_type);
  Decoded decoded = decode_content_encoding(kept, encoding);
  return body_display_text(decoded.bytes, total, kept.size() < total || decoded.capped, content_type);
}

} // namespace vx::proxy
