/*
 * Turns untrusted manifest text into a checked UpdateManifest, rebuilds the bytes its signature
 * covers, and orders version strings. Parsing checks only form and limits; it doesn't look at
 * whether the signature matches, so a caller must still pass the result to update_signature_valid.
 * That check takes the hash as an argument, which lets one manifest be tested against its own
 * claimed hash or against the hash of real bytes.
 */
#include "shell/update_manifest.hpp"

#include "secure/crypto.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vx::shell {
namespace {

std::string invalid(std::string_view why) { return "The update manifest is not valid: " + std::string(why); }

// Gives null both for a missing key and for a value that is not a string. The pointer refers into
// doc, so it lives only as long as doc does.
const std::string* text_field(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool is_hex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Reads "v0.11.2-4" as 0, 11, 2, 4. The loop runs one step past the end so that the last piece is
// closed like the others.
std::vector<std::uint64_t> version_pieces(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  std::vector<std::uint64_t> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i < v.size() && v[i] != '.' && v[i] != '-') continue;
    std::uint64_t n = 0;
    for (std::size_t j = start; j < i && v[j] >= '0' && v[j] <= '9'; ++j) {
      // The cap keeps the next round from overflowing, since ten times UINT64_MAX / 16 plus 9
      // still fits in 64 bits. Numbers beyond the cap compare as equal.
      n = std::min<std::uint64_t>(n * 10 + static_cast<unsigned>(v[j] - '0'), UINT64_MAX / 16);
    }
    pieces.push_back(n);
    start = i + 1;
  }
  return pieces;
}

} // namespace

std::string hex_lower(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::variant<UpdateManifest, std::string> parse_update_manifest(std::string_view text) {
  if (text.size() > kMaxManifest) return std::string("The update manifest is larger than 64 KiB");
  // A repeated key refuses the document, so no field can have two competing values.
  auto doc = parse_json(text, Duplicates::reject);
  if (!doc || !doc->is_object()) return invalid("it is not a JSON object");
  UpdateManifest m;
  const std::string* version = text_field(*doc, "version");
  if (!version || version->empty() || version->size() > 64) return invalid("no version");
  m.version = *version;
  for (auto [key, into] : {std::pair{"notes", &m.notes}, std::pair{"pub_date", &m.pub_date}}) {
    auto it = doc->find(key);
    if (it == doc->end() || it->is_null()) continue;
    if (!it->is_string()) return invalid(std::string(key) + " is not a text");
    *into = it->get<std::string>();
  }
  const std::string* url = text_field(*doc, "url");
  if (!url) return invalid("no download address");
  if (!url->starts_with("https://")) return std::string("The update's download address is not https");
  m.url = *url;
  auto size = doc->find("size");
  // Negative and fractional numbers are refused here, so the conversion below loses nothing.
  if (size == doc->end() || !size->is_number_unsigned()) return invalid("no size");
  m.size = size->get<std::uint64_t>();
  if (m.size == 0) return invalid("the size is 0");
  if (m.size > kMaxUpdate) return std::string("The update is larger than 512 MiB");
  const std::string* sha = text_field(*doc, "sha256");
  // Lower case matters because the updater compares this text directly with hex_lower's output.
  if (!sha || !is_hex64(*sha)) return invalid("no SHA-256 in lower-case hex");
  m.sha256 = *sha;
  const std::string* signature = text_field(*doc, "signature");
  auto raw = signature ? base64_decode(*signature) : std::nullopt;
  if (!raw || raw->size() != 64) return invalid("no signature of 64 bytes in base64");
  m.signature = std::move(*raw);
  return m;
}

std::string update_signed_message(std::string_view platform, std::string_view version, std::uint64_t size,
                                  std::string_view sha256_hex) {
  // The signer must build the same bytes: every line but the last ends in a newline, and nothing
  // follows the hash.
  std::string msg = "vantrix-update\n";
  msg.append(platform).append("\n").append(version).append("\n").append(std::to_string(size)).append("\n");
  msg.append(sha256_hex);
  return msg;
}

bool update_signature_valid(std::string_view public_key, const UpdateManifest& manifest, std::string_view platform,
                            std::string_view sha256_hex) {
  auto key = secure::crypto::key_from(public_key);
  // The length is checked again because the copy below reads a full signature from a struct that
  // any caller may have filled.
  if (!key || manifest.signature.size() != 64) return false;
  secure::crypto::Signature sig{};
  std::memcpy(sig.data(), manifest.signature.data(), sig.size());
  return secure::crypto::ed25519_verify(
      *key, update_signed_message(platform, manifest.version, manifest.size, sha256_hex), sig);
}

// Compares numbers, not text, so "0.11.0" is newer than "0.9.3", and "1.2" equals "1.2.0".
int compare_versions(std::string_view a, std::string_view b) {
  auto pa = version_pieces(a), pb = version_pieces(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    std::uint64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

} // namespace vx::shell
