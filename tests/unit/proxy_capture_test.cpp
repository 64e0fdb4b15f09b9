#include "proxy/capture.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace vx::proxy {
namespace {

// Values that every escaping must carry unchanged: quotes, backslashes, every control
// character, DEL, invalid UTF-8, the line and paragraph separators, text that looks escaped.
std::vector<std::string> hostile_values() {
  std::vector<std::string> values = {"",
                                     "plain",
                                     "\"quoted\"",
                                     "back\\slash\\",
                                     "\\\"\\\\\\u0041",
                                     "\x7F",
                                     "a\xFF" "b\xC0\xAF",
                                     "\xE2\x80\xA8 \xE2\x80\xA9",
                                     "{\"k\":[1,\"\\n\"]}"};
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  values.push_back(controls);
  return values;
}

TEST(JsonEscape, OnceAsTheLibraryWritesItTwiceAsEscapingTheEscapedText) {
  auto values = hostile_values();
  // Text is scanned eight bytes at a time: a character to escape at every place in and around a word.
  for (char special : {'"', '\\', '\0', '\x1F', '\x7F', '\x80', ' '}) {
    for (std::size_t at = 0; at < 18; ++at) {
      std::string v(20, 'a');
      v[at] = special;
      values.push_back(v);
    }
  }
  for (const auto& v : values) {
    std::string once, twice, in_one_pass;
    append_json_string(once, v);
    if (is_valid_utf8(v)) EXPECT_EQ(once, Json(v).dump()) << v;  // as the JSON library writes it
    append_json_string_content(twice, once);
    append_json_string_content_twice(in_one_pass, v);
    EXPECT_EQ(in_one_pass, twice.substr(2, twice.size() - 4)) << v;  // less the escaped outer quotes
  }
}

// The events the proxy queues for the page, as a page connection receives them.
class Events : public ::testing::Test {
 protected:
  Events() { shared_.app = &app_; }
  std::vector<std::string> take() {
    std::vector<std::string> batch;
    app_.out().drain(batch);
    return batch;
  }
  // The event of `record` the general way: its compact JSON, then that text as a string.
  std::string two_step(const Json& record) {
    emit_vx_message(shared_, kConn, to_compact(record));
    auto events = take();
    return events.size() == 1 ? events[0] : "";
  }

  static constexpr std::string_view kConn = "proxy:\"10.0.0.1\\";
  shell::Runtime runtime_{1};
  shell::Shell app_{runtime_};
  ProxyShared shared_;
};

TEST_F(Events, RecordWrittenInItsEnvelopeIsByteForByteTheTwoStepForm) {
  for (const auto& v : hostile_values()) {
    std::string key = "0" + v;  // first in byte order, as the writer's caller puts it
    Json nested = {{"k", v}, {"z", Json::array({1, v})}};
    std::string event = RecordWriter(kConn)
                            .text(key, v)
                            .number("n", 18446744073709551615u)
                            .raw("r", to_compact(nested))
                            .text("t", "net.end")
                            .finish();
    Json record = {{key, v}, {"n", 18446744073709551615u}, {"r", nested}, {"t", "net.end"}};
    EXPECT_EQ(event, two_step(record)) << v;
    if (!is_valid_utf8(v)) continue;  // the parser takes valid UTF-8 only
    auto parsed = parse_json(event);
    ASSERT_TRUE(parsed) << event;
    EXPECT_EQ((*parsed)["event"], "vx-message");
    EXPECT_EQ((*parsed)["payload"]["conn"], kConn);
    EXPECT_EQ(parse_json((*parsed)["payload"]["text"].get<std::string>()), record);
  }
  EXPECT_EQ(RecordWriter(kConn).finish(), two_step(Json::object()));
  EXPECT_EQ(RecordWriter("proxy:1").text("t", "x").number("ts", 5).finish(),
            R"({"event":"vx-message","payload":{"conn":"proxy:1","text":"{\"t\":\"x\",\"ts\":5}"}})");
}

TEST_F(Events, HeadersLowerCasedSortedJoinedInArrivalOrderAndMadeValid) {
  struct Case {
    engine::Headers in;
    Json expected;
  } cases[] = {
      {{}, Json::object()},
      {{{"Set-Cookie", "a=1"}, {"B", "x"}, {"set-cookie", "b=2"}, {"X", "\xFF"}},
       {{"b", "x"}, {"set-cookie", "a=1, b=2"}, {"x", "\xEF\xBF\xBD"}}},
      {{{"Z", "3"}, {"a", "1"}, {"Z", "4"}, {"A", "2"}, {"z", "5"}}, {{"a", "1, 2"}, {"z", "3, 4, 5"}}},
      // Two names that are the same once made valid are one field.
      {{{"N\xFF", "1"}, {"n\xFE", "2"}}, {{"n\xEF\xBF\xBD", "1, 2"}}},
      {{{"Q", "\"\\\n\x01"}, {"\xC3\x89t\xC3\xA9", "\xE2\x80\xA8"}}, {{"q", "\"\\\n\x01"}, {"\xC3\x89t\xC3\xA9", "\xE2\x80\xA8"}}},
  };
  // A long head: twenty names, each twice, in falling order.
  Case many;
  for (int i = 0; i < 40; ++i) {
    std::string name = "H" + std::to_string(119 - i % 20);
    many.in.push_back({name, std::to_string(i)});
    many.expected["h" + std::to_string(119 - i % 20)] = std::to_string(i % 20) + ", " + std::to_string(i % 20 + 20);
  }
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back(many);
  for (const auto& c : all) {
    EXPECT_EQ(RecordWriter(kConn).headers("headers", c.in).finish(), two_step(Json{{"headers", c.expected}}))
        << c.expected.dump();
    EXPECT_EQ(RecordWriter(kConn).escaped("headers", escaped_headers(c.in)).finish(),
              two_step(Json{{"headers", c.expected}}));
  }
}

} // namespace
} // namespace vx::proxy
