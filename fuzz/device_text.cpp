// Any text an app sends: the secure channel reads it as the whole parsed document says it
// should, on a plain session and on a secure one, and never crashes.
// Input: one byte that picks the path, then the text (for path 2, the plaintext of a frame
// sealed under the session's keys).
// fuzz-sources: src/secure/channel.cpp src/secure/crypto.cpp src/util/base64.cpp src/util/utf8.cpp src/util/json.cpp
#include "platform/platform.hpp"
#include "secure/channel.hpp"
#include "secure/identity.hpp"
#include "util/base64.hpp"
#include "util/utf8.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vx {

// The two calls the channel makes into the device identity and the OS random source,
// answered from this target's fixed identity (the real ones read files and start requests).
void platform::random_bytes(void* out, std::size_t size) { std::memset(out, 7, size); }
std::optional<std::string> secure::current_certificate(const secure::DeviceIdentity& identity) {
  if (identity.token.empty()) return std::nullopt;
  return identity.token;
}
void secure::certificate_wanted(secure::DeviceIdentity&) {}

} // namespace vx

namespace {

using namespace vx;
using namespace vx::secure;

void check(bool ok) {
  if (!ok) std::abort();
}

crypto::Key32 fixed_key(unsigned char byte) {
  crypto::Key32 k;
  k.fill(byte);
  return k;
}

std::shared_ptr<DeviceIdentity> identity() {
  static auto id = [] {
    auto id = std::make_shared<DeviceIdentity>();
    id->seed = fixed_key(1);
    id->token = "header.claims.signature";
    return id;
  }();
  return id;
}

const crypto::Key32 kAppSecret = fixed_key(3);
const std::string kNonce(16, 'n');

SecureSession new_session() {
  return SecureSession("c", [] { return identity(); }, [](void* out, std::size_t size) { std::memset(out, 5, size); });
}

std::string init_text() {
  return "{\"t\":\"sec.init\",\"v\":1,\"epk\":\"" + base64_encode(crypto::view(crypto::x25519_public_key(kAppSecret))) +
         "\",\"n\":\"" + base64_encode(kNonce) + "\"}";
}

// What the whole document says of a sec.init: whether its fields make a handshake.
bool acceptable_init(const Json& doc) {
  auto v = doc.find("v");
  if (v == doc.end() || !v->is_number_integer() || v->get<std::int64_t>() != 1) return false;
  auto bytes = [&](const char* key, std::size_t size) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    auto decoded = base64_decode(it->get<std::string>());
    if (!decoded || decoded->size() != size) return std::nullopt;
    return decoded;
  };
  auto epk = bytes("epk", 32);
  if (!epk || !bytes("n", 16)) return false;
  std::array<unsigned char, 32> secret;
  secret.fill(5);
  return crypto::x25519_shared(secret, *crypto::key_from(*epk)).has_value();
}

// The top level read without the document agrees with the document.
void check_top_level(std::string_view text, const std::optional<Json>& doc) {
  static constexpr std::string_view keys[] = {"t", "c", "v", "epk", "n"};
  auto top = read_top_level(text, keys);
  check(top.has_value() == doc.has_value());
  if (!doc) return;
  check(top->is_object == doc->is_object());
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    std::optional<Json> expected;
    if (doc->is_object() && doc->contains(keys[i]) && !(*doc)[keys[i]].is_structured()) expected = (*doc)[keys[i]];
    check(top->scalars[i] == expected);
  }
}

void plain(std::string_view text, const std::optional<Json>& doc) {
  auto session = new_session();
  auto r = session.handle_text(text);
  if (!doc) return check(r.keep && !r.relay && !r.reply && !r.handshake_event);
  auto t = doc->is_object() ? doc->find("t") : doc->end();
  if (doc->is_object() && t != doc->end() && *t == "sec.init") {
    bool accepted = acceptable_init(*doc);
    check(r.reply.has_value() == accepted && r.keep == accepted && !r.relay && session.is_secure() == accepted);
    check(r.handshake_event.has_value() != accepted);
    return;
  }
  check(r.keep && r.relay && !r.secure && r.relay_text(text) == text && !r.reply && !r.handshake_event);
}

// A session after the handshake, with the app's sending key.
struct Secured {
  SecureSession session = new_session();
  crypto::AeadKey app_send;
  Secured() {
    auto r = session.handle_text(init_text());
    check(r.reply.has_value());
    r.held.unlock();
    auto own_epk = crypto::x25519_public_key(fixed_key(5));
    auto shared = crypto::x25519_shared(kAppSecret, own_epk);
    auto transcript = handshake_transcript(crypto::view(crypto::x25519_public_key(kAppSecret)), kNonce,
                                           crypto::view(own_epk), identity()->token);
    app_send.set(derive_session_keys(*shared, kNonce, transcript).receive, true);
  }
};

void secure_any(std::string_view text, const std::optional<Json>& doc) {
  Secured s;
  auto r = s.session.handle_text(text);
  check(!r.reply && !r.handshake_event);
  if (!doc) return check(r.keep && !r.relay);
  check(r.keep == r.relay && (!r.relay || r.secure));
}

void secure_frame(std::string_view plaintext) {
  Secured s;
  std::string frame = "{\"c\":\"" + base64_encode(s.app_send.seal(0, plaintext)) + "\",\"t\":\"enc\"}";
  auto r = s.session.handle_text(frame);
  bool utf8 = is_valid_utf8(plaintext);
  check(r.keep == utf8 && r.relay == utf8 && (!utf8 || (r.secure && r.opened == plaintext)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto doc = parse_json(text);
  check_top_level(text, doc);
  switch (data[0] % 3) {
    case 0: plain(text, doc); break;
    case 1: secure_any(text, doc); break;
    default: secure_frame(text); break;
  }
  return 0;
}
