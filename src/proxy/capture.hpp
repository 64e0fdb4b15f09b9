#pragma once
// Proxy clients as page connections, and the records of their exchanges.
#include "proxy/engine/engine.hpp"
#include "proxy/shared.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vx::proxy {

inline constexpr std::size_t kKeptBodyBytes = 2u << 20;

// "proxy:<ip>"; the first time since the server started, vx-open and hello go out, queued
// before any other record of that client can be.
std::string register_proxy_client(ProxyShared& shared, const engine::ClientInfo& client);

// Emits vx-message {"conn","text"} with one record's compact JSON text.
void emit_vx_message(ProxyShared& shared, std::string_view conn, std::string_view record);

// The compact JSON object text of a header map.
std::string headers_object_text(const std::map<std::string, std::string>& headers);

// The headers object of a record, escaped as RecordWriter::escaped takes it: lower-case names
// in byte order, repeated names joined with ", " in arrival order, values made valid UTF-8.
std::string escaped_headers(const engine::Headers& headers);
// About how long that text is, escapes aside.
std::size_t escaped_headers_size(const engine::Headers& headers);

// Equal but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// The first value of a header (names compared ignoring ASCII case); empty when absent.
std::string_view first_header(const engine::Headers& headers, std::string_view name);

// Keeps the first kKeptBodyBytes of a body that streams past and counts all of it.
class CaptureBody {
 public:
  void add(std::string_view data) {
    total_ += data.size();
    if (kept_.size() < kKeptBodyBytes) kept_.append(data.substr(0, kKeptBodyBytes - kept_.size()));
  }
  const std::string& kept() const { return kept_; }
  std::uint64_t total() const { return total_; }

 private:
  std::string kept_;
  std::uint64_t total_ = 0;
};

// A record under construction, written straight into the vx-message event that carries it,
// {"event":"vx-message","payload":{"conn":<conn>,"text":<the record's compact JSON>}}, so that
// the record is escaped once, as it is written. Keys are written by the caller in byte order.
class RecordWriter {
 public:
  // `expected`: about how many bytes the record's values take, so that the text is sized once.
  explicit RecordWriter(std::string_view conn, std::size_t expected = 0);
  RecordWriter& text(std::string_view key, std::string_view value);
  RecordWriter& number(std::string_view key, std::uint64_t value);
  RecordWriter& raw(std::string_view key, std::string_view json);  // compact JSON text
  RecordWriter& escaped(std::string_view key, std::string_view escaped_json);  // as escaped_headers gives
  RecordWriter& headers(std::string_view key, const engine::Headers& headers);
  std::string finish();  // the event's text; the writer is left empty

 private:
  void key(std::string_view k);
  std::string out_;
  bool first_ = true;
};

// Queues an event text that RecordWriter::finish gave.
void emit_record_event(ProxyShared& shared, std::string event);

} // namespace vx::proxy
