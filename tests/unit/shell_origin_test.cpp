/*
 * Runs url_origin over a table of URLs, expecting the lowercased scheme and host plus any port, or
 * nullopt where no acceptable host follows the scheme.
 */
#include "shell/origin.hpp"

#include <gtest/gtest.h>

using vx::shell::url_origin;

// A backslash ends the host just as a slash does, so the @ after it is ignored, while an @ or %
// within the host rejects the URL.
TEST(ShellOrigin, OriginOfUrls) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"vantrix://app/index.html", "vantrix://app"},
      {"vantrix://app", "vantrix://app"},
      {"VANTRIX://App/x?y#z", "vantrix://app"},
      {"http://127.0.0.1:1420/", "http://127.0.0.1:1420"},
      {"http://127.0.0.1:14200/", "http://127.0.0.1:14200"},
      {"http://localhost:1420?x", "http://localhost:1420"},
      {"vantrix://app@evil.example/", std::nullopt},
      {"vantrix://app\\@evil/", "vantrix://app"},
      {"vantrix://app%2f/", std::nullopt},
      {"about:blank", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"://app/", std::nullopt},
      {"1x://app/", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}
