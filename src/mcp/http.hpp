#pragma once
// The endpoint's HTTP/1.1 pieces that need no socket: head parsing, the access
// checks and the answer's bytes.
#include "util/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::mcp {

inline constexpr std::size_t kReadChunk = 8192;
inline constexpr std::size_t kMaxHead = 65536;
inline constexpr std::uint64_t kMaxBody = 4194304;

struct HttpHead {
  std::string method;
  std::string target;
  std::string path;  // the target up to its first '?'
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (ASCII case-insensitive); nullptr when absent.
  const std::string* header(std::string_view name) const;
};

// `s` without the ASCII whitespace around it.
std::string_view trim_space(std::string_view s);

// `head` is the bytes before the first CR LF CR LF; invalid UTF-8 becomes U+FFFD.
HttpHead parse_head(std::string_view head);

// An optional '+' and 1+ ASCII digits that fit in 64 bits; anything else (or no header) is 0.
std::uint64_t parse_content_length(const std::string* value);

// A Host or Origin value naming 127.0.0.1, localhost or ::1 (with or without scheme and port).
bool is_loopback_host(std::string_view value);

struct HttpAnswer {
  std::string status;
  std::string content_type;
  std::string body;
};

std::string build_http_response(const HttpAnswer& answer);

// {"error":{"code","message"},"id","jsonrpc":"2.0"}, compact.
Json json_rpc_error(int code, std::string_view message, Json id);
// The same, written, with `id_json` the id's JSON text as is.
std::string json_rpc_error_text(int code, std::string_view message, std::string_view id_json);

// Origin, path, token and method, in this order: the answer that refuses the
// request, or nullopt for a POST that may be relayed.
std::optional<HttpAnswer> check_request(const HttpHead& head, const std::string& token);

// The JSON reader's description of why `text` is not JSON (line and column included).
std::string json_syntax_error(std::string_view text);

} // namespace vx::mcp
