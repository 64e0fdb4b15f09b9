#include "secure/certificate.hpp"

#include "platform/platform.hpp"
#include "secure/http_client.hpp"
#include "shell/runtime.hpp"
#include "util/clock.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#ifndef VANTRIX_API_BASE
#define VANTRIX_API_BASE "https://api.vantrix.invalid"  // a build setting; reserved domain by default
#endif

namespace vx::secure {
namespace {

constexpr const char* kNotObtained = "The connection certificate could not be obtained";

CertificateOutcome finish(DeviceIdentity& identity, std::variant<IssuedCertificate, std::string> result) {
  if (auto* error = std::get_if<std::string>(&result)) {
    std::lock_guard lock(identity.status_lock);
    identity.status.busy = false;
    identity.status.error = *error;
    return *error;
  }
  auto& issued = std::get<IssuedCertificate>(result);
  {
    std::lock_guard lock(identity.status_lock);
    {
      std::unique_lock token(identity.token_lock);
      identity.token = std::move(issued.token);
    }
    // A certificate that has already run out cannot serve an app.
    identity.status.ready = issued.claims.exp > static_cast<double>(now_ms());
    identity.status.expires = issued.claims.exp;
    identity.status.error.clear();
    identity.status.busy = false;
  }
  save_device_file(identity);
  return secure_status_snapshot(identity);
}

} // namespace

std::string api_base_url() {
  auto value = platform::env("VANTRIX_API");
  if (value && !value->empty()) return *value;
  return VANTRIX_API_BASE;
}

std::string api_request_url(std::string_view path) { return api_base_url() + std::string(path); }

std::string certificate_request_body(const DeviceIdentity& identity) {
  Json body;
  body["appVersion"] = "0.5.0";
  body["machineId"] = identity.machine_id;
  body["platform"] = "windows";
  body["publicKey"] = identity.public_key_b64;
  return to_compact(body);
}

std::variant<IssuedCertificate, std::string> read_certificate_answer(const DeviceIdentity& identity,
                                                                     unsigned http_status, std::string_view body) {
  enum Member : std::size_t { kCert, kMessage };
  static constexpr std::string_view kMembers[] = {"cert", "message"};
  auto doc = read_top_level(body, kMembers);
  if (!doc) {
    return "The certificate service sent an answer that is not JSON (HTTP " + std::to_string(http_status) + ")";
  }
  if (const std::string* token = doc->string(kCert)) {
    auto claims = parse_connection_certificate(*token);
    if (!claims) return std::string("The server sent an invalid certificate");
    if (claims->pk != identity.public_key_b64) return std::string("The certificate belongs to another key");
    return IssuedCertificate{*token, std::move(*claims)};
  }
  // An empty message would leave the failure without any text.
  if (const std::string* message = doc->string(kMessage); message && !message->empty()) return *message;
  return std::string(kNotObtained);
}

void request_connection_certificate(shell::Runtime& runtime, std::shared_ptr<DeviceIdentity> identity,
                                    std::function<void(CertificateOutcome)> done) {
  {
    std::lock_guard lock(identity->status_lock);
    if (identity->status.busy) {
      auto status = identity->status;
      boost::asio::post(runtime.io(), [done = std::move(done), status] { done(status); });
      return;
    }
    identity->status.busy = true;
  }
  post_json(runtime.io(), api_request_url(kCertificatePath), certificate_request_body(*identity),
            std::chrono::seconds(kCertificateLimitSeconds),
            [identity, done = std::move(done)](HttpResult result) {
              std::variant<IssuedCertificate, std::string> read;
              if (auto* response = std::get_if<HttpResponse>(&result)) {
                read = read_certificate_answer(*identity, response->status, response->body);
              } else {
                read = std::move(std::get<std::string>(result));
              }
              done(finish(*identity, std::move(read)));
            });
}

} // namespace vx::secure
