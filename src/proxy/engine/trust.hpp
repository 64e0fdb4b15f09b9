#pragma once
#include <string>

namespace vx::proxy::engine {

// Roots the upstream client trusts besides the public ones; only a test-only program calls
// this, before its first upstream TLS connection.
void trust_also(std::string pem);

} // namespace vx::proxy::engine
