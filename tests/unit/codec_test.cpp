#include "util/base64.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace vx {
namespace {

TEST(Base64, RoundTripsBothAlphabets) {
  struct Case {
    std::string bytes, std, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\0\x01\xfe", 3), "AAH+", "AAH-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.std);
    EXPECT_EQ(base64url_encode(c.bytes), c.url);
    EXPECT_EQ(base64_decode(c.std), c.bytes);
    EXPECT_EQ(base64url_decode(c.url), c.bytes);
  }
}

TEST(Base64, StrictDecodingRejectsNonCanonicalInput) {
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "====", "Zm9v\n", " Zm9v", "Zm-v", "Zg==Zg==", "Zm8=="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
  for (const char* bad : {"Zg==", "Zh", "Z", "Zm+v", "Zm9"}) {
    EXPECT_FALSE(base64url_decode(bad)) << bad;
  }
  EXPECT_TRUE(base64url_decode("Zm8"));
}

TEST(Utf8, StrictAndLossy) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                     // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},      // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xE2\x82", false, "\xEF\xBF\xBD"},                                  // truncated: one maximal subpart
      {"\xF0\x9F\x98" "x", false, "\xEF\xBF\xBD" "x"},
      // ASCII is checked a word at a time: faults just past, across and at the end of one
      {"0123456789\xFF" "abcdefgh", false, "0123456789\xEF\xBF\xBD" "abcdefgh"},
      {"0123456\xE2\x82\xAC" "0123456789", true, "0123456\xE2\x82\xAC" "0123456789"},
      {"0123456\xE2\x82" "0123456789", false, "0123456\xEF\xBF\xBD" "0123456789"},
      {"01234567\xE2\x82", false, "01234567\xEF\xBF\xBD"},
      {"\x80" "0123456789abcdef", false, "\xEF\xBF\xBD" "0123456789abcdef"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
  }
}

TEST(Uuid, Version4LowerCaseHyphenated) {
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

} // namespace
} // namespace vx

#include "util/authority.hpp"

namespace vx {
namespace {

TEST(Authority, SplitsHostAndPort) {
  struct Case {
    const char* in;
    bool ok;
    const char* host;
    const char* port;
  } cases[] = {
      {"example.com", true, "example.com", ""},
      {"example.com:8080", true, "example.com", "8080"},
      {"[::1]", true, "::1", ""},
      {"[::1]:443", true, "::1", "443"},
      {"127.0.0.1:", true, "127.0.0.1", ""},
      {"[::1", false, "", ""},
      {"[::1]x", false, "", ""},
      {"", false, "", ""},
      {":80", false, "", ""},
      {"[]:80", false, "", ""},
  };
  for (const auto& c : cases) {
    auto got = split_authority(c.in);
    ASSERT_EQ(got.has_value(), c.ok) << c.in;
    if (!got) continue;
    EXPECT_EQ(got->host, c.host) << c.in;
    EXPECT_EQ(got->port, c.port) << c.in;
  }
}

} // namespace
} // namespace vx
