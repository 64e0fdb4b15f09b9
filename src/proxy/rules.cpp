#include "proxy/rules.hpp"

#include "proxy/capture.hpp"

#include <algorithm>

namespace vx::proxy {
namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool sendable_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); });
}

bool sendable_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The body's first character after leading Unicode white space (0 when none). The body is
// valid UTF-8: it came from a JSON text.
char32_t first_non_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!unicode_space(c)) return c;
    i += len;
  }
  return 0;
}

} // namespace

std::optional<NetRule> select_rule(const ProxyRuleList::List& rules, std::string_view method, std::string_view url) {
  for (const auto& rule : rules) {
    if (rule.enabled == false || rule.action == "breakpoint") continue;
    if (rule.method && !rule.method->empty() && *rule.method != "*" && !ascii_iequals(*rule.method, method)) continue;
    if (rule.url && !url_pattern_matches(*rule.url, url)) continue;
    return rule;
  }
  return std::nullopt;
}

std::chrono::milliseconds rule_delay(const NetRule& rule) {
  std::uint64_t ms = rule.delay_ms.value_or(0);
  return std::chrono::milliseconds(std::min<std::uint64_t>(ms, kMaxRuleDelay.count()));
}

MockReply mock_reply(const NetRule& rule) {
  MockReply out;
  out.recorded_status = rule.status.value_or(200);
  out.body = rule.body.value_or("");
  if (rule.headers) out.headers = *rule.headers;
  bool typed = std::any_of(out.headers.begin(), out.headers.end(),
                           [](const auto& h) { return ascii_iequals(h.first, "content-type"); });
  if (!typed) {
    char32_t first = first_non_space(out.body);
    out.headers["content-type"] = first == U'{' || first == U'[' ? "application/json" : "text/plain; charset=utf-8";
  }
  for (const auto& [name, value] : out.headers) {
    if (!sendable_name(name) || !sendable_value(value)) {
      out.unsendable = "the mock rule's header \"" + name + "\" cannot be sent (invalid name, or a value with line breaks "
                       "or bytes outside visible ASCII)";
      out.response = fail_response(out.unsendable);
      return out;
    }
  }
  out.response.status = out.recorded_status >= 100 && out.recorded_status <= 999 ? out.recorded_status : 200;
  for (const auto& [name, value] : out.headers) out.response.headers.push_back({name, value});
  out.response.body = out.body;
  return out;
}

std::string fail_message(const NetRule& rule) {
  return rule.error && !rule.error->empty() ? *rule.error : std::string(kDefaultFailMessage);
}

engine::LocalResponse fail_response(std::string_view message) {
  return engine::LocalResponse{502, {{"content-type", "text/plain; charset=utf-8"}}, "Vantrix: " + std::string(message)};
}

} // namespace vx::proxy
