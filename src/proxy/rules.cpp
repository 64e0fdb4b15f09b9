#include "proxy/rules.hpp"

#include "proxy/capture.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>

namespace vx::proxy {
namespace {

// Longer expressions are treated as not compiling; memory for one program is bounded too.
constexpr std::size_t kMaxPatternBytes = 16 * 1024;
constexpr int64_t kMaxRegexMemory = 2 << 20;
// Matching costs about program size times URL length: with both bounded, one request's
// matching stays within milliseconds whatever the rules say.
constexpr int kMaxProgramSize = 256;
constexpr std::size_t kMaxMatchedUrl = 4096;
constexpr std::size_t kCompiledCacheLimit = 64;

// Compiled once per connection thread; null when the expression does not compile or its
// program is too large to search cheaply.
const RE2* compiled(const std::string& expression) {
  thread_local std::unordered_map<std::string, std::unique_ptr<RE2>> cache;
  if (auto it = cache.find(expression); it != cache.end()) return it->second.get();
  if (cache.size() >= kCompiledCacheLimit) cache.clear();
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kMaxRegexMemory);
  auto re = std::make_unique<RE2>(expression, options);
  if (!re->ok() || re->ProgramSize() > kMaxProgramSize) re.reset();
  return cache.emplace(expression, std::move(re)).first->second.get();
}

// Searches; nullopt when the expression does not compile.
std::optional<bool> search(const std::string& expression, std::string_view url) {
  if (expression.size() > kMaxPatternBytes) return std::nullopt;
  const RE2* re = compiled(expression);
  if (!re) return std::nullopt;
  return RE2::PartialMatch(url, *re);
}

// `piece` in `url` at `from` or later: the position after it, or npos. Linear in both.
std::size_t find_after(std::string_view url, std::string_view piece, std::size_t from) {
  std::string_view rest = url.substr(from);
  auto it = std::search(rest.begin(), rest.end(), std::boyer_moore_searcher(piece.begin(), piece.end()));
  if (it == rest.end() && !piece.empty()) return std::string_view::npos;
  return from + static_cast<std::size_t>(it - rest.begin()) + piece.size();
}

// The "/expr/flags" form, when the pattern has it and the expression compiles.
std::optional<bool> regex_form(std::string_view pattern, std::string_view url) {
  if (pattern.size() < 3 || pattern.front() != '/') return std::nullopt;
  std::size_t last = pattern.rfind('/');
  if (last == 0) return std::nullopt;
  std::string flags;
  for (char f : pattern.substr(last + 1)) {
    if (f != 'i' && f != 'm' && f != 's' && f != 'u') return std::nullopt;
    if (f != 'u') flags += f;  // Unicode is always on
  }
  std::string expression(pattern.substr(1, last - 1));
  if (!flags.empty()) expression = "(?" + flags + ")" + expression;
  return search(expression, url);
}

// Each piece between stars, in order, each after the one before: what ".*" between them matches.
bool wildcard_form(std::string_view pattern, std::string_view url) {
  std::size_t at = 0;
  for (std::size_t start = 0;;) {
    std::size_t star = pattern.find('*', start);
    at = find_after(url, pattern.substr(start, star == std::string_view::npos ? star : star - start), at);
    if (at == std::string_view::npos) return false;
    if (star == std::string_view::npos) return true;
    start = star + 1;
  }
}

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

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  if (pattern.empty()) return true;
  url = url.substr(0, kMaxMatchedUrl);
  if (auto matched = regex_form(pattern, url)) return *matched;
  if (pattern.find('*') != std::string_view::npos) return wildcard_form(pattern, url);
  return find_after(url, pattern, 0) != std::string_view::npos;
}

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
