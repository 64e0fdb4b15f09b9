#include "proxy/body_text.hpp"
#include "proxy/capture.hpp"
#include "proxy/handler.hpp"
#include "proxy/rules.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace vx::proxy {
namespace {

TEST(UrlPattern, Forms) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  } cases[] = {
      {"", "http://a/", true},
      {"/API/i", "http://h/api/x", true},
      {"/API/", "http://h/api/x", false},
      {"/API/iu", "http://h/api/x", true},
      {"/x/ii", "http://h/X", true},        // repeated flags are kept and accepted
      {"/a/g", "http://h/b", false},        // g is no flag: a substring
      {"/a/g", "http://h/a/g", true},
      {"/segment/more", "http://h/segment/more", true},
      {"/", "http://h/", true},
      {"//", "http://h//", true},
      {"//", "a/b/", false},
      {"/^http:\\/\\/h\\/$/", "http://h/", true},
      {"/(a/", "http://h/(a/", true},       // does not compile: a substring
      {"/(a*/", "http://h/(abc/", true},    // does not compile, has a star: a wildcard
      {"/(?=a)/", "http://h/a", false},     // look-ahead does not compile: substring "/(?=a)/"
      {"*", "anything", true},
      {"a*c", "http://h/abc", true},
      {"a*c", "http://h/ca", false},
      {"**", "", true},
      {"h/a.c", "http://h/abc", false},     // substring, dots are dots
      {"h/a.c*", "http://h/abc", false},    // wildcard pieces match themselves
      {"/a.c/", "http://h/abc", true},
      {"/^a$/m", "x\na\ny", true},
      {"/^a$/", "x\na\ny", false},
      {"/a.b/s", "a\nb", true},
      {"/a.b/", "a\nb", false},
      {"Case", "http://h/case", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.match) << c.pattern << " " << c.url;
  // An expression past the size limit does not compile: it is a substring then.
  std::string huge = "/" + std::string(20000, 'a') + "/";
  EXPECT_FALSE(url_pattern_matches(huge, std::string(20000, 'a')));
}

// Letters in no order a pattern could exploit.
std::string varied_letters(std::size_t n) {
  std::string s;
  std::uint32_t x = 12345;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

// Seconds per call: the best of three rounds of calls that take at least 20 ms together.
double seconds_per_call(const std::function<void()>& call) {
  using Clock = std::chrono::steady_clock;
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    int calls = 0;
    do {
      call();
      ++calls;
    } while (Clock::now() - start < std::chrono::milliseconds(20));
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / calls);
  }
  return best;
}

// A pattern that repeats itself costs what a varied one of the same length and shape does:
// matching is linear in the pattern, not quadratic. A ratio, never a clock limit.
TEST(UrlPattern, RepetitivePatternsCostWhatVariedOnesDo) {
  const std::string url = "http://h/" + std::string(4087, 'a');
  auto pieces = [](std::size_t count, std::size_t size, bool repetitive) {
    std::string pattern;
    for (std::size_t i = 0; i < count; ++i) {
      pattern += repetitive ? std::string(size, 'a') : varied_letters(size);
      if (i + 1 < count) pattern += '*';
    }
    return pattern;
  };
  struct Case {
    const char* name;
    std::string repetitive;
    std::string varied;
  } cases[] = {
      {"plain, 256 KiB", std::string(256 * 1024, 'a'), varied_letters(256 * 1024)},
      {"plain, within the URL", std::string(4000, 'a') + "b", varied_letters(4001)},
      {"wildcard, 64 KiB pieces", pieces(4, 64 * 1024, true), pieces(4, 64 * 1024, false)},
      {"wildcard, pieces within the URL", pieces(2, 2000, true) + "b", pieces(2, 2000, false) + "b"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(url_pattern_matches(c.repetitive, url)) << c.name;
    EXPECT_FALSE(url_pattern_matches(c.varied, url)) << c.name;
    double repetitive = seconds_per_call([&] { url_pattern_matches(c.repetitive, url); });
    double varied = seconds_per_call([&] { url_pattern_matches(c.varied, url); });
    EXPECT_LT(repetitive, 20 * varied) << c.name << ": " << repetitive << " s against " << varied << " s";
  }
}

TEST(SelectRule, FirstUsableRuleInOrder) {
  NetRule off;
  off.enabled = false;
  NetRule breakpoint;
  breakpoint.action = "breakpoint";
  NetRule post;
  post.method = "post";
  post.action = "mock";
  NetRule any_get;
  any_get.method = "GE";
  ProxyRuleList::List rules{off, breakpoint, post, any_get};
  EXPECT_EQ(select_rule(rules, "POST", "u")->action, "mock");
  EXPECT_FALSE(select_rule(rules, "GET", "u"));
  NetRule star;
  star.method = "*";
  star.url = "x";
  rules.push_back(star);
  EXPECT_TRUE(select_rule(rules, "GET", "axb"));
  EXPECT_FALSE(select_rule(rules, "GET", "ab"));
}

TEST(MockReply, StatusHeadersAndSniff) {
  NetRule rule;
  rule.action = "mock";
  rule.body = "\xC2\xA0\xE3\x80\x80[1]";  // U+00A0 U+3000 before the bracket
  auto m = mock_reply(rule);
  EXPECT_EQ(m.headers.at("content-type"), "application/json");
  EXPECT_EQ(m.response.status, 200u);
  rule.body = "\xC2\xB7{";  // a middle dot is no white space
  EXPECT_EQ(mock_reply(rule).headers.at("content-type"), "text/plain; charset=utf-8");
  rule.status = 42;
  rule.headers = std::map<std::string, std::string>{{"CONTENT-TYPE", "a/b"}, {"X-A", "1"}};
  m = mock_reply(rule);
  EXPECT_EQ(m.recorded_status, 42);
  EXPECT_EQ(m.response.status, 200u);
  EXPECT_EQ(m.headers.size(), 2u);
  EXPECT_TRUE(m.unsendable.empty());
  ASSERT_EQ(m.response.headers.size(), 2u);
  EXPECT_EQ(m.response.headers[0].name, "CONTENT-TYPE");
  rule.headers = std::map<std::string, std::string>{{"X-A", "tab\tok"}, {"X-B", "bad\x7F"}};
  m = mock_reply(rule);
  EXPECT_NE(m.unsendable.find("\"X-B\""), std::string::npos);
  EXPECT_EQ(m.response.status, 502u);
}

TEST(RuleDelay, Capped) {
  NetRule rule;
  EXPECT_EQ(rule_delay(rule).count(), 0);
  rule.delay_ms = 500000;
  EXPECT_EQ(rule_delay(rule).count(), 120000);
}

engine::RequestHead head(std::string target, engine::Headers headers) {
  engine::RequestHead h;
  h.method = "GET";
  h.target = std::move(target);
  h.headers = std::move(headers);
  return h;
}

TEST(RequestHost, AuthorityOrHostHeader) {
  struct Case {
    engine::RequestHead head;
    std::optional<std::string> host;
    std::string url;
  } cases[] = {
      {head("http://u:p@ExAmple.com:81/a", {}), "example.com", "http://u:p@ExAmple.com:81/a"},
      {head("http://a@b@[::1]:8/x", {}), "[::1]", "http://a@b@[::1]:8/x"},
      {head("https://H?q", {}), "h", "https://H/?q"},
      {head("HTTP://x.com#frag", {}), "x.com", "http://x.com/"},
      {head("HttpS://A:1/p?q#f#g", {}), "a", "https://A:1/p?q"},
      {head("/a?b=1", {{"Host", "ExAmple.COM:8080"}}), "example.com", "http://example.com/a?b=1"},
      {head("/a", {{"host", "u@h"}}), "u@h", "http://u@h/a"},
      {head("/a", {{"Host", "caf\xC3\xA9"}}), std::nullopt, "http:///a"},
      {head("/a", {{"Host", "x\x7F"}}), std::nullopt, "http:///a"},
      {head("/a", {{"Host", "first"}, {"Host", "second"}}), "first", "http://first/a"},
      {head("/a", {}), std::nullopt, "http:///a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_host(c.head), c.host) << c.head.target;
    EXPECT_EQ(recorded_url(c.head, request_host(c.head)), c.url) << c.head.target;
  }
}

TEST(HeadersObjectText, CompactInKeyOrder) {
  EXPECT_EQ(headers_object_text({{"set-cookie", "a=1, b=2"}, {"b", "x\""}}), "{\"b\":\"x\\\"\",\"set-cookie\":\"a=1, b=2\"}");
  EXPECT_EQ(headers_object_text({}), "{}");
}

TEST(CaptureBody, KeepsTwoMebibytesCountsAll) {
  CaptureBody body;
  std::string piece(1 << 20, 'x');
  for (int i = 0; i < 3; ++i) body.add(piece);
  body.add("");
  EXPECT_EQ(body.kept().size(), kKeptBodyBytes);
  EXPECT_EQ(body.total(), 3u << 20);
}

std::string zlib_compress(const std::string& in, bool gzip) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(DecodeContentEncoding, Encodings) {
  std::string gz = zlib_compress("hello", true);
  EXPECT_EQ(decode_content_encoding(gz, " GZIP ").bytes, "hello");
  EXPECT_EQ(decode_content_encoding(gz, "x-gzip").bytes, "hello");
  EXPECT_EQ(decode_content_encoding(gz + gz, "gzip").bytes, "hellohello");
  EXPECT_EQ(decode_content_encoding(gz, "gzip, br").bytes, gz);  // a list stays undecoded
  EXPECT_EQ(decode_content_encoding(gz.substr(0, gz.size() - 3), "gzip").bytes, gz.substr(0, gz.size() - 3));
  EXPECT_EQ(decode_content_encoding(gz + "junk", "gzip").bytes, gz + "junk");
  EXPECT_EQ(decode_content_encoding(zlib_compress("z", false), "deflate").bytes, "z");
  EXPECT_EQ(decode_content_encoding("\x8f\x05\x80hello brotli\x03", "br").bytes, "hello brotli");
  EXPECT_EQ(decode_content_encoding("\x8f\x05\x80hello", "br").bytes, "\x8f\x05\x80hello");
  EXPECT_EQ(decode_content_encoding("plain", "identity").bytes, "plain");
  auto bomb = decode_content_encoding(zlib_compress(std::string(20 << 20, 'a'), true), "gzip");
  EXPECT_TRUE(bomb.capped);
  EXPECT_EQ(bomb.bytes.size(), kMaxDecodedBytes);
}

TEST(BodyDisplayText, Rules) {
  struct Case {
    std::string bytes;
    std::uint64_t total;
    bool truncated;
    const char* type;
    std::string text;
  } cases[] = {
      {"", 0, false, "text/plain", ""},
      {"hi", 2, false, "", "hi"},
      {"hi", 9, true, "text/plain", "hi\n\xE2\x80\xA6 [9 bytes total]"},
      {"hi", 2, false, "IMAGE/PNG; q=1", "[binary image/png \xC2\xB7 2 bytes]"},
      {"hi", 2, false, "application/x-protobuf", "[binary application/x-protobuf \xC2\xB7 2 bytes]"},
      {"hi", 2, false, "font/woff2", "[binary font/woff2 \xC2\xB7 2 bytes]"},
      {"hi", 2, false, " video/mp4", "hi"},  // the prefix test is on the untrimmed type
      {"\xFF", 7, true, "application/json", "[binary application/json \xC2\xB7 7 bytes]"},
      {"\xFF", 1, false, "", "[binary data \xC2\xB7 1 bytes]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body_display_text(c.bytes, c.total, c.truncated, c.type), c.text) << c.type;
  }
  EXPECT_EQ(captured_body_text(zlib_compress("{}", true), 22, "gzip", "application/json"), "{}");
}

} // namespace
} // namespace vx::proxy
