#pragma once
// The installation's device identity and the state of its connection certificate.
#include "util/json.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vx::secure {

struct SecureStatus {
  bool ready = false;
  double expires = 0;  // seconds since the Unix epoch; 0 without a certificate
  std::string error;
  bool busy = false;
};

// {"ready","expires","error","busy"} in this order; `expires` keeps its fraction.
OrderedJson to_json(const SecureStatus& status);

struct DeviceIdentity {
  std::mutex status_lock;
  SecureStatus status;
};

SecureStatus secure_status_snapshot(DeviceIdentity& identity);

// Loads the identity from `dir`/device.json or makes a new one (and writes it back);
// without a directory a new identity is made and nothing is read or written.
std::shared_ptr<DeviceIdentity> load_or_create_identity(const std::optional<std::filesystem::path>& dir);

} // namespace vx::secure
