#pragma once
// Asking the maker's service for a connection certificate: POST {base}/v1/connect/cert.
#include "secure/identity.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace vx::shell {
class Runtime;
}

namespace vx::secure {

// VANTRIX_API when set and not empty, else the built-in base.
std::string api_base_url();
// The base followed directly by `path` (a base ending in "/" gives a doubled slash).
std::string api_request_url(std::string_view path);

// {"appVersion","machineId","platform","publicKey"}, compact, byte order.
std::string certificate_request_body(const DeviceIdentity& identity);

// What the service's answer (a JSON text, any HTTP status) means: a token with its claims,
// or the error text.
struct IssuedCertificate {
  std::string token;
  CertificateClaims claims;
};
std::variant<IssuedCertificate, std::string> read_certificate_answer(const DeviceIdentity& identity,
                                                                     unsigned http_status, std::string_view body);

// The status after the request, or its error text (also stored in the status).
using CertificateOutcome = std::variant<SecureStatus, std::string>;

// One request, unless one is under way (then `done` gets the current status at once).
// `done` runs on a runtime thread.
void request_connection_certificate(shell::Runtime& runtime, std::shared_ptr<DeviceIdentity> identity,
                                    std::function<void(CertificateOutcome)> done);

inline constexpr const char* kCertificatePath = "/v1/connect/cert";
inline constexpr int kCertificateLimitSeconds = 20;

} // namespace vx::secure
