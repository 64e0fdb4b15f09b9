// Linked into the test-only host: the upstream client also trusts the PEM file named by
// VANTRIX_TEST_TRUST_ANCHOR, for loopback test servers with certificates of a test authority.
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "proxy/engine/trust.hpp"

namespace {

const bool registered = [] {
  if (auto path = vx::platform::env("VANTRIX_TEST_TRUST_ANCHOR")) {
    if (auto pem = vx::platform::read_file(*path, 1u << 20)) vx::proxy::engine::trust_also(*pem);
  }
  return true;
}();

} // namespace
