#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vx {

struct HostPort {
  std::string host;       // without the brackets of an IPv6 literal
  std::string_view port;  // the text after ':' (empty when there is none), not yet checked
};

// Splits "host", "host:port", "[v6]" or "[v6]:port"; nullopt for an empty host or a bad bracket.
std::optional<HostPort> split_authority(std::string_view authority);

} // namespace vx
