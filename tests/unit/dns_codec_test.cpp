#include "server/dns.hpp"

#include <gtest/gtest.h>

namespace vx::server::dns {
namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

const std::string kHeaderOneQuestion = bytes({0x12, 0x34, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0});

// A query as a browser sends it: one PTR question, one known answer whose names are compressed.
std::string browse_query() {
  return bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                8, '_', 'v', 'a', 'n', 't', 'r', 'i', 'x', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0,
                0x00, 0x0c, 0x80, 0x01,
                0xc0, 0x0c, 0x00, 0x0c, 0x00, 0x01, 0x00, 0x00, 0x11, 0x94, 0x00, 0x06,
                3, 'P', 'C', '1', 0xc0, 0x0c});
}

TEST(DnsDecode, ReadsQuestionsAndCompressedRecords) {
  auto m = decode(browse_query());
  ASSERT_TRUE(m);
  ASSERT_EQ(m->questions.size(), 1u);
  EXPECT_EQ(dotted(m->questions[0].name), "_vantrix._tcp.local.");
  EXPECT_EQ(m->questions[0].type, PTR);
  EXPECT_EQ(m->questions[0].klass, kClassIn | kClassTopBit);
  ASSERT_EQ(m->answers.size(), 1u);
  const auto& known = m->answers[0];
  EXPECT_EQ(dotted(known.name), "_vantrix._tcp.local.");
  EXPECT_EQ(known.ttl, 4500u);
  EXPECT_EQ(dotted(known.target), "PC1._vantrix._tcp.local.");
}

TEST(DnsDecode, RefusesMalformedMessages) {
  const std::string h = kHeaderOneQuestion;
  const std::string tail = bytes({0, 1, 0, 1});
  auto name_of = [&](int last) {  // three 63-byte labels, then one of `last` bytes
    std::string out = h;
    for (int i = 0; i < 3; ++i) out += bytes({63}) + std::string(63, 'a');
    return out + bytes({last}) + std::string(last, 'a') + bytes({0}) + tail;
  };
  struct Case {
    const char* what;
    std::string wire;
  } cases[] = {
      {"short header", bytes({0, 0, 0, 0, 0, 1})},
      {"label past the end", h + bytes({5, 'a', 'b'})},
      {"name without its end", h + bytes({1, 'a'})},
      {"question without type", h + bytes({1, 'a', 0, 0})},
      {"pointer to itself", h + bytes({0xc0, 12}) + tail},
      {"pointer forwards", h + bytes({0xc0, 20}) + tail + bytes({0, 0, 0, 0})},
      {"pointer loop", h + bytes({1, 'a', 0xc0, 12}) + tail},
      {"reserved label kind 0x40", h + bytes({0x41, 'a', 0}) + tail},
      {"reserved label kind 0x80", h + bytes({0x81, 'a', 0}) + tail},
      {"name of 256 bytes", name_of(62)},
      {"trailing bytes", h + bytes({0}) + tail + bytes({0})},
      {"count larger than the content", bytes({0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1})},
      {"A record of 3 bytes", bytes({0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 9, 0, 3, 1, 2, 3})},
      {"PTR data longer than its name",
       bytes({0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 12, 0, 1, 0, 0, 0, 9, 0, 3, 0, 7, 7})},
      {"record data past the end", bytes({0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 16, 0, 1, 0, 0, 0, 9, 0, 9, 1})},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode(c.wire)) << c.what;
  EXPECT_TRUE(decode(name_of(61)));  // 255 bytes, the limit
}

TEST(DnsEncode, CompressesRepeatedSuffixesAndRoundTrips) {
  Message m;
  m.flags = kFlagResponse | kFlagAuthoritative;
  Record ptr;
  ptr.name = name_from_dotted("_vantrix._tcp.local.");
  ptr.type = PTR;
  ptr.ttl = 4500;
  ptr.target = {"My PC.lab", "_vantrix", "_tcp", "local"};
  Record srv;
  srv.name = ptr.target;
  srv.type = SRV;
  srv.klass = kClassIn | kClassTopBit;
  srv.ttl = 120;
  srv.port = 9797;
  srv.target = name_from_dotted("My-PC.lab.local.");
  Record txt;
  txt.name = ptr.target;
  txt.type = TXT;
  txt.ttl = 4500;
  txt.data = txt_data({"app=vantrix"});
  Record a;
  a.name = srv.target;
  a.type = A;
  a.ttl = 120;
  a.data = bytes({127, 0, 0, 1});
  m.answers = {ptr, srv, txt, a};

  std::string wire = encode(m);
  // The PTR target is the instance label plus a pointer to the owner name at offset 12.
  std::string expected_ptr = bytes({0, 12, 0, 1, 0, 0, 0x11, 0x94, 0, 12, 9}) + "My PC.lab" + bytes({0xc0, 12});
  EXPECT_NE(wire.find(expected_ptr), std::string::npos);
  // "local" is written once in full.
  EXPECT_EQ(wire.find("local"), wire.rfind("local"));

  auto back = decode(wire);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->answers.size(), 4u);
  EXPECT_EQ(back->flags, m.flags);
  EXPECT_EQ(back->answers[0].target, ptr.target);
  EXPECT_EQ(back->answers[1].port, 9797);
  EXPECT_EQ(back->answers[1].klass, kClassIn | kClassTopBit);
  EXPECT_EQ(dotted(back->answers[1].target), "My-PC.lab.local.");
  EXPECT_EQ(back->answers[2].data, bytes({11}) + "app=vantrix");
  EXPECT_EQ(back->answers[3].data, a.data);
  EXPECT_EQ(encode(*back), wire);
}

TEST(DnsNames, CompareWithoutAsciiCase) {
  EXPECT_TRUE(same_name(name_from_dotted("_Vantrix._TCP.Local."), name_from_dotted("_vantrix._tcp.local")));
  EXPECT_FALSE(same_name(name_from_dotted("a.local."), name_from_dotted("a.b.local.")));
  EXPECT_FALSE(same_name({"\xc3\x89"}, {"\xc3\xa9"}));  // only ASCII folds
  EXPECT_EQ(dotted({}), ".");
  EXPECT_EQ(txt_data({}), bytes({0}));
}

} // namespace
} // namespace vx::server::dns
