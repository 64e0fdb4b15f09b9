#pragma once
// The built page, embedded: every file of web/dist as one Brotli stream, sorted by path.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vx::shell {

struct Asset {
  std::string_view path;        // "/index.html", "/assets/index-<hash>.js", ...
  std::string_view compressed;  // one Brotli stream
  std::size_t decoded_size;
};

std::span<const Asset> asset_table();  // generated at build time
// "'sha256-<base64>'" of the entry document's script, the form a policy's script source takes.
std::string_view entry_script_hash();

// Exact, case-sensitive; `table` must be sorted by path.
const Asset* find_asset(std::string_view path, std::span<const Asset> table = asset_table());

// The asset that answers a request for `request_path` (query and fragment are ignored):
// the exact path, "" as index.html, then path + ".html", then path + "/index.html",
// otherwise the entry document.
const Asset& resolve_asset(std::string_view request_path, std::span<const Asset> table = asset_table());

// The file's bytes; nullopt when the stream does not decode to exactly decoded_size bytes.
std::optional<std::string> decode_asset(const Asset& asset);

// The Content-Type that a file of this path is served with.
std::string_view mime_type_for(std::string_view path);

struct ServedAsset {
  std::string_view mime;
  std::string body;
};
// resolve_asset + decode_asset; nullopt only for a damaged table.
std::optional<ServedAsset> serve_asset(std::string_view request_path);

} // namespace vx::shell
