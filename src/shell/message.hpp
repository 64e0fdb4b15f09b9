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

// nullopt for anything else (not JSON, no unsigned id, no string cmd).
std::optional<PageCall> parse_page_call(std::string_view text);

} // namespace vx::shell
