#pragma once
// Reading command arguments by key, with the shell's exact rejection texts.
#include "proxy/state.hpp"
#include "util/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vx::app {

// A description of why `value` is not what `expected` names, e.g.
// "invalid type: string \"9797\", expected u16".
std::string mismatch(const Json& value, std::string_view expected);

std::optional<std::uint16_t> as_u16(const Json& v);
std::optional<std::uint64_t> as_u64(const Json& v);

// Decoded value or the description of the first mismatch.
template <class T>
using Decoded = std::variant<T, std::string>;

Decoded<proxy::ProxyConfig> deserialize_proxy_config(const Json& value);

// nullopt when any element fails to decode.
std::optional<std::vector<proxy::NetRule>> read_net_rules(const Json& list);

// Reads the arguments of one call in order; the first failure keeps its full text.
class ArgReader {
 public:
  ArgReader(std::string_view command, const Json& args) : command_(command), args_(args) {}

  std::optional<std::string> text(const char* key);
  std::optional<bool> boolean(const char* key);
  std::optional<std::uint16_t> u16(const char* key);
  std::optional<std::uint64_t> u64(const char* key);
  std::optional<Json> any(const char* key);
  std::optional<proxy::ProxyConfig> proxy_config(const char* key);

  // Records a failure of a hidden argument (e.g. no AppState registered).
  void fail(const char* key, std::string_view description);
  const std::string& error() const { return error_; }

 private:
  const Json* lookup(const char* key);

  std::string_view command_;
  const Json& args_;
  std::string error_;
};

} // namespace vx::app
