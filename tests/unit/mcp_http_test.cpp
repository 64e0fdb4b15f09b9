#include "mcp/http.hpp"
#include "mcp/messages.hpp"

#include <gtest/gtest.h>

namespace vx::mcp {
namespace {

TEST(McpHttp, ContentLength) {
  struct Case {
    const char* value;  // nullptr: no header
    std::uint64_t length;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"12", 12},
      {"+12", 12},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", 0},  // overflow
      {"99999999999999999999", 0},
      {"-12", 0},
      {"12a", 0},
      {"1 2", 0},
      {"+", 0},
      {"++1", 0},
      {"0x10", 0},
  };
  for (const auto& c : cases) {
    std::string value = c.value ? c.value : "";
    EXPECT_EQ(parse_content_length(c.value ? &value : nullptr), c.length) << (c.value ? c.value : "(none)");
  }
}

TEST(McpHttp, LoopbackHost) {
  struct Case {
    const char* value;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:9798", true},
      {"localhost:9798", true},
      {"  localhost  ", true},
      {"[::1]:9798", true},
      {"[::1]", true},
      {"[[::1]", true},
      {"http://localhost:9798", true},
      {"http://http://127.0.0.1", true},
      {"https://[::1]:1", true},
      {"http://https://localhost", true},   // "http://" first, then "https://"
      {"https://http://localhost", false},  // the other way round is not undone
      {"LOCALHOST", false},
      {"null", false},
      {"", false},
      {"::1", false},  // cut at its first ':'
      {"127.0.0.2", false},
      {"localhost.evil", false},
      {"evil:127.0.0.1", false},
      {"[::1", true},  // no ']': nothing is cut
      {"[::2]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.value), c.loopback) << c.value;
}

TEST(McpHttp, HeadParsing) {
  HttpHead head = parse_head(
      "POST  /mcp?x=1  HTTP/1.1\r\nhost: a\r\nno colon here\r\nHOST: b\r\n X-Y : v: w \r\nEmpty:\r\nBad: \xff");
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.target, "/mcp?x=1");
  EXPECT_EQ(head.path, "/mcp");
  ASSERT_NE(head.header("Host"), nullptr);
  EXPECT_EQ(*head.header("Host"), "a");  // the first match wins, whatever the case
  EXPECT_EQ(*head.header("x-y"), "v: w");
  EXPECT_EQ(*head.header("empty"), "");
  EXPECT_EQ(*head.header("bad"), "\xEF\xBF\xBD");
  EXPECT_EQ(head.header("no colon here"), nullptr);

  HttpHead bare = parse_head("GET");
  EXPECT_EQ(bare.method, "GET");
  EXPECT_EQ(bare.target, "");
  EXPECT_EQ(bare.path, "");
}

TEST(McpHttp, ResponseBytes) {
  EXPECT_EQ(build_http_response({"403 Forbidden", "text/plain", "Forbidden"}),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\nForbidden");
  EXPECT_EQ(build_http_response({"202 Accepted", "text/plain", ""}),
            "HTTP/1.1 202 Accepted\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
}

TEST(McpHttp, TokenCheck) {
  auto status_of = [](const std::string& auth, const std::string& token) -> std::string {
    std::string text = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!auth.empty()) text += "Authorization: " + auth + "\r\n";
    auto answer = check_request(parse_head(text), token);
    return answer ? answer->status : "pass";
  };
  EXPECT_EQ(status_of("Bearer tok", "tok"), "pass");
  EXPECT_EQ(status_of("", "tok"), "401 Unauthorized");
  EXPECT_EQ(status_of("bearer tok", "tok"), "401 Unauthorized");
  EXPECT_EQ(status_of("Bearer  tok", "tok"), "401 Unauthorized");
  EXPECT_EQ(status_of("Bearer tok2", "tok"), "401 Unauthorized");
  EXPECT_EQ(status_of("Bearer to", "tok"), "401 Unauthorized");
  EXPECT_EQ(status_of("Basic tok", "tok"), "401 Unauthorized");
  // With no stored token nothing is admitted, not even an empty bearer.
  EXPECT_EQ(status_of("Bearer", ""), "401 Unauthorized");
  EXPECT_EQ(status_of("", ""), "401 Unauthorized");

  auto answer = check_request(parse_head("GET /mcp HTTP/1.1\r\nHost: localhost\r\n"), "tok");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->content_type, "application/json");
  EXPECT_EQ(answer->body, R"({"error":{"code":-32001,"message":"Missing or wrong Vantrix MCP token"},"id":null,"jsonrpc":"2.0"})");
}

TEST(McpHttp, SyntaxErrorNamesPlace) {
  std::string two_lines = json_syntax_error("{\n  \"a\": x}");
  EXPECT_NE(two_lines.find("line 2, column"), std::string::npos) << two_lines;
  EXPECT_EQ(two_lines.find("[json.exception"), std::string::npos) << two_lines;
  EXPECT_NE(json_syntax_error("").find("line 1, column 1"), std::string::npos);
  // Bytes the reader quotes back stay valid UTF-8 in the answer.
  std::string broken = json_syntax_error("\"\xC3");
  EXPECT_FALSE(broken.empty());
  EXPECT_EQ(to_compact(Json(broken)).find('\xC3'), std::string::npos);
  // Too deep for the reader, though well-formed.
  EXPECT_NE(json_syntax_error(std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']')).find("nesting"),
            std::string::npos);
}

// The messages read without the body's document are those the whole document holds, written
// as the JSON writer writes them.
TEST(McpMessages, AsTheParsedBodyHoldsThem) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string bodies[] = {
      "", "{", "[1,]", "{\"id\":1}x", "\"\xff\"", "{\"id\":\"\\ud800\"}",
      R"({"jsonrpc":"2.0","method":"m","id":7,"params":{"z":[1,2.5,-3,1e400,18446744073709551615],"a":"\u00e9\n"}})",
      R"({"method":"note"})", R"({"id":null,"method":"note"})", R"({"id":1e400})", R"({"id":1,"id":null})", R"({"id":null,"id":"b"})",
      R"([{"id":1,"method":"a"},{"method":"n"},{"id":"b","method":"c","b":{"y":1,"x":{"id":0}}},3,[{"id":2}],{}])",
      "[]", "[[]]", "7", "\"text\"", R"({"id":{"b":[{}],"a":true},"k":{"k":1,"k":2}})",
      R"({"b":1,"a":2,"B":3,"":4,"\u00e9":5,"e":6})",
      R"([{"z":{"y":[{"b":{"d":1,"c":[{"f":1,"e":2}]},"a":0}],"x":0},"id":{"q":{"s":1,"r":2},"p":1}},{"id":2}])",
      R"({"id":1,"a":{"b":1,"b":{"d":1,"c":2},"a":""
"},"a":3,"
":4,"\":5})",
      "{\"id\":1,\"d\":" + nested(kJsonMaxDepth - 1) + "}",
      "{\"id\":1,\"d\":" + nested(kJsonMaxDepth) + "}",
  };
  for (const auto& body : bodies) {
    auto doc = parse_json(body);
    auto messages = read_request_messages(body);
    ASSERT_EQ(messages.has_value(), doc.has_value()) << body;
    if (!doc) continue;
    std::vector<std::string> texts, ids;
    for (const auto& m : doc->is_array() ? *doc : Json::array({*doc})) {
      if (!m.is_object() || !m.contains("id") || m["id"].is_null()) continue;
      texts.push_back(to_compact(m));
      ids.push_back(to_compact(m["id"]));
    }
    EXPECT_EQ(messages->batch(), doc->is_array()) << body;
    ASSERT_EQ(messages->size(), texts.size()) << body;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      std::string message;
      messages->append_message(message, i);
      EXPECT_EQ(message, texts[i]) << body;
      EXPECT_EQ(messages->id(i), ids[i]) << body;
      EXPECT_EQ(json_rpc_error_text(-32603, "late \"x\"", messages->id(i)),
                to_compact(json_rpc_error(-32603, "late \"x\"", *parse_json(ids[i]))));
    }
  }
}

} // namespace
} // namespace vx::mcp
