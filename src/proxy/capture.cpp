#include "proxy/capture.hpp"

#include "proxy/handler.hpp"

#include "platform/app_paths.hpp"
#include "shell/shell.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace vx::proxy {
namespace {

std::string hello_event(std::string_view conn, const engine::ClientInfo& client) {
  std::string device = client.loopback ? host_name_or_product() : client.address;
  return RecordWriter(conn)
      .text("app", "HTTP(S) proxy")
      .text("device", device)
      .text("platform", "proxy")
      .text("sdk", "proxy")
      .text("t", "hello")
      .finish();
}

// `text` as the second level of escaping writes it, made valid UTF-8 first where it is not.
void append_lossy_twice(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) return append_json_string_content_twice(out, text);
  append_json_string_content_twice(out, utf8_lossy(text));
}

// The vx-message event up to its record text.
void start_vx_message(std::string& out, std::string_view conn) {
  shell::Shell::append_event_head(out, "vx-message");
  out += "{\"conn\":";
  append_json_string(out, conn);
  out += ",\"text\":";
}

void append_escaped_headers(std::string& out, const engine::Headers& headers) {
  // The names, lower-cased, side by side in one buffer per thread: no allocation per request.
  struct Field {
    std::size_t at, size;
    const std::string* value;
  };
  thread_local std::string names;
  thread_local std::vector<Field> fields;
  names.clear();
  fields.clear();
  for (const auto& h : headers) {
    std::size_t at = names.size();
    if (is_valid_utf8(h.name)) {
      names += h.name;
    } else {
      names += utf8_lossy(h.name);
    }
    for (std::size_t i = at; i < names.size(); ++i) {
      if (names[i] >= 'A' && names[i] <= 'Z') names[i] = static_cast<char>(names[i] - 'A' + 'a');
    }
    fields.push_back({at, names.size() - at, &h.value});
  }
  auto name = [](const Field& f) { return std::string_view(names).substr(f.at, f.size); };
  // Sorted by name, stable: a repeated name's values stay in arrival order. Heads are short;
  // inserting is cheapest for them and needs no buffer.
  auto before = [&](const Field& a, const Field& b) { return name(a) < name(b); };
  if (fields.size() <= 32) {
    for (std::size_t i = 1; i < fields.size(); ++i) {
      for (std::size_t j = i; j > 0 && before(fields[j], fields[j - 1]); --j) std::swap(fields[j], fields[j - 1]);
    }
  } else {
    std::stable_sort(fields.begin(), fields.end(), before);
  }
  out += '{';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0 && name(fields[i]) == name(fields[i - 1])) {
      out += ", ";
    } else {
      if (i > 0) out += "\\\",";
      out += "\\\"";
      append_json_string_content_twice(out, name(fields[i]));
      out += "\\\":\\\"";
    }
    append_lossy_twice(out, *fields[i].value);
  }
  if (!fields.empty()) out += "\\\"";
  out += '}';
}

} // namespace

std::string register_proxy_client(ProxyShared& shared, const engine::ClientInfo& client) {
  std::string conn = "proxy:" + client.address;
  {
    // Every request asks; only a client's first one writes.
    std::shared_lock known(shared.known_clients_lock);
    if (shared.known_clients.count(conn)) return conn;
  }
  std::lock_guard lock(shared.known_clients_lock);
  if (shared.known_clients.insert(conn).second && shared.app) {
    // Emitted under the lock: a second request of this client waits here until both are queued.
    shared.app->emit_string_event("vx-open", conn);
    emit_record_event(shared, hello_event(conn, client));
  }
  return conn;
}

void emit_vx_message(ProxyShared& shared, std::string_view conn, std::string_view record) {
  if (!shared.app) return;
  std::string event;
  event.reserve(conn.size() + record.size() + 64);
  start_vx_message(event, conn);
  append_json_string(event, record);
  event += "}}";
  shared.app->emit_event_text(std::move(event));
}

void emit_record_event(ProxyShared& shared, std::string event) {
  if (shared.app) shared.app->emit_event_text(std::move(event));
}

bool ProxyHandler::ready_to_read() { return !shared_->app || !shared_->app->out().holding(); }

void ProxyHandler::on_ready_to_read(std::function<void()> resume) {
  if (!shared_->app) return resume();
  shared_->app->out().when_open(std::move(resume));
}

std::size_t escaped_headers_size(const engine::Headers& headers) {
  std::size_t size = 2;
  for (const auto& h : headers) size += h.name.size() + h.value.size() + 10;
  return size;
}

std::string escaped_headers(const engine::Headers& headers) {
  std::string out;
  out.reserve(escaped_headers_size(headers));
  append_escaped_headers(out, headers);
  return out;
}

std::string headers_object_text(const std::map<std::string, std::string>& headers) {
  std::string out = "{";
  for (const auto& [name, value] : headers) {
    if (out.size() > 1) out += ',';
    append_json_string(out, name);
    out += ':';
    append_json_string(out, value);
  }
  out += '}';
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view first_header(const engine::Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (ascii_iequals(h.name, name)) return h.value;
  }
  return {};
}

RecordWriter::RecordWriter(std::string_view conn, std::size_t expected) {
  out_.reserve(conn.size() + expected + 192);
  start_vx_message(out_, conn);
  out_ += "\"{";
}

void RecordWriter::key(std::string_view k) {
  if (!first_) out_ += ',';
  first_ = false;
  out_ += "\\\"";
  append_json_string_content_twice(out_, k);
  out_ += "\\\":";
}

RecordWriter& RecordWriter::text(std::string_view k, std::string_view value) {
  key(k);
  out_ += "\\\"";
  append_json_string_content_twice(out_, value);
  out_ += "\\\"";
  return *this;
}

RecordWriter& RecordWriter::number(std::string_view k, std::uint64_t value) {
  key(k);
  out_ += std::to_string(value);
  return *this;
}

RecordWriter& RecordWriter::raw(std::string_view k, std::string_view json) {
  key(k);
  append_json_string_content(out_, json);
  return *this;
}

RecordWriter& RecordWriter::escaped(std::string_view k, std::string_view escaped_json) {
  key(k);
  out_ += escaped_json;
  return *this;
}

RecordWriter& RecordWriter::headers(std::string_view k, const engine::Headers& headers) {
  key(k);
  append_escaped_headers(out_, headers);
  return *this;
}

std::string RecordWriter::finish() {
  out_ += "}\"}}";
  first_ = true;
  return std::move(out_);
}

} // namespace vx::proxy
