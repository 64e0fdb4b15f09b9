#include "shell/message.hpp"

namespace vx::shell {

std::optional<PageCall> parse_page_call(std::string_view text) {
  auto msg = parse_json(text);
  if (!msg || !msg->is_object()) return std::nullopt;
  auto id = msg->find("id");
  auto cmd = msg->find("cmd");
  if (id == msg->end() || !id->is_number_unsigned() || cmd == msg->end() || !cmd->is_string()) return std::nullopt;
  auto args = msg->find("args");
  return PageCall{id->get<std::uint64_t>(), cmd->get<std::string>(),
                  args == msg->end() ? Json::object() : std::move(*args)};
}

} // namespace vx::shell
