#include "secure/channel.hpp"

#include "platform/platform.hpp"
#include "secure/identity.hpp"
#include "util/base64.hpp"
#include "util/utf8.hpp"

namespace vx::secure {
namespace {

constexpr std::string_view kLabel = "vantrix-sec-v1";
constexpr std::size_t kTagBytes = 16;

// The members the channel reads; every other part of a text is checked, never built.
enum Field : std::size_t { kType, kCipher, kVersion, kKey, kNonce };
constexpr std::string_view kFields[] = {"t", "c", "v", "epk", "n"};

bool has_type(const JsonTopLevel& doc, std::string_view type) {
  auto* t = doc.string(kType);
  return doc.is_object && t && *t == type;
}

// Strict base64 of exactly `size` bytes.
std::optional<std::string> fixed_field(const JsonTopLevel& doc, Field key, std::size_t size) {
  auto* text = doc.string(key);
  if (!text) return std::nullopt;
  auto bytes = base64_decode(*text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

bool version_is_one(const JsonTopLevel& doc) {
  const auto& v = doc.scalars[kVersion];
  return v && v->is_number_integer() &&
         (v->is_number_unsigned() ? v->get<std::uint64_t>() == 1 : v->get<std::int64_t>() == 1);
}

} // namespace

std::string handshake_transcript(std::string_view app_epk, std::string_view n, std::string_view own_epk,
                                 std::string_view token) {
  std::string t;
  t.reserve(kLabel.size() + app_epk.size() + n.size() + own_epk.size() + token.size());
  t.append(kLabel).append(app_epk).append(n).append(own_epk).append(token);
  return t;
}

SessionKeys derive_session_keys(const crypto::Key32& shared, std::string_view n, std::string_view transcript) {
  auto digest = crypto::sha256(transcript);
  std::string info(kLabel);
  info.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  auto okm = crypto::hkdf_sha256(n, crypto::view(shared), info, 64);
  SessionKeys keys;
  std::copy(okm.begin(), okm.begin() + 32, keys.receive.begin());
  std::copy(okm.begin() + 32, okm.end(), keys.send.begin());
  crypto::wipe(okm.data(), okm.size());
  return keys;
}

std::string handshake_event_json(std::string_view conn, bool invalid) {
  std::string out = "{\"conn\":";
  append_json_string(out, conn);
  out += invalid ? ",\"invalid\":true}" : ",\"invalid\":false}";
  return out;
}

SecureSession::SecureSession(std::string conn, IdentityLookup identity, RandomSource random)
    : conn_(std::move(conn)),
      identity_(std::move(identity)),
      random_(random ? std::move(random) : RandomSource(platform::random_bytes)) {}

bool SecureSession::is_secure() const { return secure_.load(std::memory_order_acquire); }

SecureSession::Handled SecureSession::handle_text(std::string_view text) {
  auto doc = read_top_level(text, kFields);
  if (!doc) return {};  // not JSON: dropped, whatever the session's state
  Handled out;
  // Only this reader turns the session secure, so a plain text needs no lock.
  if (!secure_.load(std::memory_order_relaxed) && !has_type(*doc, "sec.init")) {
    out.relay = true;
    return out;
  }
  std::unique_lock lock(lock_);
  if (secure_.load(std::memory_order_relaxed)) return open_frame(*doc);
  return handshake(*doc, lock);
}

SecureSession::Handled SecureSession::open_frame(const JsonTopLevel& doc) {
  Handled refused;
  refused.keep = false;
  if (!has_type(doc, "enc")) return refused;
  auto* c = doc.string(kCipher);
  if (!c) return refused;
  auto sealed = base64_decode(*c);
  if (!sealed || sealed->size() < kTagBytes) return refused;
  auto plain = receive_key_.open(receive_counter_, *sealed);
  if (!plain || !is_valid_utf8(*plain)) return refused;
  ++receive_counter_;
  Handled out;
  out.relay = true;
  out.secure = true;
  out.opened = std::move(*plain);
  return out;
}

SecureSession::Handled SecureSession::handshake(const JsonTopLevel& doc, std::unique_lock<std::mutex>& held) {
  auto identity = identity_ ? identity_() : nullptr;
  auto token = identity ? current_certificate(*identity) : std::nullopt;
  if (!token) {
    held.unlock();
    if (identity) certificate_wanted(*identity);
    Handled out;
    out.handshake_event = handshake_event_json(conn_, false);
    return out;
  }

  crypto::Key32 secret{};
  random_(secret.data(), secret.size());
  auto app_epk = version_is_one(doc) ? fixed_field(doc, kKey, 32) : std::nullopt;
  auto n = app_epk ? fixed_field(doc, kNonce, 16) : std::nullopt;
  auto shared = n ? crypto::x25519_shared(secret, *crypto::key_from(*app_epk)) : std::nullopt;
  if (!shared) {
    crypto::wipe(secret.data(), secret.size());
    Handled refused;
    refused.keep = false;
    refused.handshake_event = handshake_event_json(conn_, true);
    return refused;
  }

  auto own_epk = crypto::x25519_public_key(secret);
  auto transcript = handshake_transcript(*app_epk, *n, crypto::view(own_epk), *token);
  auto sig = crypto::ed25519_sign(identity->seed, transcript);
  auto keys = derive_session_keys(*shared, *n, transcript);

  Json reply;
  reply["cert"] = *token;
  reply["epk"] = base64_encode(crypto::view(own_epk));
  reply["sig"] = base64_encode(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
  reply["t"] = "sec.cert";
  reply["v"] = 1;

  crypto::wipe(secret.data(), secret.size());
  crypto::wipe(shared->data(), shared->size());
  send_key_.set(keys.send, true);
  receive_key_.set(keys.receive, false);
  crypto::wipe(&keys, sizeof keys);
  send_counter_ = 0;
  receive_counter_ = 0;
  secure_.store(true, std::memory_order_release);

  Handled out;
  out.reply = to_compact(reply);
  out.held = std::move(held);
  return out;
}

std::string SecureSession::seal(std::string text) {
  // A session turns secure while holding the lock; a writer that saw it plain went first.
  if (!secure_.load(std::memory_order_acquire)) return text;
  std::lock_guard lock(lock_);
  return seal_held(std::move(text));
}

std::string SecureSession::seal_held(std::string text) {
  if (!secure_.load(std::memory_order_relaxed)) return text;
  auto sealed = send_key_.seal(send_counter_, text);
  ++send_counter_;
  std::string frame = "{\"c\":\"";
  frame += base64_encode(sealed);
  frame += "\",\"t\":\"enc\"}";
  return frame;
}

} // namespace vx::secure
