#include "proxy/url_pattern.hpp"

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

// `piece` in `url` at `from` or later: the position after it, or npos. Knuth-Morris-Pratt,
// linear in both however repetitive they are (a Boyer-Moore table is not, for such pieces).
std::size_t find_after(std::string_view url, std::string_view piece, std::size_t from) {
  std::string_view rest = url.substr(from);
  if (piece.empty()) return from;
  if (piece.size() > rest.size()) return std::string_view::npos;
  // border[i]: the length of the longest proper prefix of piece[0..i] that is also its suffix.
  std::vector<std::uint32_t> border(piece.size(), 0);
  for (std::size_t i = 1, k = 0; i < piece.size(); ++i) {
    while (k > 0 && piece[i] != piece[k]) k = border[k - 1];
    if (piece[i] == piece[k]) ++k;
    border[i] = static_cast<std::uint32_t>(k);
  }
  for (std::size_t i = 0, k = 0; i < rest.size(); ++i) {
    while (k > 0 && rest[i] != piece[k]) k = border[k - 1];
    if (rest[i] == piece[k]) ++k;
    if (k == piece.size()) return from + i + 1;
  }
  return std::string_view::npos;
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

} // namespace

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  if (pattern.empty()) return true;
  url = url.substr(0, kMaxMatchedUrl);
  if (auto matched = regex_form(pattern, url)) return *matched;
  if (pattern.find('*') != std::string_view::npos) return wildcard_form(pattern, url);
  return find_after(url, pattern, 0) != std::string_view::npos;
}

} // namespace vx::proxy
