#pragma once
// The secure channel of one app connection: the sec.init / sec.cert handshake (X25519,
// Ed25519 over the transcript, HKDF-SHA-256) and ChaCha20-Poly1305 `enc` frames.
//
// How a connection uses it (one SecureSession per connection, created plain):
//
//   SecureSession session(conn_id, [&state] { std::lock_guard l(state.identity_lock); return state.identity; });
//
//   reader, for each received text (and each binary message that is valid UTF-8):
//     auto r = session.handle_text(text);
//     if (r.reply) queue it as a raw item ahead of every text (sent as is, never sealed),
//                  then r.held.unlock();
//     if (r.relay) emit vx-message {conn, text: r.relay_text(text), secure: r.secure};
//     if (r.handshake_event) shell.emit_json_text("vx-handshake", *r.handshake_event);
//     if (!r.keep) end the connection (its vx-close follows as usual);
//
//   writer, for each item:
//     { auto lock = session.writer_lock(); take the item; text = session.seal_held(text); }
//     send(text);   // an `enc` frame once secure, else the text as is
//
// One reader calls handle_text, the writer calls seal. One lock serializes them, so the
// writer sees the session either plain or with both keys and counters set; only the
// reader makes a session secure, so plain texts pass with one flag test and no copy.
// Queue the reply before handling the connection's next text. A sec.init while no
// certificate is held also starts a certificate request by itself (at most one at a
// time, one a minute).
#include "secure/crypto.hpp"
#include "util/json.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vx::secure {

struct DeviceIdentity;

class SecureSession {
 public:
  using IdentityLookup = std::function<std::shared_ptr<DeviceIdentity>()>;
  using RandomSource = std::function<void(void* out, std::size_t size)>;

  // `random` draws the ephemeral secrets; the OS source unless a test fixes it.
  SecureSession(std::string conn, IdentityLookup identity, RandomSource random = {});

  struct Handled {
    bool keep = true;                           // false: end the connection
    std::optional<std::string> reply;           // sec.cert, to queue raw
    bool relay = false;                         // emit vx-message
    bool secure = false;                        // the vx-message `secure` flag
    std::string opened;                         // the plaintext of an enc frame
    std::optional<std::string> handshake_event; // vx-handshake payload {"conn","invalid"}
    // With a reply: the session's lock, kept until the reply is queued (then release it), so
    // that a writer taking its items under writer_lock cannot seal a text ahead of sec.cert.
    std::unique_lock<std::mutex> held;

    // The vx-message text: the plaintext when secure, else the received text as is.
    std::string_view relay_text(std::string_view received) const { return secure ? opened : received; }
  };
  Handled handle_text(std::string_view text);

  std::string seal(std::string text);
  bool is_secure() const;

  // For a writer that takes its next item off its queue while holding this lock; seal_held
  // then seals that item under the same lock.
  std::unique_lock<std::mutex> writer_lock() const { return std::unique_lock(lock_); }
  std::string seal_held(std::string text);

 private:
  Handled open_frame(const JsonTopLevel& doc);
  Handled handshake(const JsonTopLevel& doc, std::unique_lock<std::mutex>& held);

  const std::string conn_;
  const IdentityLookup identity_;
  const RandomSource random_;

  mutable std::mutex lock_;
  std::atomic<bool> secure_{false};  // set under lock_, after the keys
  crypto::AeadKey send_key_;
  crypto::AeadKey receive_key_;
  std::uint64_t send_counter_ = 0;
  std::uint64_t receive_counter_ = 0;
};

// The handshake transcript: "vantrix-sec-v1" || app epk || n || installation epk || token.
std::string handshake_transcript(std::string_view app_epk, std::string_view n, std::string_view own_epk,
                                 std::string_view token);

struct SessionKeys {
  crypto::Key32 receive{};  // app -> installation
  crypto::Key32 send{};     // installation -> app
};
SessionKeys derive_session_keys(const crypto::Key32& shared, std::string_view n, std::string_view transcript);

// {"conn":…,"invalid":…}, compact, in this order.
std::string handshake_event_json(std::string_view conn, bool invalid);

} // namespace vx::secure
