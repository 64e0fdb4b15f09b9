// Any request body: the messages read without its document are those the parsed document
// holds, written as the JSON writer writes them.
// fuzz-sources: src/mcp/messages.cpp src/util/json.cpp
#include "mcp/messages.hpp"
#include "util/json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vx;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto doc = parse_json(body);
  auto messages = mcp::read_request_messages(body);
  if (messages.has_value() != doc.has_value()) std::abort();
  if (!doc) return 0;
  std::size_t i = 0;
  for (const auto& m : doc->is_array() ? *doc : Json::array({*doc})) {
    if (!m.is_object() || !m.contains("id") || m["id"].is_null()) continue;
    if (i >= messages->size() || messages->id(i) != to_compact(m["id"])) std::abort();
    std::string text;
    messages->append_message(text, i++);
    if (text != to_compact(m)) std::abort();
  }
  if (i != messages->size() || messages->batch() != doc->is_array()) std::abort();
  return 0;
}
