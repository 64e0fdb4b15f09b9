#include "mcp/state.hpp"
#include "mcp/stdio_bridge.hpp"

#include <gtest/gtest.h>

namespace vx::mcp {
namespace {

TEST(McpConfigFile, TextForm) {
  EXPECT_EQ(mcp_config_text({true, 9798, "ab\"c"}), "{\n  \"enabled\": true,\n  \"port\": 9798,\n  \"token\": \"ab\\\"c\"\n}");
  EXPECT_EQ(mcp_config_text({}), "{\n  \"enabled\": false,\n  \"port\": 0,\n  \"token\": \"\"\n}");
}

TEST(McpConfigFile, StrictRead) {
  struct Case {
    const char* text;
    bool usable;
    bool enabled = false;
    int port = 0;
    const char* token = "";
  } cases[] = {
      {"{\n  \"enabled\": true,\n  \"port\": 9798,\n  \"token\": \"t\"\n}", true, true, 9798, "t"},
      {" \n{\"token\":\"x\",\"port\":0,\"enabled\":false,\"other\":[1]}\n\t", true, false, 0, "x"},
      {"[true, 65535, \"t\"]", true, true, 65535, "t"},
      {"{\"enabled\":true,\"port\":1,\"port\":2,\"token\":\"t\"}", false},  // a member twice
      {"{\"enabled\":true,\"port\":1}", false},
      {"{\"enabled\":1,\"port\":1,\"token\":\"t\"}", false},
      {"{\"enabled\":true,\"port\":9798.0,\"token\":\"t\"}", false},
      {"{\"enabled\":true,\"port\":65536,\"token\":\"t\"}", false},
      {"{\"enabled\":true,\"port\":-1,\"token\":\"t\"}", false},
      {"{\"enabled\":true,\"port\":1,\"token\":null}", false},
      {"{\"enabled\":true,\"port\":1,\"token\":\"t\"} x", false},
      {"[true, 1]", false},
      {"[true, 1, \"t\", 0]", false},
      {"\"x\"", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto config = parse_mcp_config(c.text);
    ASSERT_EQ(config.has_value(), c.usable) << c.text;
    if (!config) continue;
    EXPECT_EQ(config->enabled, c.enabled) << c.text;
    EXPECT_EQ(config->port, c.port) << c.text;
    EXPECT_EQ(config->token, c.token) << c.text;
  }
}

TEST(McpPending, EachEntryIsTakenOnce) {
  McpState state;
  std::vector<Json> got;
  state.pending[7] = [&](Json m) { got.push_back(std::move(m)); };
  deliver_reply(state, 8, 1);  // never issued
  deliver_reply(state, 7, nullptr);
  deliver_reply(state, 7, 2);  // already answered
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].is_null());
  EXPECT_TRUE(state.pending.empty());
  EXPECT_FALSE(take_pending_request(state.pending, 7));
}

TEST(McpBridge, RequestBytes) {
  EXPECT_EQ(bridge_request({true, 9798, "t"}, R"(  {"id":1}  )"),
            "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:9798\r\nAuthorization: Bearer t\r\n"
            "Content-Type: application/json\r\nAccept: application/json\r\nContent-Length: 12\r\n"
            "Connection: close\r\n\r\n  {\"id\":1}  ");
}

} // namespace
} // namespace vx::mcp
