#include "secure/identity.hpp"

namespace vx::secure {

OrderedJson to_json(const SecureStatus& s) {
  OrderedJson j;
  j["ready"] = s.ready;
  j["expires"] = s.expires;
  j["error"] = s.error;
  j["busy"] = s.busy;
  return j;
}

SecureStatus secure_status_snapshot(DeviceIdentity& identity) {
  std::lock_guard lock(identity.status_lock);
  return identity.status;
}

std::shared_ptr<DeviceIdentity> load_or_create_identity(const std::optional<std::filesystem::path>&) {
  return std::make_shared<DeviceIdentity>();
}

} // namespace vx::secure
