#include "proxy/capture.hpp"

#include "proxy/handler.hpp"

#include "platform/app_paths.hpp"
#include "shell/shell.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace vx::proxy {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string hello_record(const engine::ClientInfo& client) {
  std::string device = client.loopback ? host_name_or_product() : client.address;
  return RecordWriter()
      .text("app", "HTTP(S) proxy")
      .text("device", device)
      .text("platform", "proxy")
      .text("sdk", "proxy")
      .text("t", "hello")
      .finish();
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
    emit_vx_message(shared, conn, hello_record(client));
  }
  return conn;
}

void emit_vx_message(ProxyShared& shared, std::string_view conn, std::string_view record) {
  if (!shared.app) return;
  std::string payload = "{\"conn\":";
  payload.reserve(conn.size() + record.size() + 32);
  append_json_string(payload, conn);
  payload += ",\"text\":";
  append_json_string(payload, record);
  payload += '}';
  shared.app->emit_json_text("vx-message", payload);
}

bool ProxyHandler::ready_to_read() { return !shared_->app || !shared_->app->out().holding(); }

void ProxyHandler::on_ready_to_read(std::function<void()> resume) {
  if (!shared_->app) return resume();
  shared_->app->out().when_open(std::move(resume));
}

std::map<std::string, std::string> headers_to_json(const engine::Headers& headers) {
  std::map<std::string, std::string> out;
  for (const auto& h : headers) {
    std::string name = h.name;
    for (auto& ch : name) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    std::string value = is_valid_utf8(h.value) ? h.value : utf8_lossy(h.value);
    auto [it, fresh] = out.try_emplace(utf8_lossy(name), std::move(value));
    if (!fresh) {
      it->second += ", ";
      it->second += is_valid_utf8(h.value) ? h.value : utf8_lossy(h.value);
    }
  }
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

std::string_view first_header(const engine::Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return {};
}

void RecordWriter::key(std::string_view k) {
  if (out_.size() > 1) out_ += ',';
  append_json_string(out_, k);
  out_ += ':';
}

RecordWriter& RecordWriter::text(std::string_view k, std::string_view value) {
  key(k);
  append_json_string(out_, value);
  return *this;
}

RecordWriter& RecordWriter::number(std::string_view k, std::uint64_t value) {
  key(k);
  out_ += std::to_string(value);
  return *this;
}

RecordWriter& RecordWriter::raw(std::string_view k, std::string_view json) {
  key(k);
  out_ += json;
  return *this;
}

std::string RecordWriter::finish() {
  out_ += '}';
  return std::move(out_);
}

} // namespace vx::proxy
