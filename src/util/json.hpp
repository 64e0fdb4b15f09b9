#pragma once
// JSON in the three writing styles the core uses, and a bounded parser.
#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

using Json = nlohmann::json;                // object keys kept in byte order
using OrderedJson = nlohmann::ordered_json; // object keys kept in insertion order

// Deeper input than this is treated as not JSON. Real component trees run deep; the bound
// keeps every walk over a parsed value (copy, write, compare) within a thread's stack.
inline constexpr int kJsonMaxDepth = 1024;

// Compact text, no spaces. Keys in byte order (Json) or field order (OrderedJson).
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

// Settings-file text: two-space indentation, ": " after keys, no trailing newline.
std::string to_settings_text(const OrderedJson& value);
std::string to_settings_text(const Json& value);

// Shortest decimal that reads back as the same double; integral values keep ".0".
// Not-finite values are written as null.
void append_double(std::string& out, double value);

// Appends `text` as a JSON string literal (quotes included).
void append_json_string(std::string& out, std::string_view text);
// What append_json_string writes between the quotes.
void append_json_string_content(std::string& out, std::string_view text);
// In one pass, append_json_string_content over the content append_json_string_content gives
// for `text`: for JSON texts carried as strings inside other JSON.
void append_json_string_content_twice(std::string& out, std::string_view text);

enum class Duplicates { last_wins, reject };

// Parses one JSON text. Never throws; nullopt for anything that is not JSON,
// including nesting deeper than kJsonMaxDepth and, with Duplicates::reject,
// an object that repeats a key.
std::optional<Json> parse_json(std::string_view text, Duplicates dup = Duplicates::last_wins);

// A JSON text's top level, read without building the document, so that reading a peer's
// text costs about its longest string rather than a multiple of the whole.
struct JsonTopLevel {
  bool is_object = false;
  // By the index of its key: the top-level member's value when it is no array or object.
  // The last occurrence of a key counts, as in parse_json.
  std::vector<std::optional<Json>> scalars;
  const std::string* string(std::size_t key) const;
};
// nullopt for exactly the texts parse_json refuses (with Duplicates::last_wins).
std::optional<JsonTopLevel> read_top_level(std::string_view text, std::span<const std::string_view> keys);

} // namespace vx
