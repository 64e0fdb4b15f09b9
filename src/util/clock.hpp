#pragma once
#include <cstdint>

namespace vx {

// Wall-clock milliseconds since the Unix epoch; 0 before 1970.
std::uint64_t now_ms();

// Milliseconds on a clock that never goes back, for elapsed times.
std::uint64_t monotonic_ms();

} // namespace vx
