#pragma once
// Traffic rules: which rule a request selects, and the answers of mock and fail rules.
#include "proxy/engine/engine.hpp"
#include "proxy/state.hpp"
#include "proxy/url_pattern.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vx::proxy {

inline constexpr std::string_view kDefaultFailMessage = "Network request failed";
inline constexpr std::chrono::milliseconds kMaxRuleDelay{120000};

// The first enabled, non-breakpoint rule whose method and URL match.
std::optional<NetRule> select_rule(const ProxyRuleList::List& rules, std::string_view method, std::string_view url);

std::chrono::milliseconds rule_delay(const NetRule& rule);

// What a mock rule answers and records.
struct MockReply {
  std::uint16_t recorded_status = 200;  // the rule's own number, even outside 100-999
  std::map<std::string, std::string> headers;  // the rule's, plus a sniffed content-type
  std::string body;
  // Empty when every header can be sent; else why the client gets an error instead.
  std::string unsendable;
  engine::LocalResponse response;
};
MockReply mock_reply(const NetRule& rule);

// The fail rule's message: its `error`, or the default when absent or empty.
std::string fail_message(const NetRule& rule);
// 502, text/plain, "Vantrix: <message>".
engine::LocalResponse fail_response(std::string_view message);

} // namespace vx::proxy
