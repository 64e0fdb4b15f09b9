#include "secure/renewal.hpp"

namespace vx::secure {

// The connection certificate comes with the secure-channel work; nothing to renew yet.
void start_certificate_renewal(shell::Shell&, std::shared_ptr<DeviceIdentity>) {}

} // namespace vx::secure
