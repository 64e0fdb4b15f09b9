// Any pattern and URL: matching never crashes, and a wildcard or substring pattern matches
// exactly when the plain search of each piece in turn says it does.
// Input: the pattern, a zero byte, the URL.
// fuzz-sources: src/proxy/url_pattern.cpp
#include "proxy/url_pattern.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool pieces_in_order(std::string_view pattern, std::string_view url) {
  url = url.substr(0, 4096);
  std::size_t at = 0;
  for (std::size_t start = 0;;) {
    std::size_t star = pattern.find('*', start);
    auto piece = pattern.substr(start, star == std::string_view::npos ? star : star - start);
    std::size_t found = url.find(piece, at);
    if (found == std::string_view::npos) return false;
    at = found + piece.size();
    if (star == std::string_view::npos) return true;
    start = star + 1;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t zero = input.find('\0');
  if (zero == std::string_view::npos) return 0;
  auto pattern = input.substr(0, zero);
  auto url = input.substr(zero + 1);
  bool matched = vx::proxy::url_pattern_matches(pattern, url);
  // A pattern that does not start with a slash is never an expression.
  if (!pattern.starts_with('/') && matched != pieces_in_order(pattern, url)) std::abort();
  return 0;
}
