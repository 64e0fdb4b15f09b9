#include "app/args.hpp"
#include "app/run_mode.hpp"

#include <gtest/gtest.h>

namespace vx::app {
namespace {

Json j(const char* text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(Json());
}

TEST(ProxyConfigDecoding, Table) {
  struct Case {
    const char* input;
    const char* error;  // nullptr: decodes
  } cases[] = {
      {R"({"enabled":true,"port":9090,"lan":false,"ssl":"all","hosts":["a.com"],"system":true})", nullptr},
      {R"({"system":false,"hosts":[],"ssl":"","lan":true,"port":0,"enabled":false,"extra":{"x":1}})", nullptr},
      {R"([true,65535,false,"off",[],false])", nullptr},
      {R"({"enabled":true,"port":1,"lan":false,"ssl":"","hosts":[]})", "missing field `system`"},
      {R"({"port":1})", "missing field `enabled`"},
      {R"({"enabled":true,"port":65536,"lan":false,"ssl":"","hosts":[],"system":false})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"enabled":true,"port":9090.0,"lan":false,"ssl":"","hosts":[],"system":false})",
       "invalid type: floating point `9090.0`, expected u16"},
      {R"({"enabled":true,"port":-1,"lan":false,"ssl":"","hosts":[],"system":false})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"enabled":null,"port":1,"lan":false,"ssl":"","hosts":[],"system":false})",
       "invalid type: null, expected a boolean"},
      {R"({"enabled":true,"port":1,"lan":false,"ssl":"","hosts":[1],"system":false})",
       "invalid type: integer `1`, expected a string"},
      {R"([true,9090,false,"off",[]])", "invalid length 5, expected struct ProxyConfig with 6 elements"},
      {R"([true,9090,false,"off",[],false,1])", "invalid length 7, expected struct ProxyConfig with 6 elements"},
      {R"("config")", "invalid type: string \"config\", expected struct ProxyConfig"},
      {"null", "invalid type: null, expected struct ProxyConfig"},
  };
  for (const auto& c : cases) {
    auto got = deserialize_proxy_config(j(c.input));
    if (!c.error) {
      EXPECT_TRUE(std::holds_alternative<proxy::ProxyConfig>(got)) << c.input << ": " << std::get<std::string>(got);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.input;
      EXPECT_EQ(std::get<std::string>(got), c.error) << c.input;
    }
  }
  auto config = std::get<proxy::ProxyConfig>(deserialize_proxy_config(j(R"([true,65535,true,"list",["a","b"],true])")));
  EXPECT_TRUE(config.enabled && config.lan && config.system);
  EXPECT_EQ(config.port, 65535);
  EXPECT_EQ(config.ssl, "list");
  EXPECT_EQ(config.hosts, (std::vector<std::string>{"a", "b"}));
}

TEST(NetRuleDecoding, Table) {
  struct Case {
    const char* list;
    bool decodes;
  } cases[] = {
      {"[]", true},
      {"[{}]", true},
      {"[[]]", true},
      {R"([{"enabled":null,"method":null,"status":null,"headers":null,"delayMs":null}])", true},
      {R"([{"other":{"deep":[1]},"t":5}])", true},
      {R"([[true,"GET","u","mock",299,{"a":"b"},"body",18446744073709551615,"e"]])", true},
      {R"([[true,"GET","u","mock",299,{"a":"b"},"body",1,"e",null]])", false},
      {R"([{"action":null}])", false},
      {R"([{"status":70000}])", false},
      {R"([{"status":200.5}])", false},
      {R"([{"status":-1}])", false},
      {R"([{"delayMs":1.0}])", false},
      {R"([{"delayMs":-5}])", false},
      {R"([{"delayMs":18446744073709551616}])", false},
      {R"([{"headers":{"a":1}}])", false},
      {R"([{"headers":[]}])", false},
      {R"([{"enabled":"yes"}])", false},
      {R"([{},5])", false},
      {R"([null])", false},
      {"null", false},
      {"{}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_net_rules(j(c.list)).has_value(), c.decodes) << c.list;
  }
}

TEST(NetRuleDecoding, FieldsAbsentPresentAndLastDuplicateWins) {
  auto rules = read_net_rules(j(R"([[true,"GET","http://x/","mock"],
      {"url":"a","url":"b","headers":{"X":"1","A":"2","X":"3"},"delayMs":5,"enabled":false}])"));
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 2u);
  const auto& a = (*rules)[0];
  EXPECT_EQ(a.enabled, true);
  EXPECT_EQ(a.method, "GET");
  EXPECT_EQ(a.action, "mock");
  EXPECT_FALSE(a.status || a.headers || a.body || a.delay_ms || a.error);
  const auto& b = (*rules)[1];
  EXPECT_EQ(b.url, "b");
  EXPECT_EQ(b.action, "");
  EXPECT_EQ(b.enabled, false);
  EXPECT_EQ(b.delay_ms, 5u);
  ASSERT_TRUE(b.headers);
  EXPECT_EQ(*b.headers, (std::map<std::string, std::string>{{"A", "2"}, {"X", "3"}}));
}

TEST(ArgReader, TextsNameKeyAndCommand) {
  Json args = j(R"({"port":"9797","id":1.5,"ok":true})");
  struct Case {
    std::function<bool(ArgReader&)> read;
    const char* error;
  } cases[] = {
      {[](ArgReader& r) { return r.u16("missing").has_value(); },
       "invalid args `missing` for command `start_server`: command start_server missing required key missing"},
      {[](ArgReader& r) { return r.u16("port").has_value(); },
       "invalid args `port` for command `start_server`: invalid type: string \"9797\", expected u16"},
      {[](ArgReader& r) { return r.u64("id").has_value(); },
       "invalid args `id` for command `start_server`: invalid type: floating point `1.5`, expected u64"},
      {[](ArgReader& r) { return r.text("ok").has_value(); },
       "invalid args `ok` for command `start_server`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    ArgReader r("start_server", args);
    EXPECT_FALSE(c.read(r));
    EXPECT_EQ(r.error(), c.error);
  }
  ArgReader r("x", args);
  EXPECT_EQ(r.boolean("ok"), true);
  EXPECT_EQ(r.any("id"), Json(1.5));
}

TEST(RunMode, OnlyTheExactArgumentSelectsTheBridge) {
  struct Case {
    std::vector<const char*> argv;
    bool bridge;
  } cases[] = {
      {{"vantrix", "--mcp"}, true},
      {{"--mcp"}, true},  // the program's own path counts too
      {{"vantrix", "x", "--mcp", "y"}, true},
      {{"vantrix", "a", "--mcp"}, true},
      {{"vantrix"}, false},
      {{}, false},
      {{"vantrix", "--MCP"}, false},
      {{"vantrix", "---mcp"}, false},
      {{"vantrix", "-mcp"}, false},
      {{"vantrix", "--mcp=1"}, false},
      {{"vantrix", "--mcp "}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wants_mcp_bridge(static_cast<int>(c.argv.size()), c.argv.data()), c.bridge)
        << (c.argv.size() > 1 ? c.argv[1] : "");
  }
}

} // namespace
} // namespace vx::app
