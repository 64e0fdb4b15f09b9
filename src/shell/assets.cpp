/*
 * Turns a request path into the bytes and content type of an embedded file. serve_asset chains the
 * steps: resolve_asset picks a table entry, decode_asset expands its Brotli stream, and
 * mime_type_for reads the type from the entry's own path, so a fallback page gets its real type
 * and not one guessed from the request. The lookups are binary searches, so the table must stay
 * sorted by path.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace vx::shell {

const Asset* find_asset(std::string_view path, std::span<const Asset> table) {
  // lower_bound gives the first entry not less than the path, so a miss lands on a neighbour or on
  // end(); both are ruled out before the entry is returned.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

const Asset& resolve_asset(std::string_view request_path, std::span<const Asset> table) {
  std::string_view p = request_path.substr(0, request_path.find_first_of("?#"));
  if (p.starts_with('/')) p.remove_prefix(1);
  if (p.empty()) p = "index.html";
  // Table paths start with one slash, so it is put back here. "/about?x=1" becomes "/about", then
  // "/about.html" and "/about/index.html" are tried.
  std::string key = "/" + std::string(p);
  for (std::string_view suffix : {"", ".html", "/index.html"}) {
    if (const Asset* a = find_asset(key + std::string(suffix), table)) return *a;
  }
  // Static because a reference to it is returned. Its empty stream does not decode, so serve_asset
  // ends in nullopt.
  static const Asset missing{"/index.html", {}, 0};
  const Asset* entry = find_asset("/index.html", table);
  return entry ? *entry : missing;
}

std::optional<std::string> decode_asset(const Asset& asset) {
  std::string out(asset.decoded_size, '\0');
  size_t size = out.size();
  // A stream longer than recorded fails for want of room; a shorter one fails the size check.
  auto result = BrotliDecoderDecompress(asset.compressed.size(),
                                        reinterpret_cast<const uint8_t*>(asset.compressed.data()), &size,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.decoded_size) return std::nullopt;
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  // The dot is sought in the last segment alone: "/v1.2/readme" has no extension and gets the
  // octet-stream type.
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot);
    for (auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(std::string_view request_path) {
  const Asset& asset = resolve_asset(request_path);
  auto body = decode_asset(asset);
  if (!body) return std::nullopt;
  return ServedAsset{mime_type_for(asset.path), std::move(*body)};
}

} // namespace vx::shell
