#include "server/mdns.hpp"

#include <algorithm>

namespace vx::server {
namespace {

using dns::Name;
using dns::Record;

constexpr std::uint32_t kHostTtl = 120;      // SRV, A, AAAA
constexpr std::uint32_t kServiceTtl = 4500;  // PTR, TXT
constexpr std::uint32_t kLegacyTtl = 10;
constexpr std::uint16_t kUnique = dns::kClassIn | dns::kClassTopBit;

struct Names {
  Name type, instance, host, meta;
};

Names names_of(const ServiceInfo& s) {
  Names n;
  n.type = dns::name_from_dotted(s.type);
  n.instance = n.type;
  n.instance.insert(n.instance.begin(), s.instance);
  n.host = dns::name_from_dotted(s.host);
  n.meta = dns::name_from_dotted("_services._dns-sd._udp.local.");
  return n;
}

Record record(Name name, std::uint16_t type, std::uint16_t klass, std::uint32_t ttl) {
  Record r;
  r.name = std::move(name);
  r.type = type;
  r.klass = klass;
  r.ttl = ttl;
  return r;
}

Record ptr(const Name& name, const Name& target) {
  Record r = record(name, dns::PTR, dns::kClassIn, kServiceTtl);
  r.target = target;
  return r;
}

Record srv(const Names& n, std::uint16_t port) {
  Record r = record(n.instance, dns::SRV, kUnique, kHostTtl);
  r.target = n.host;
  r.port = port;
  return r;
}

Record txt(const Names& n, const ServiceInfo& s) {
  Record r = record(n.instance, dns::TXT, kUnique, kServiceTtl);
  r.data = dns::txt_data(s.txt);
  return r;
}

void add_addresses(std::vector<Record>& out, const Names& n, const HostAddresses& a, bool v4, bool v6) {
  if (v4)
    for (const auto& bytes : a.v4) out.push_back(record(n.host, dns::A, kUnique, kHostTtl)), out.back().data = bytes;
  if (v6)
    for (const auto& bytes : a.v6) out.push_back(record(n.host, dns::AAAA, kUnique, kHostTtl)), out.back().data = bytes;
}

bool same_record(const Record& a, const Record& b) {
  return a.type == b.type && dns::same_name(a.name, b.name) && dns::same_name(a.target, b.target) &&
         a.port == b.port && a.data == b.data;
}

bool contains(const std::vector<Record>& list, const Record& r) {
  return std::any_of(list.begin(), list.end(), [&](const Record& x) { return same_record(x, r); });
}

// Known-answer suppression: the asker already holds it with at least half its lifetime left.
bool known(const dns::Message& query, const Record& r) {
  return std::any_of(query.answers.begin(), query.answers.end(),
                     [&](const Record& k) { return same_record(k, r) && k.ttl >= r.ttl / 2; });
}

bool wants(const dns::Question& q, std::uint16_t type) { return q.type == type || q.type == dns::ANY; }

// The answers to one question and the records that help use them.
void answer_one(const ServiceInfo& s, const Names& n, const HostAddresses& a, const dns::Question& q,
                std::vector<Record>& answers, std::vector<Record>& extra) {
  if ((q.klass & ~dns::kClassTopBit) != dns::kClassIn && (q.klass & ~dns::kClassTopBit) != dns::ANY) return;
  if (dns::same_name(q.name, n.type) && wants(q, dns::PTR)) {
    answers.push_back(ptr(n.type, n.instance));
    extra.push_back(srv(n, s.port));
    extra.push_back(txt(n, s));
    add_addresses(extra, n, a, true, true);
  } else if (dns::same_name(q.name, n.meta) && wants(q, dns::PTR)) {
    answers.push_back(ptr(n.meta, n.type));
  } else if (dns::same_name(q.name, n.instance)) {
    bool any = false;
    if (wants(q, dns::SRV)) answers.push_back(srv(n, s.port)), any = true;
    if (wants(q, dns::TXT)) answers.push_back(txt(n, s));
    if (any) add_addresses(extra, n, a, true, true);
  } else if (dns::same_name(q.name, n.host)) {
    add_addresses(answers, n, a, wants(q, dns::A), wants(q, dns::AAAA));
    add_addresses(extra, n, a, !wants(q, dns::A), !wants(q, dns::AAAA));
  }
}

} // namespace

ServiceInfo device_service(const std::string& computer_name, std::uint16_t port) {
  ServiceInfo s;
  s.instance = computer_name;
  s.host = computer_name;
  std::replace(s.host.begin(), s.host.end(), ' ', '-');
  s.host += ".local.";
  s.type = "_vantrix._tcp.local.";
  s.port = port;
  s.txt = {"app=vantrix"};
  return s;
}

std::optional<dns::Message> answer_query(const ServiceInfo& s, const HostAddresses& a, const dns::Message& query,
                                         bool legacy) {
  if (query.flags & dns::kFlagResponse) return std::nullopt;  // others' answers: no conflict handling
  Names n = names_of(s);
  std::vector<Record> answers, extra;
  for (const auto& q : query.questions) answer_one(s, n, a, q, answers, extra);

  dns::Message out;
  out.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
  for (auto& r : answers)
    if (!contains(out.answers, r) && !known(query, r)) out.answers.push_back(std::move(r));
  if (out.answers.empty()) return std::nullopt;
  for (auto& r : extra)
    if (!contains(out.answers, r) && !contains(out.additionals, r)) out.additionals.push_back(std::move(r));
  if (legacy) {
    out.id = query.id;
    out.questions = query.questions;
    for (auto& q : out.questions) q.klass &= ~dns::kClassTopBit;
    for (auto* list : {&out.answers, &out.additionals})
      for (auto& r : *list) r.klass &= ~dns::kClassTopBit, r.ttl = std::min(r.ttl, kLegacyTtl);
  }
  return out;
}

dns::Message announcement(const ServiceInfo& s, const HostAddresses& a) {
  Names n = names_of(s);
  dns::Message out;
  out.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
  out.answers = {ptr(n.type, n.instance), srv(n, s.port), txt(n, s), ptr(n.meta, n.type)};
  add_addresses(out.answers, n, a, true, true);
  return out;
}

} // namespace vx::server
