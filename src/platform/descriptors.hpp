#pragma once

namespace vx::platform {

// Raises the soft limit on open descriptors to the hard one: every proxied exchange holds
// two, and the usual soft limit of 1,024 runs out under load. No-op where there is none.
void raise_descriptor_limit();

} // namespace vx::platform
