#include "proxy/engine/client_hello.hpp"

#include <cstdint>

namespace vx::proxy::engine {
namespace {

using Status = ClientHelloScan::Status;

// A cursor that never reads past its end; every failed take leaves it failed.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool ok() const { return ok_; }
  bool empty() const { return s_.empty(); }
  std::size_t u8() { return take_int(1); }
  std::size_t u16() { return take_int(2); }
  std::size_t u24() { return take_int(3); }
  std::string_view bytes(std::size_t n) {
    if (!ok_ || n > s_.size()) {
      ok_ = false;
      return {};
    }
    auto out = s_.substr(0, n);
    s_.remove_prefix(n);
    return out;
  }

 private:
  std::size_t take_int(std::size_t n) {
    auto b = bytes(n);
    std::size_t v = 0;
    for (char ch : b) v = (v << 8) | static_cast<std::uint8_t>(ch);
    return v;
  }
  std::string_view s_;
  bool ok_ = true;
};

// The server_name extension's body: the first host_name entry, or invalid.
ClientHelloScan read_server_name(std::string_view body) {
  Reader r(body);
  Reader list(r.bytes(r.u16()));
  if (!r.ok() || !r.empty()) return {Status::invalid, {}};
  std::optional<std::string> host;
  while (!list.empty()) {
    std::size_t type = list.u8();
    auto name = list.bytes(list.u16());
    if (!list.ok()) return {Status::invalid, {}};
    if (type == 0 && !host) {
      if (name.empty()) return {Status::invalid, {}};
      host = std::string(name);
    }
  }
  return {Status::complete, std::move(host)};
}

ClientHelloScan read_hello_body(std::string_view body) {
  Reader r(body);
  r.u16();                      // legacy version
  r.bytes(32);                  // random
  if (r.bytes(r.u8()).size() > 32) return {Status::invalid, {}};  // session id
  std::size_t suites = r.u16();
  if (suites < 2 || suites % 2 != 0) return {Status::invalid, {}};
  r.bytes(suites);
  if (r.bytes(r.u8()).empty()) return {Status::invalid, {}};  // compression methods
  if (!r.ok()) return {Status::invalid, {}};
  ClientHelloScan out{Status::complete, {}};
  if (r.empty()) return out;  // no extensions at all
  Reader exts(r.bytes(r.u16()));
  if (!r.ok() || !r.empty()) return {Status::invalid, {}};
  bool seen_sni = false;
  while (!exts.empty()) {
    std::size_t type = exts.u16();
    auto data = exts.bytes(exts.u16());
    if (!exts.ok()) return {Status::invalid, {}};
    if (type != 0) continue;
    if (seen_sni) return {Status::invalid, {}};
    seen_sni = true;
    out = read_server_name(data);
    if (out.status != Status::complete) return out;
  }
  return out;
}

} // namespace

ClientHelloScan scan_client_hello(std::string_view bytes) {
  // The handshake message may span several records; gather their fragments first.
  std::string message;
  Reader records(bytes);
  while (!records.empty()) {
    auto header = records.bytes(5);
    if (!records.ok()) return {Status::need_more, {}};
    Reader h(header);
    std::size_t type = h.u8();
    std::size_t major = h.u8();
    h.u8();
    std::size_t length = h.u16();
    if (type != 0x16 || major != 3 || length == 0 || length > 16384 + 2048) return {Status::invalid, {}};
    auto fragment = records.bytes(length);
    if (!records.ok()) return {Status::need_more, {}};
    message.append(fragment);
    if (message.size() < 4) continue;
    Reader m(message);
    std::size_t msg_type = m.u8();
    std::size_t msg_len = m.u24();
    if (msg_type != 1 || msg_len > kMaxClientHello) return {Status::invalid, {}};
    if (message.size() - 4 < msg_len) continue;
    // Anything after the hello in the same record is not ours to judge.
    return read_hello_body(std::string_view(message).substr(4, msg_len));
  }
  if (message.size() >= 1 && static_cast<std::uint8_t>(message[0]) != 1) return {Status::invalid, {}};
  return {Status::need_more, {}};
}

} // namespace vx::proxy::engine
