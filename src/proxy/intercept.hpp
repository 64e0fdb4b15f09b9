#pragma once
// Which TLS tunnels are decrypted, and the authority that signs their leaves.
#include "proxy/state.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vx::proxy {

struct ProxyShared;

// "off": none; "list": the tunnels whose server name matches an entry of `hosts`; any
// other mode: all. Entries are trimmed and lower-cased; "*" matches everything (even no
// server name), "*.name" matches name and its subdomains, anything else the name exactly.
bool intercept_matches(const InterceptSettings& settings, const std::optional<std::string>& sni);

// The decision for one tunnel, from the settings as they are now.
bool intercept_tunnel(ProxyShared& shared, const std::optional<std::string>& sni);

} // namespace vx::proxy
