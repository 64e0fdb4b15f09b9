// Any datagram: decode never crashes, and what it accepts encodes to something it accepts again.
// fuzz-sources: src/server/dns.cpp
#include "server/dns.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vx::server::dns;
  auto message = decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  auto again = decode(encode(*message));
  if (!again || encode(*again) != encode(*message)) std::abort();
  return 0;
}
