/*
 * Encodes and decodes both base64 alphabets through one shared encoder and one shared decoder. The
 * public functions pick the alphabet and settle the padding; the decoder sees only unpadded
 * symbols and accepts one spelling for each byte string.
 */
#include "util/base64.hpp"

#include <array>

namespace vx {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest == 1) {
    unsigned v = byte(i) << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Maps each byte to its 6-bit value, or -1 for bytes outside the alphabet.
std::array<int, 256> table(const char* alphabet) {
  std::array<int, 256> t{};
  t.fill(-1);
  for (int k = 0; k < 64; ++k) t[static_cast<unsigned char>(alphabet[k])] = k;
  return t;
}

// Decodes unpadded data; rejects a 1-symbol tail and non-zero unused bits.
std::optional<std::string> decode_unpadded(std::string_view in, const std::array<int, 256>& t) {
  // One leftover symbol carries 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    int v = t[c];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    // Older bits stay in acc and may shift out at the top; only the low `bits` bits are still
    // pending.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // "TQ" gives "M" with four zero bits left over; "TR" leaves a 1 there and is refused.
  if (acc & ((1u << bits) - 1)) return std::nullopt;
  return out;
}

} // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStd, true); }
std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrl, false); }

std::optional<std::string> base64_decode(std::string_view text) {
  static const auto t = table(kStd);
  if (text.size() % 4 != 0) return std::nullopt;
  // Strips at most two signs; a third stays in the data and fails the table lookup.
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  return decode_unpadded(text.substr(0, text.size() - pad), t);
}

std::optional<std::string> base64url_decode(std::string_view text) {
  static const auto t = table(kUrl);
  return decode_unpadded(text, t);
}

} // namespace vx
