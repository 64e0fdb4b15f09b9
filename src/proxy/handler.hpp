#pragma once
// The program's side of the engine: one handler per server start, over its ProxyShared.
#include "proxy/engine/engine.hpp"
#include "proxy/shared.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vx::proxy {

inline constexpr std::string_view kCertificateHost = "vantrix.ssl";

class ProxyHandler : public engine::Handler {
 public:
  explicit ProxyHandler(std::shared_ptr<ProxyShared> shared) : shared_(std::move(shared)) {}
  engine::Decision on_request(const engine::RequestHead& head) override;
  // In intercept.cpp.
  bool intercept_decision(const std::optional<std::string>& sni) override;
  std::shared_ptr<engine::LeafIssuer> leaf_issuer() override;
  // In ws_capture.cpp.
  void on_ws_message(const engine::ClientInfo& client, const std::string& uri, const engine::WsMessage& msg) override;
  // Holds clients back while the page's queue does (in capture.cpp).
  bool ready_to_read() override;
  void on_ready_to_read(std::function<void()> resume) override;
  ProxyShared& shared() { return *shared_; }

 private:
  std::shared_ptr<ProxyShared> shared_;
};

// The request's host, lower-cased: from an absolute target's authority, else from the first
// Host header; nullopt when there is none.
std::optional<std::string> request_host(const engine::RequestHead& head);

// The URL that rules match and records carry.
std::string recorded_url(const engine::RequestHead& head, const std::optional<std::string>& host);

} // namespace vx::proxy
