#pragma once
// The installation's device identity (its Ed25519 key and machine id, kept in device.json)
// and the state of its connection certificate.
#include "secure/crypto.hpp"
#include "util/json.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace vx::secure {

struct SecureStatus {
  bool ready = false;
  double expires = 0;  // milliseconds since the Unix epoch; 0 when no certificate was ever held
  std::string error;
  bool busy = false;
};

// {"ready","expires","error","busy"} in this order; `expires` keeps its fraction.
OrderedJson to_json(const SecureStatus& status);

// What a connection certificate token says (its signature is carried, not checked).
struct CertificateClaims {
  std::string pk;
  double exp = 0;
};
std::optional<CertificateClaims> parse_connection_certificate(std::string_view token);

// Lock order: status_lock may enclose token_lock (write); token_lock is read alone or
// inside a connection's session lock; token_lock never encloses status_lock.
struct DeviceIdentity {
  crypto::Key32 seed{};        // fixed for the process
  crypto::Key32 public_key{};
  std::string public_key_b64;  // standard base64, as certificates name it
  std::string machine_id;
  std::optional<std::filesystem::path> file;  // device.json; none: nothing is written

  mutable std::shared_mutex token_lock;
  std::string token;  // empty: no certificate held

  std::mutex status_lock;
  SecureStatus status;

  // Set once by the renewal task: asks the service for a certificate on behalf of a
  // waiting app (see certificate_wanted).
  std::mutex wanted_lock;
  std::function<void()> request_for_app;
  std::optional<std::uint64_t> last_wanted_ms;
};

SecureStatus secure_status_snapshot(DeviceIdentity& identity);
// The held token, or nullopt when none is held.
std::optional<std::string> current_certificate(const DeviceIdentity& identity);
// Writes device.json (atomically, private to the user); failures are ignored.
void save_device_file(const DeviceIdentity& identity);

// Loads the identity from `dir`/device.json or makes a new one, and writes it back. A file
// that cannot be used is first kept aside as device.json.unreadable-<ms>, so a new identity
// never silently replaces it. Without a directory nothing is read or written.
std::shared_ptr<DeviceIdentity> load_or_create_identity(const std::optional<std::filesystem::path>& dir);

// An app asked for a secure channel while no certificate is held: starts one request
// unless one is under way or one was started this way less than a minute ago.
void certificate_wanted(DeviceIdentity& identity);
inline constexpr std::uint64_t kWantedIntervalMs = 60'000;

} // namespace vx::secure
