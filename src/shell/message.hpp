#pragma once
#include "util/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::shell {

// One call from the page: {"id":N,"cmd":"<name>","args":{...}}; args default to {}.
struct PageCall {
  std::uint64_t id;
  std::string cmd;
  Json args;
};

// What the page sends as it begins to file a delivered batch; the carriers deliver the next
// batch only then, so a page that falls behind holds the core's queue instead of its own.
inline constexpr std::string_view kBatchTaken = "{\"taken\":true}";

// nullopt for anything else (not JSON, no unsigned id, no string cmd).
std::optional<PageCall> parse_page_call(std::string_view text);

} // namespace vx::shell
