#include "server/mdns.hpp"

#include <gtest/gtest.h>

namespace vx::server {
namespace {

using dns::Message;
using dns::Question;

const ServiceInfo kService = device_service("My PC.lab", 9797);
const dns::Name kInstance{"My PC.lab", "_vantrix", "_tcp", "local"};
const HostAddresses kAddresses{{std::string("\x7f\x00\x00\x01", 4)}, {}};

Message query(std::initializer_list<Question> questions) {
  Message m;
  m.questions = questions;
  return m;
}

Question question(const char* name, std::uint16_t type) { return {dns::name_from_dotted(name), type, dns::kClassIn}; }

std::vector<std::pair<std::string, std::uint16_t>> summary(const std::vector<dns::Record>& records) {
  std::vector<std::pair<std::string, std::uint16_t>> out;
  for (const auto& r : records) out.emplace_back(dns::dotted(r.name), r.type);
  return out;
}

TEST(DeviceService, NamesItsHostWithoutSpaces) {
  EXPECT_EQ(kService.instance, "My PC.lab");
  EXPECT_EQ(kService.host, "My-PC.lab.local.");
  EXPECT_EQ(kService.type, "_vantrix._tcp.local.");
  EXPECT_EQ(kService.txt, std::vector<std::string>{"app=vantrix"});
}

TEST(MdnsAnswers, GiveWhatEachQuestionAsksAndWhatHelpsUseIt) {
  using P = std::vector<std::pair<std::string, std::uint16_t>>;
  const std::string inst = "My PC.lab._vantrix._tcp.local.";
  struct Case {
    Question q;
    P answers, additionals;
  } cases[] = {
      {question("_vantrix._tcp.local.", dns::PTR), {{"_vantrix._tcp.local.", dns::PTR}},
       {{inst, dns::SRV}, {inst, dns::TXT}, {"My-PC.lab.local.", dns::A}}},
      {question("_VANTRIX._tcp.LOCAL.", dns::ANY), {{"_vantrix._tcp.local.", dns::PTR}},
       {{inst, dns::SRV}, {inst, dns::TXT}, {"My-PC.lab.local.", dns::A}}},
      {question("_services._dns-sd._udp.local.", dns::PTR), {{"_services._dns-sd._udp.local.", dns::PTR}}, {}},
      {{{"my pc.LAB", "_vantrix", "_tcp", "local"}, dns::SRV, dns::kClassIn}, {{inst, dns::SRV}},
       {{"My-PC.lab.local.", dns::A}}},
      {question("My-PC.lab.local.", dns::A), {{"My-PC.lab.local.", dns::A}}, {}},
  };
  for (const auto& c : cases) {
    auto reply = answer_query(kService, kAddresses, query({c.q}), false);
    ASSERT_TRUE(reply) << dns::dotted(c.q.name);
    EXPECT_EQ(reply->flags, dns::kFlagResponse | dns::kFlagAuthoritative);
    EXPECT_EQ(reply->id, 0);
    EXPECT_TRUE(reply->questions.empty());
    EXPECT_EQ(summary(reply->answers), c.answers) << dns::dotted(c.q.name);
    EXPECT_EQ(summary(reply->additionals), c.additionals) << dns::dotted(c.q.name);
  }
  // Both questions in one query: the SRV answered once, not repeated as an additional.
  auto both = answer_query(kService, kAddresses,
                           query({question("_vantrix._tcp.local.", dns::PTR), {kInstance, dns::SRV, 1}}),
                           false);
  ASSERT_TRUE(both);
  EXPECT_EQ(summary(both->answers), (P{{"_vantrix._tcp.local.", dns::PTR}, {inst, dns::SRV}}));
  EXPECT_EQ(summary(both->additionals), (P{{inst, dns::TXT}, {"My-PC.lab.local.", dns::A}}));
}

TEST(MdnsAnswers, RecordContent) {
  auto reply = answer_query(kService, kAddresses, query({question("_vantrix._tcp.local.", dns::PTR)}), false);
  ASSERT_TRUE(reply);
  const auto& srv = reply->additionals[0];
  EXPECT_EQ(srv.port, 9797);
  EXPECT_EQ(dns::dotted(srv.target), "My-PC.lab.local.");
  EXPECT_EQ(srv.klass, dns::kClassIn | dns::kClassTopBit);  // unique: caches flush older copies
  EXPECT_EQ(reply->answers[0].klass, dns::kClassIn);        // shared: other instances keep theirs
  EXPECT_EQ(reply->additionals[1].data, std::string("\x0b" "app=vantrix"));
  EXPECT_EQ(reply->additionals[2].data, kAddresses.v4[0]);
}

TEST(MdnsAnswers, StaySilentWhenNothingIsOurs) {
  Message theirs = query({question("_vantrix._tcp.local.", dns::PTR)});
  theirs.flags = dns::kFlagResponse;
  Message known = query({question("_vantrix._tcp.local.", dns::PTR)});
  known.answers = answer_query(kService, kAddresses, known, false)->answers;
  Message cases[] = {
      query({question("_other._tcp.local.", dns::PTR)}),
      query({question("My-PC.lab.local.", dns::SRV)}),
      query({{kInstance, dns::A, dns::kClassIn}}),
      query({question("My PC.lab._vantrix._tcp.local.", dns::SRV)}),  // three labels, not one
      query({{dns::name_from_dotted("_vantrix._tcp.local."), dns::PTR, 3}}),  // class CH
      theirs,
      known,  // the asker holds our answer already
      query({}),
  };
  for (const auto& c : cases) EXPECT_FALSE(answer_query(kService, kAddresses, c, false));

  // A known answer with less than half its lifetime left is answered again.
  known.answers[0].ttl = 100;
  EXPECT_TRUE(answer_query(kService, kAddresses, known, false));
}

TEST(MdnsAnswers, LegacyQueriesGetAPlainDnsAnswer) {
  Message q = query({{kInstance, dns::SRV, 1 | dns::kClassTopBit}});
  q.id = 0x4242;
  auto reply = answer_query(kService, kAddresses, q, true);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 0x4242);
  ASSERT_EQ(reply->questions.size(), 1u);
  EXPECT_EQ(reply->questions[0].klass, dns::kClassIn);
  for (const auto* list : {&reply->answers, &reply->additionals})
    for (const auto& r : *list) {
      EXPECT_EQ(r.klass, dns::kClassIn);
      EXPECT_LE(r.ttl, 10u);
    }
}

TEST(MdnsAnnouncement, CarriesEveryRecord) {
  HostAddresses both{kAddresses.v4, {std::string(15, '\0') + "\x01"}};
  auto m = announcement(kService, both);
  using P = std::vector<std::pair<std::string, std::uint16_t>>;
  const std::string inst = "My PC.lab._vantrix._tcp.local.";
  EXPECT_EQ(summary(m.answers), (P{{"_vantrix._tcp.local.", dns::PTR}, {inst, dns::SRV}, {inst, dns::TXT},
                                   {"_services._dns-sd._udp.local.", dns::PTR}, {"My-PC.lab.local.", dns::A},
                                   {"My-PC.lab.local.", dns::AAAA}}));
  EXPECT_TRUE(dns::decode(dns::encode(m)));
}

} // namespace
} // namespace vx::server
