/*
 * Reads the system clock for dates and the steady clock for durations, both in whole milliseconds.
 */
#include "util/clock.hpp"

#include <chrono>

namespace vx {

std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Counts from an arbitrary start, so only differences between two readings mean anything.
std::uint64_t monotonic_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

} // namespace vx
