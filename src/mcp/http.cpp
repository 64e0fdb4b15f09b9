#include "mcp/http.hpp"

#include "util/utf8.hpp"

#include <openssl/crypto.h>

#include <tuple>

namespace vx::mcp {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The first two whitespace-separated tokens of the request line.
std::pair<std::string, std::string> method_and_target(std::string_view line) {
  std::string tokens[2];
  std::size_t i = 0;
  for (auto& token : tokens) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    token = std::string(line.substr(start, i - start));
  }
  return {tokens[0], tokens[1]};
}

void strip_repeated(std::string_view& s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
}

HttpAnswer text_answer(std::string status, std::string body = {}) {
  return {std::move(status), "text/plain", std::move(body)};
}

// Same length and bytes, compared without an early exit so the time says nothing of the token.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

std::string_view trim_space(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

const std::string* HttpHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return &v;
  }
  return nullptr;
}

HttpHead parse_head(std::string_view raw) {
  std::string text = utf8_lossy(raw);
  std::string_view rest = text;
  HttpHead head;
  bool first = true;
  for (;;) {
    std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    if (first) {
      std::tie(head.method, head.target) = method_and_target(line);
      head.path = head.target.substr(0, head.target.find('?'));
      first = false;
    } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      head.headers.emplace_back(trim_space(line.substr(0, colon)), trim_space(line.substr(colon + 1)));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return head;
}

std::uint64_t parse_content_length(const std::string* value) {
  if (!value) return 0;
  std::string_view s = *value;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    unsigned d = static_cast<unsigned>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

bool is_loopback_host(std::string_view value) {
  std::string_view s = trim_space(value);
  strip_repeated(s, "http://");
  strip_repeated(s, "https://");
  if (s.starts_with('[')) {
    s = s.substr(0, s.find(']'));
    strip_repeated(s, "[");
  } else {
    s = s.substr(0, s.find(':'));
  }
  return s == "127.0.0.1" || s == "localhost" || s == "::1";
}

std::string build_http_response(const HttpAnswer& a) {
  std::string out = "HTTP/1.1 " + a.status + "\r\n";
  out += "Content-Type: " + a.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += a.body;
  return out;
}

Json json_rpc_error(int code, std::string_view message, Json id) {
  Json error = Json::object();
  error["error"] = Json{{"code", code}, {"message", std::string(message)}};
  error["id"] = std::move(id);
  error["jsonrpc"] = "2.0";
  return error;
}

std::string json_rpc_error_text(int code, std::string_view message, std::string_view id_json) {
  std::string out = "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":";
  append_json_string(out, message);
  out.append("},\"id\":").append(id_json).append(",\"jsonrpc\":\"2.0\"}");
  return out;
}

std::optional<HttpAnswer> check_request(const HttpHead& head, const std::string& token) {
  const std::string* host = head.header("Host");
  const std::string* origin = head.header("Origin");
  if (!host || !is_loopback_host(*host) || (origin && !is_loopback_host(*origin))) {
    return text_answer("403 Forbidden", "Forbidden");
  }
  if (head.path != "/mcp") return text_answer("404 Not Found", "Not found");
  const std::string* auth = head.header("Authorization");
  if (token.empty() || !auth || !auth->starts_with("Bearer ") ||
      !same_secret(std::string_view(*auth).substr(7), token)) {
    return HttpAnswer{"401 Unauthorized", "application/json",
                      to_compact(json_rpc_error(-32001, "Missing or wrong Vantrix MCP token", nullptr))};
  }
  if (head.method == "DELETE") return text_answer("200 OK");
  if (head.method != "POST") return text_answer("405 Method Not Allowed");
  return std::nullopt;
}

namespace {

// Accepts every value and keeps the reader's first error message.
struct ErrorSax {
  std::string error;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }
};

} // namespace

std::string json_syntax_error(std::string_view text) {
  ErrorSax sax;
  try {
    Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true, false);
  } catch (...) {
  }
  std::string message = sax.error;
  // Drop the library's own tag ("[json.exception.parse_error.101] ").
  if (message.starts_with("[json.exception.")) {
    if (auto close = message.find("] "); close != std::string::npos) message.erase(0, close + 2);
  }
  if (message.empty()) message = "nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels";
  // The reader quotes the bytes it last read, which may be cut inside a character.
  return utf8_lossy(message);
}

} // namespace vx::mcp
