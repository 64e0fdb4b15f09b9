#pragma once
// A traffic rule's `url` pattern, matched against a request's URL.
#include <string_view>

namespace vx::proxy {

// "/expr/flags" (flags from i, m, s, u), else a `*` wildcard, else a substring. An empty
// pattern matches every URL. Only the URL's first 4,096 bytes are matched, a wildcard or
// substring costs time linear in the pattern and the URL, and an expression whose program
// is large counts as not compiling, so that no pattern makes one request's matching slow.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

} // namespace vx::proxy
