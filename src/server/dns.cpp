/*
 * Turns DNS datagrams into Message values and back. Decoding runs one Reader over the bytes in
 * wire order (header, questions, then the three record sections) and gives up at the first field
 * that does not fit. Encoding runs one Writer over the same order, so a name can point back to any
 * suffix already written in that message. Both sides treat a name as a list of raw labels; dots
 * matter only in the text helpers.
 */
#include "server/dns.hpp"

#include <algorithm>
#include <map>

namespace vx::server::dns {
namespace {

constexpr std::size_t kMaxName = 255;  // wire bytes, final zero included
constexpr std::size_t kMaxLabel = 63;

// ASCII only and independent of the locale: bytes above 0x7F in a UTF-8 label pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

// Big-endian cursor over bytes it does not own, which must outlive it. pos_ never passes the end,
// so the subtraction in bytes() cannot wrap. A failed read may already have consumed part of its
// field, as u32 does when only the high half is there; callers drop the whole message on false.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : b_(bytes) {}

  bool u8(std::uint8_t& v) {
    if (pos_ + 1 > b_.size()) return false;
    v = static_cast<std::uint8_t>(b_[pos_++]);
    return true;
  }
  bool u16(std::uint16_t& v) {
    if (pos_ + 2 > b_.size()) return false;
    v = static_cast<std::uint16_t>(byte(pos_) << 8 | byte(pos_ + 1));
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::uint16_t hi, lo;
    if (!u16(hi) || !u16(lo)) return false;
    v = std::uint32_t{hi} << 16 | lo;
    return true;
  }
  bool bytes(std::size_t n, std::string& out) {
    if (n > b_.size() - pos_) return false;
    out.assign(b_.substr(pos_, n));
    pos_ += n;
    return true;
  }

  // A name at the current position; pointers must go strictly backwards, which
  // bounds the walk without a hop counter.
  bool name(Name& out) {
    out.clear();
    // wire starts at 1 for the final zero, so {"a","local"} counts 1 + 2 + 6 = 9.
    std::size_t at = pos_, wire = 1, limit = pos_;
    bool jumped = false;
    for (;;) {
      if (at >= b_.size()) return false;
      std::uint8_t len = byte(at);
      if (len == 0) {
        if (!jumped) pos_ = at + 1;
        return true;
      }
      if ((len & 0xC0) == 0xC0) {
        if (at + 1 >= b_.size()) return false;
        // The low 14 bits are an offset from the start of the message: C0 0C gives 12, the first
        // byte after the header.
        std::size_t target = (len & 0x3F) << 8 | byte(at + 1);
        if (target >= limit) return false;
        // Only the first pointer sets where reading resumes, just after its two bytes; labels
        // reached by jumping belong to an earlier part of the message.
        if (!jumped) pos_ = at + 2;
        jumped = true;
        // The limit drops with each jump: a name starting at 40 may jump to 12, and from there
        // only a target below 12 is accepted.
        limit = target;
        at = target;
        continue;
      }
      if (len & 0xC0) return false;  // the reserved label kinds
      if (at + 1 + len > b_.size()) return false;
      wire += 1 + len;
      if (wire > kMaxName) return false;
      out.emplace_back(b_.substr(at + 1, len));
      at += 1 + len;
    }
  }

  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ == b_.size(); }

 private:
  std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(b_[i]); }
  std::string_view b_;
  std::size_t pos_ = 0;
};

bool read_record(Reader& r, Record& rec) {
  std::uint16_t len;
  if (!r.name(rec.name) || !r.u16(rec.type) || !r.u16(rec.klass) || !r.u32(rec.ttl) || !r.u16(len)) return false;
  // Not checked against the buffer here: the comparison at the end covers it, since the cursor
  // cannot pass the last byte.
  std::size_t end = r.pos() + len;
  switch (rec.type) {
    case PTR:
      if (!r.name(rec.target)) return false;
      break;
    case SRV:
      if (!r.u16(rec.priority) || !r.u16(rec.weight) || !r.u16(rec.port) || !r.name(rec.target)) return false;
      break;
    default:
      if (!r.bytes(len, rec.data)) return false;
      if ((rec.type == A && len != 4) || (rec.type == AAAA && len != 16)) return false;
  }
  // A name inside the data is read without regard to len, so this catches one that overruns the
  // record or leaves bytes over.
  return r.pos() == end;
}

bool read_records(Reader& r, std::uint16_t count, std::vector<Record>& out) {
  for (std::uint16_t i = 0; i < count; ++i) {
    Record rec;
    if (!read_record(r, rec)) return false;
    out.push_back(std::move(rec));
  }
  return true;
}

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void bytes(std::string_view b) { out_.append(b); }

  // Writes labels until the remaining suffix is already in the message, then a pointer to it. With
  // a.local at offset 12, "local" is remembered at 14, so a later b.local becomes the label b and
  // the pointer 0xC00E.
  void name(const Name& name) {
    std::size_t wire = 1;
    std::size_t count = 0;
    std::vector<std::string_view> labels;
    for (const auto& l : name) {
      std::string_view label = std::string_view(l).substr(0, kMaxLabel);
      // An empty label would be written as a zero byte and end the name early, so the name stops
      // before it.
      if (label.empty() || wire + 1 + label.size() > kMaxName) break;
      wire += 1 + label.size();
      labels.push_back(label);
      ++count;
    }
    for (std::size_t i = 0; i < count; ++i) {
      std::string key = suffix_key(labels, i);
      if (auto it = offsets_.find(key); it != offsets_.end()) {
        u16(static_cast<std::uint16_t>(0xC000 | it->second));
        return;
      }
      // A pointer holds 14 bits, so suffixes further in are written in full and not remembered.
      if (out_.size() < 0x3FFF) offsets_.emplace(std::move(key), out_.size());
      u8(static_cast<std::uint8_t>(labels[i].size()));
      bytes(labels[i]);
    }
    // Reached only when no pointer was written; a pointer ends the name by itself.
    u8(0);
  }

  // Record data length is known only after writing it.
  std::size_t begin_length() {
    u16(0);
    return out_.size();
  }
  void end_length(std::size_t start) {
    std::size_t len = out_.size() - start;
    // start lies just after the reserved bytes; a length of 300 is stored as 01 2C.
    out_[start - 2] = static_cast<char>(len >> 8);
    out_[start - 1] = static_cast<char>(len);
  }

  std::string take() { return std::move(out_); }

 private:
  // Each label's length goes into the key, so {"a.b"} and {"a","b"} stay distinct. Lowercasing
  // lets names that differ only in case share a suffix, and the reader then sees the earlier
  // spelling.
  static std::string suffix_key(const std::vector<std::string_view>& labels, std::size_t from) {
    std::string key;
    for (std::size_t i = from; i < labels.size(); ++i) {
      key += static_cast<char>(labels[i].size());
      key += lowered(labels[i]);
    }
    return key;
  }
  std::string out_;
  std::map<std::string, std::size_t> offsets_;
};

void write_record(Writer& w, const Record& rec) {
  w.name(rec.name);
  w.u16(rec.type);
  w.u16(rec.klass);
  w.u32(rec.ttl);
  std::size_t start = w.begin_length();
  switch (rec.type) {
    case PTR:
      w.name(rec.target);
      break;
    case SRV:
      w.u16(rec.priority);
      w.u16(rec.weight);
      w.u16(rec.port);
      w.name(rec.target);
      break;
    default:
      // The length field has 16 bits, so longer data is cut to match it.
      w.bytes(std::string_view(rec.data).substr(0, 0xFFFF));
  }
  w.end_length(start);
}

} // namespace

// Empty labels are skipped: "a..b." gives {"a","b"}, and "." gives the empty root name.
Name name_from_dotted(std::string_view dotted) {
  Name out;
  while (!dotted.empty()) {
    auto dot = dotted.find('.');
    auto label = dotted.substr(0, dot);
    if (!label.empty()) out.emplace_back(label);
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  return out;
}

std::string dotted(const Name& name) {
  std::string out;
  for (const auto& l : name) out += l + ".";
  return out.empty() ? "." : out;
}

// The four-iterator equal also compares lengths, so a name never equals its own prefix.
bool same_name(const Name& a, const Name& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const std::string& x, const std::string& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) { return lower(p) == lower(q); });
  });
}

std::optional<Message> decode(std::string_view bytes) {
  Reader r(bytes);
  Message m;
  std::uint16_t qd, an, ns, ar;
  if (!r.u16(m.id) || !r.u16(m.flags) || !r.u16(qd) || !r.u16(an) || !r.u16(ns) || !r.u16(ar)) return std::nullopt;
  // Nothing is reserved from the claimed counts: a header promising 65535 entries fails as soon as
  // the bytes run out.
  for (std::uint16_t i = 0; i < qd; ++i) {
    Question q;
    if (!r.name(q.name) || !r.u16(q.type) || !r.u16(q.klass)) return std::nullopt;
    m.questions.push_back(std::move(q));
  }
  if (!read_records(r, an, m.answers) || !read_records(r, ns, m.authorities) || !read_records(r, ar, m.additionals))
    return std::nullopt;
  if (!r.at_end()) return std::nullopt;
  return m;
}

std::string encode(const Message& m) {
  Writer w;
  w.u16(m.id);
  w.u16(m.flags);
  // A section holds at most 65535 entries; the rest are left out.
  auto count = [](std::size_t n) { return static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF)); };
  w.u16(count(m.questions.size()));
  w.u16(count(m.answers.size()));
  w.u16(count(m.authorities.size()));
  w.u16(count(m.additionals.size()));
  // The loops use the same cap as the header, so the counts always match what follows.
  for (std::size_t i = 0; i < count(m.questions.size()); ++i) {
    w.name(m.questions[i].name);
    w.u16(m.questions[i].type);
    w.u16(m.questions[i].klass);
  }
  for (const auto* list : {&m.answers, &m.authorities, &m.additionals})
    for (std::size_t i = 0; i < count(list->size()); ++i) write_record(w, (*list)[i]);
  return w.take();
}

std::string txt_data(const std::vector<std::string>& strings) {
  std::string out;
  for (const auto& s : strings) {
    // The length prefix is one byte, hence the cut at 255; "a=1" becomes 03 followed by its three
    // characters.
    auto piece = std::string_view(s).substr(0, 255);
    out += static_cast<char>(piece.size());
    out += piece;
  }
  if (out.empty()) out.push_back('\0');  // an empty TXT record still holds one empty string
  return out;
}

} // namespace vx::server::dns
