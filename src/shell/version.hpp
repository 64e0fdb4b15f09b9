/*
 * Exposes the build's VANTRIX_VERSION macro, a string literal, as a constant.
 */
#pragma once

namespace vx::shell {

inline constexpr const char* kAppVersion = VANTRIX_VERSION;

} // namespace vx::shell
