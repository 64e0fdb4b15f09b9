#include "util/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <vector>

namespace vx {
namespace {

void append_hex4(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

template <class J>
void write_value(std::string& out, const J& v, int indent, int depth) {
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<size_t>(indent * level), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      append_double(out, v.template get<double>());
      break;
    case nlohmann::json::value_t::string:
      append_json_string(out, v.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::binary:
      out += "null";
      break;
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(depth + 1);
        write_value(out, item, indent, depth + 1);
      }
      if (indent) newline(depth);
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(depth + 1);
        append_json_string(out, it.key());
        out += indent ? ": " : ":";
        write_value(out, it.value(), indent, depth + 1);
      }
      if (indent) newline(depth);
      out += '}';
      break;
    }
  }
}

// Builds the DOM itself so that depth and duplicate keys can be checked while parsing.
class BoundedSax {
 public:
  explicit BoundedSax(Duplicates dup) : dup_(dup) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    Json& obj = *stack_.back();
    if (dup_ == Duplicates::reject && obj.contains(k)) return false;
    pending_key_ = &obj[k];  // last occurrence wins otherwise
    *pending_key_ = nullptr;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Json take() { return std::move(root_); }

 private:
  Json* slot() {
    if (stack_.empty()) return &root_;
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(nullptr);
      return &top.back();
    }
    return pending_key_;
  }
  bool put(Json v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(Json v) {
    if (static_cast<int>(stack_.size()) >= kJsonMaxDepth) return false;
    Json* s = slot();
    *s = std::move(v);
    stack_.push_back(s);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Duplicates dup_;
  Json root_;
  std::vector<Json*> stack_;
  Json* pending_key_ = nullptr;
};

// Checks what BoundedSax checks, and keeps only the wanted scalars of the top level.
class TopLevelSax {
 public:
  explicit TopLevelSax(std::span<const std::string_view> keys) : keys_(keys) { top_.scalars.resize(keys.size()); }

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(v); }
  bool string(std::string& v) { return put(std::move(v)); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    if (depth_ == 0) top_.is_object = true;
    return open();
  }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    if (depth_ != 1 || !top_.is_object) return true;
    wanted_ = std::find(keys_.begin(), keys_.end(), k) - keys_.begin();
    if (wanted_ < keys_.size()) top_.scalars[wanted_].reset();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  JsonTopLevel take() { return std::move(top_); }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  template <class V>
  bool put(V&& v) {
    if (depth_ == 1 && wanted_ < keys_.size()) top_.scalars[wanted_] = Json(std::forward<V>(v));
    wanted_ = kNone;
    return true;
  }
  bool open() {
    if (depth_ >= kJsonMaxDepth) return false;
    ++depth_;
    wanted_ = kNone;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::span<const std::string_view> keys_;
  JsonTopLevel top_;
  int depth_ = 0;
  std::size_t wanted_ = kNone;
};

} // namespace

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  // Shortest form would write large integral values (millisecond times) in exponent form.
  auto format = std::trunc(value) == value && std::fabs(value) < 1e21 ? std::chars_format::fixed
                                                                       : std::chars_format::general;
  auto [end, ec] = format == std::chars_format::fixed ? std::to_chars(buf, buf + sizeof buf, value, format)
                                                      : std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, static_cast<size_t>(end - buf));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

namespace {

// Whether any of eight bytes is a control character, a quote or a backslash.
bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  auto zero_byte = [&](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
  std::uint64_t control = (word - kOnes * 0x20) & ~word & kHigh;
  return (control | zero_byte(word ^ (kOnes * '"')) | zero_byte(word ^ (kOnes * '\\'))) != 0;
}

// Runs of characters that need no escape are copied whole, found eight bytes at a time.
// Escaped twice, an escape's own backslash is escaped in turn, and so is the quote or
// backslash it escapes.
template <bool kTwice>
void append_escaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if (needs_escape(word)) break;
      i += 8;
    }
    if (i == text.size()) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (kTwice) out += c == '"' || c == '\\' ? "\\\\" : "\\";
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: append_hex4(out, c);
    }
  }
  out.append(text.data() + run, text.size() - run);
}

} // namespace

void append_json_string_content(std::string& out, std::string_view text) { append_escaped<false>(out, text); }

void append_json_string_content_twice(std::string& out, std::string_view text) { append_escaped<true>(out, text); }

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  append_escaped<false>(out, text);
  out += '"';
}

std::string to_compact(const Json& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}

std::string to_compact(const OrderedJson& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}

std::string to_settings_text(const OrderedJson& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

std::string to_settings_text(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

namespace {

// One strict JSON text: nothing but white space after the value. Never throws.
template <class Sax>
bool read_json_with(std::string_view text, Sax& sax) {
  try {
    return Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true, false);
  } catch (...) {
    return false;
  }
}

} // namespace

std::optional<Json> parse_json(std::string_view text, Duplicates dup) {
  BoundedSax sax(dup);
  if (!read_json_with(text, sax)) return std::nullopt;
  return sax.take();
}

const std::string* JsonTopLevel::string(std::size_t key) const {
  const auto& v = scalars.at(key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<JsonTopLevel> read_top_level(std::string_view text, std::span<const std::string_view> keys) {
  TopLevelSax sax(keys);
  if (!read_json_with(text, sax)) return std::nullopt;
  return sax.take();
}

} // namespace vx
