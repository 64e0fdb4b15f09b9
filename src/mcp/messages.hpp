#pragma once
// The JSON-RPC messages of a request body, read without building the body's document, so
// that a body costs a small multiple of its size, in memory and time, whatever its shape.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::mcp {

// The messages owed an answer (objects whose `id` is not null), in order, each written as
// the JSON writer writes its parsed value: compact, keys in byte order at every depth, the
// last of repeated keys.
class RequestMessages {
 public:
  bool batch() const { return batch_; }  // the body is an array: its items are the messages
  std::size_t size() const { return messages_.size(); }
  void append_message(std::string& out, std::size_t i) const { write(out, messages_[i].text); }
  // About what append_message writes (exactly, unless keys are reordered or repeated).
  std::size_t written_size(std::size_t i) const { return messages_[i].text.end - messages_[i].text.begin; }
  std::string id(std::size_t i) const;  // the message's `id`, written the same way

 private:
  friend class MessageReader;
  using Offset = std::uint32_t;
  struct Span {
    Offset begin, end;
  };
  // An object whose members are not in key order: where it is written, and its members'
  // spans (`"key":value`) in key order, the last of equal keys only.
  struct Reordered {
    Span text;
    std::size_t first, count;  // in members_
  };

  void write(std::string& out, Span span) const;

  bool batch_ = false;
  std::string written_;  // every value as written, members in the order received
  std::vector<Reordered> reordered_;  // by position
  std::vector<Span> members_;
  struct Message {
    Span text, id;
  };
  std::vector<Message> messages_;
};

// nullopt for exactly the bodies that parse_json refuses, and for bodies over the
// endpoint's limit (never read).
std::optional<RequestMessages> read_request_messages(std::string_view body);

} // namespace vx::mcp
