/*
 * Feeds JSON texts to parse_page_call and checks the id, command and arguments it returns, or that
 * it returns nothing for malformed calls.
 */
#include "shell/message.hpp"

#include <gtest/gtest.h>

using vx::Json;
using vx::shell::parse_page_call;

TEST(ShellMessage, PageCalls) {
  auto call = parse_page_call(R"({"id":7,"cmd":"send","args":{"conn":"c1"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->cmd, "send");
  EXPECT_EQ(call->args, Json::parse(R"({"conn":"c1"})"));

  auto bare = parse_page_call(R"({"cmd":"machine_name","id":18446744073709551615})");
  ASSERT_TRUE(bare);
  // The largest unsigned 64-bit value must come through exactly; a detour through double would
  // round it.
  EXPECT_EQ(bare->id, 18446744073709551615u);
  // Absent args become an empty object.
  EXPECT_EQ(bare->args, Json::object());

  // args travel as given: the command table judges them
  auto odd = parse_page_call(R"({"id":1,"cmd":"x","args":[1]})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->args, Json::parse("[1]"));

  for (const char* bad : {"", "not json", "[]", R"({"id":-1,"cmd":"x"})", R"({"id":1.5,"cmd":"x"})",
                          R"({"id":"1","cmd":"x"})", R"({"id":1})", R"({"id":1,"cmd":2})", R"({"cmd":"x"})"}) {
    EXPECT_FALSE(parse_page_call(bad)) << bad;
  }
}
