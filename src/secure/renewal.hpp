#pragma once
#include <memory>

namespace vx::shell {
class Shell;
}

namespace vx::secure {

struct DeviceIdentity;

// Starts the certificate renewal task on the shell's runtime; it runs for the life of the process.
void start_certificate_renewal(shell::Shell& shell, std::shared_ptr<DeviceIdentity> identity);

} // namespace vx::secure
