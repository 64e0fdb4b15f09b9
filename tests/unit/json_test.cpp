#include "util/json.hpp"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(Json, CompactWritesKeysInByteOrderAtEveryDepth) {
  auto v = parse_json(R"({"b":1,"a":{"z":[{"y":2,"B":3}],"\u00e9":0,"Z":true}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_compact(*v), "{\"a\":{\"Z\":true,\"z\":[{\"B\":3,\"y\":2}],\"\xC3\xA9\":0},\"b\":1}");
}

TEST(Json, OrderedKeepsFieldOrder) {
  OrderedJson j;
  j["running"] = false;
  j["error"] = "";
  EXPECT_EQ(to_compact(j), R"({"running":false,"error":""})");
}

TEST(Json, StringEscapes) {
  std::string out;
  append_json_string(out, std::string("a\"\\\b\f\n\r\t\x01\x1f\x7f/\xC3\xA9", 14));
  EXPECT_EQ(out, "\"a\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\xC3\xA9\"");
}

TEST(Json, ShortestRoundTripDoubles) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},       {25.0, "25.0"},   {0.1, "0.1"},       {-1.5, "-1.5"},
      {1e21, "1e+21"},    {1.0 / 3, "0.3333333333333333"},      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1893456000000.0, "1893456000000.0"}, {1e20, "100000000000000000000.0"}, {-0.0, "-0.0"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_double(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.value);
  }
  std::string out;
  append_double(out, std::numeric_limits<double>::quiet_NaN());
  append_double(out, std::numeric_limits<double>::infinity());
  EXPECT_EQ(out, "nullnull");
}

TEST(Json, SettingsTextIsTwoSpaceIndentedWithoutTrailingNewline) {
  OrderedJson j;
  j["key"] = "k";
  j["list"] = OrderedJson::array({1, OrderedJson::object()});
  j["empty"] = OrderedJson::array();
  EXPECT_EQ(to_settings_text(j), "{\n  \"key\": \"k\",\n  \"list\": [\n    1,\n    {}\n  ],\n  \"empty\": []\n}");
}

TEST(Json, ParseRejectsWhatIsNotJson) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1}x", "nul", "\"\xff\"", "01", "{'a':1}", "[1] [2]"}) {
    EXPECT_FALSE(parse_json(bad)) << bad;
  }
}

TEST(Json, DuplicateKeysLastWinsOrRejected) {
  auto last = parse_json(R"({"a":1,"a":2,"h":{"x":"1","x":"2"}})");
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["a"], 2);
  EXPECT_EQ((*last)["h"]["x"], "2");
  EXPECT_FALSE(parse_json(R"({"a":1,"a":2})", Duplicates::reject));
  EXPECT_FALSE(parse_json(R"({"o":{"k":1,"k":1}})", Duplicates::reject));
  EXPECT_TRUE(parse_json(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", Duplicates::reject));
}

TEST(Json, NestingDepthIsBounded) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The deepest accepted value goes through a copy, the writer and the destructor whole.
  auto deepest = parse_json(nested(kJsonMaxDepth));
  ASSERT_TRUE(deepest);
  Json copy = *deepest;
  EXPECT_EQ(to_compact(copy), nested(kJsonMaxDepth));
  EXPECT_GE(kJsonMaxDepth, 1024);
  EXPECT_FALSE(parse_json(nested(kJsonMaxDepth + 1)));
  EXPECT_FALSE(parse_json(std::string(1'000'000, '[')));
}

TEST(Json, NumbersKeepTheirKinds) {
  auto v = parse_json("[18446744073709551615,18446744073709551616,-1,1.0,2e3]");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_TRUE((*v)[1].is_number_float());
  EXPECT_TRUE((*v)[2].is_number_integer());
  EXPECT_TRUE((*v)[3].is_number_float());
  EXPECT_TRUE((*v)[4].is_number_float());
}

// The top level read without building the document decides and reads as the whole document does.
TEST(Json, TopLevelReadsWhatTheDocumentHolds) {
  const std::string_view keys[] = {"t", "v", "c"};
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string texts[] = {
      "", "{", "[1,]", "{\"a\":1}x", "nul", "\"\xff\"", "{\"t\":\"\\ud800\"}", "\xEF\xBB\xBF{\"t\":\"bom\"}",
      R"({"t":"sec.init","v":1,"c":"x","other":{"t":"deep"}})",
      R"({"t":"x","t":[1]})", R"({"t":[1],"t":"x"})", R"({"t":{},"v":null,"c":true})",
      R"({"v":1.0})", R"({"v":18446744073709551615})", R"({"v":-1})", R"({"c":"\u00e9\ud83d\ude00\n"})",
      R"([{"t":"x"}])", R"("t")", "7", " { \"t\" : \"spaced\" } ",
      "{\"t\":\"d\",\"d\":" + nested(kJsonMaxDepth - 1) + "}",
      "{\"t\":\"d\",\"d\":" + nested(kJsonMaxDepth) + "}",
  };
  for (const auto& text : texts) {
    auto doc = parse_json(text);
    auto top = read_top_level(text, keys);
    ASSERT_EQ(top.has_value(), doc.has_value()) << text;
    if (!doc) continue;
    EXPECT_EQ(top->is_object, doc->is_object()) << text;
    for (std::size_t i = 0; i < std::size(keys); ++i) {
      std::optional<Json> expected;
      if (doc->is_object() && doc->contains(keys[i]) && !(*doc)[keys[i]].is_structured()) expected = (*doc)[keys[i]];
      EXPECT_EQ(top->scalars[i], expected) << text << " " << keys[i];
      EXPECT_EQ(top->string(i) != nullptr, expected && expected->is_string()) << text << " " << keys[i];
    }
  }
}

} // namespace
} // namespace vx
