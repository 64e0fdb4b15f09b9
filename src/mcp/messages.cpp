#include "mcp/messages.hpp"

#include "mcp/http.hpp"
#include "util/json.hpp"

#include <algorithm>
#include <numeric>

namespace vx::mcp {

// Writes every value as it is read, in the order read; an object whose keys do not come in
// strictly increasing order keeps its members' spans in key order instead of being moved,
// so that nothing is written twice however deep objects nest.
class MessageReader {
 public:
  using Offset = RequestMessages::Offset;

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return scalar(Json(v)); }
  bool string(std::string& v) { return scalar(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) {
    if (frames_.empty()) out_.batch_ = true;
    return open(false);
  }
  bool key(std::string& k) {
    Frame& f = frames_.back();
    if (open_.size() > f.members) {
      out().push_back(',');
      if (!(key_of(open_.back()) < k)) f.in_order = false;
    }
    open_.push_back({at(), 0, 0, static_cast<Offset>(keys_.size()), static_cast<Offset>(k.size())});
    keys_ += k;
    append_json_string(out(), k);
    out().push_back(':');
    open_.back().value = at();
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  RequestMessages take() {
    std::sort(out_.reordered_.begin(), out_.reordered_.end(),
              [](const auto& a, const auto& b) { return a.text.begin < b.text.begin; });
    return std::move(out_);
  }

 private:
  // A member of an open object: `"key":value` from `begin`, the value from `value`; its key
  // as read in keys_.
  struct Open {
    Offset begin, value, end, key, key_size;
  };
  struct Frame {
    bool object;
    Offset begin;
    std::size_t members;  // where this frame's members begin in open_
    bool items = false;   // an array: an item was written
    bool in_order = true;
  };

  std::string& out() { return out_.written_; }
  Offset at() const { return static_cast<Offset>(out_.written_.size()); }
  std::string_view key_of(const Open& m) const { return std::string_view(keys_).substr(m.key, m.key_size); }
  // The messages are the values that end at this depth: the batch's items, or the body.
  std::size_t message_depth() const { return out_.batch_ ? 1 : 0; }

  void before_value() {
    if (frames_.empty() || frames_.back().object) return;
    if (frames_.back().items) out().push_back(',');
    frames_.back().items = true;
  }
  void after_value() {
    if (!frames_.empty() && frames_.back().object) open_.back().end = at();
  }

  bool scalar(const Json& v) {
    before_value();
    out() += to_compact(v);
    after_value();
    return true;
  }

  bool open(bool object) {
    if (frames_.size() >= static_cast<std::size_t>(kJsonMaxDepth)) return false;
    before_value();
    frames_.push_back({object, at(), open_.size()});
    out().push_back(object ? '{' : '[');
    return true;
  }

  bool close() {
    Frame f = frames_.back();
    frames_.pop_back();
    out().push_back(f.object ? '}' : ']');
    RequestMessages::Span text{f.begin, at()};
    if (f.object) {
      auto first = open_.begin() + static_cast<std::ptrdiff_t>(f.members);
      if (!f.in_order) keep_key_order(text, first);
      if (frames_.size() == message_depth()) keep_message(text, first);
      open_.erase(first, open_.end());
      if (open_.empty()) keys_.clear();
      else keys_.resize(open_.back().key + open_.back().key_size);
    }
    after_value();
    return true;
  }

  void keep_key_order(RequestMessages::Span text, std::vector<Open>::iterator first) {
    std::vector<std::size_t> order(static_cast<std::size_t>(open_.end() - first));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return key_of(first[a]) < key_of(first[b]); });
    std::size_t from = out_.members_.size();
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && key_of(first[order[i]]) == key_of(first[order[i + 1]])) continue;
      out_.members_.push_back({first[order[i]].begin, first[order[i]].end});
    }
    out_.reordered_.push_back({text, from, out_.members_.size() - from});
  }

  // A message owed an answer: its last `id` member is there and not null.
  void keep_message(RequestMessages::Span text, std::vector<Open>::iterator first) {
    auto id = std::find_if(std::make_reverse_iterator(open_.end()), std::make_reverse_iterator(first),
                           [&](const Open& m) { return key_of(m) == "id"; });
    if (id == std::make_reverse_iterator(first)) return;
    if (std::string_view(out()).substr(id->value, id->end - id->value) == "null") return;
    out_.messages_.push_back({text, {id->value, id->end}});
  }

  std::vector<Frame> frames_;
  std::vector<Open> open_;  // the members of every open object, outer objects' first
  std::string keys_;
  RequestMessages out_;
};

void RequestMessages::write(std::string& out, Span span) const {
  auto next = [&](Offset from) {
    return std::lower_bound(reordered_.begin(), reordered_.end(), from,
                            [](const Reordered& r, Offset at) { return r.text.begin < at; });
  };
  Offset from = span.begin;
  for (auto it = next(from); from < span.end; it = next(from)) {
    if (it == reordered_.end() || it->text.begin >= span.end) {
      out.append(written_, from, span.end - from);
      return;
    }
    out.append(written_, from, it->text.begin - from);
    out += '{';
    for (std::size_t i = 0; i < it->count; ++i) {
      if (i > 0) out += ',';
      write(out, members_[it->first + i]);
    }
    out += '}';
    from = it->text.end;
  }
}

std::string RequestMessages::id(std::size_t i) const {
  std::string out;
  write(out, messages_[i].id);
  return out;
}

std::optional<RequestMessages> read_request_messages(std::string_view body) {
  // Offsets are 32 bits; what a body of the endpoint's limit is written as stays far below.
  if (body.size() > kMaxBody) return std::nullopt;
  try {
    MessageReader reader;
    if (!Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::json::input_format_t::json, true, false)) {
      return std::nullopt;
    }
    return reader.take();
  } catch (...) {
    return std::nullopt;
  }
}

} // namespace vx::mcp
