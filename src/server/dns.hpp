#pragma once
// DNS messages as mDNS/DNS-SD uses them: decode any datagram safely, encode with name compression.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::server::dns {

enum Type : std::uint16_t { A = 1, PTR = 12, TXT = 16, AAAA = 28, SRV = 33, NSEC = 47, ANY = 255 };

inline constexpr std::uint16_t kClassIn = 1;
// mDNS reuses the class's top bit: "unicast response wanted" in a question,
// "flush the cache" in a record.
inline constexpr std::uint16_t kClassTopBit = 0x8000;
inline constexpr std::uint16_t kFlagResponse = 0x8000;
inline constexpr std::uint16_t kFlagAuthoritative = 0x0400;

// A domain name as its labels, each raw bytes (a label may hold dots or spaces).
using Name = std::vector<std::string>;

// "a.b.local." -> {"a","b","local"}; no escapes.
Name name_from_dotted(std::string_view dotted);
// Labels joined with "." and a final ".".
std::string dotted(const Name& name);
// Names compare ASCII case-insensitively.
bool same_name(const Name& a, const Name& b);

struct Question {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t klass = kClassIn;  // top bit included
};

struct Record {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t klass = kClassIn;  // top bit included
  std::uint32_t ttl = 0;
  // PTR and SRV: the target name; SRV also priority, weight, port.
  Name target;
  std::uint16_t priority = 0, weight = 0, port = 0;
  // Every other type: the record data as bytes (A: 4, AAAA: 16, TXT: length-prefixed strings).
  std::string data;
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;
};

// nullopt for anything that is not a well-formed message: truncation, bad labels,
// compression pointers that do not point strictly backwards, names over 255 bytes,
// record data that does not fit its type, trailing bytes.
std::optional<Message> decode(std::string_view bytes);

// The wire form; names are compressed against earlier ones. Labels over 63 bytes
// and names over 255 bytes are the caller's fault and are cut to fit.
std::string encode(const Message& message);

// TXT record data from its strings (each cut to 255 bytes).
std::string txt_data(const std::vector<std::string>& strings);

} // namespace vx::server::dns
