#include "proxy/engine/detail.hpp"
#include "proxy/engine/trust.hpp"

#include "platform/platform.hpp"
#include "util/authority.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>


namespace vx::proxy::engine {

extern const unsigned char kPublicRoots[];
extern const std::size_t kPublicRootsSize;

namespace detail {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(30);

std::size_t add_pem_roots(X509_STORE* store, const char* data, std::size_t size) {
  BIO* bio = BIO_new_mem_buf(data, static_cast<int>(size));
  if (!bio) return 0;
  std::size_t added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();
  BIO_free(bio);
  return added;
}

std::string& extra_roots() {
  static std::string pem;
  return pem;
}

bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

bool parse_port(std::string_view text, std::string& out) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + static_cast<unsigned>(ch - '0');
  }
  if (value == 0 || value > 65535) return false;
  out = std::to_string(value);
  return true;
}

} // namespace

std::string error_text(const error_code& ec) {
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category()) {
    return platform::os_error_text(ec.value());
  }
  return ec.message();
}

bool is_parse_error(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::optional<Target> parse_absolute_target(std::string_view target) {
  Target t;
  auto starts = [&](std::string_view prefix) {
    return target.size() >= prefix.size() && beast::iequals(target.substr(0, prefix.size()), prefix);
  };
  if (starts("http://")) {
    target.remove_prefix(7);
  } else if (starts("https://")) {
    t.tls = true;
    target.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  std::size_t end = target.find_first_of("/?#");
  std::string_view authority = target.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : target.substr(end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  auto split = split_authority(authority);
  if (!split) return std::nullopt;
  t.host = std::move(split->host);
  std::string_view port = split->port;
  for (char ch : t.host) {
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f) return std::nullopt;
  }
  if (port.empty()) {
    t.port = t.tls ? "443" : "80";
  } else if (!parse_port(port, t.port)) {
    return std::nullopt;
  }
  t.authority = (t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host);
  if (!port.empty()) t.authority += ":" + t.port;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  t.origin = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  return t;
}

asio::ssl::context& upstream_tls_context() {
  static asio::ssl::context* ctx = [] {
    auto* c = new asio::ssl::context(asio::ssl::context::tls_client);
    c->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    X509_STORE* store = SSL_CTX_get_cert_store(c->native_handle());
    add_pem_roots(store, reinterpret_cast<const char*>(kPublicRoots), kPublicRootsSize);
    const auto& extra = extra_roots();
    if (!extra.empty()) add_pem_roots(store, extra.data(), extra.size());
    return c;
  }();
  return *ctx;
}

asio::awaitable<Resolved> resolve_target(ConnExecutor executor, const Target& target, bool guard) {
  Resolved out;
  tcp::resolver resolver(executor);
  auto [rec, results] = co_await resolver.async_resolve(target.host, target.port, use_tuple);
  if (rec) {
    out.failure = UpstreamFailure{"cannot resolve " + target.host + ": " + error_text(rec), false};
    co_return out;
  }
  bool refused = false;
  for (const auto& entry : results) {
    if (guard && is_local_target(entry.endpoint().address().to_string())) {
      refused = true;
      continue;
    }
    out.endpoints.push_back(entry.endpoint());
  }
  if (out.endpoints.empty()) {
    out.failure = refused ? UpstreamFailure{"LAN clients may not reach local addresses of this computer", true}
                          : UpstreamFailure{"cannot resolve " + target.host, false};
  }
  co_return out;
}

TimedSocket& Upstream::tcp() { return tls_ ? tls_->next_layer() : *plain_; }

void Upstream::close() {
  if (plain_ || tls_) {
    error_code ignored;
    tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
    tcp().socket().close(ignored);
  }
  plain_.reset();
  tls_.reset();
  key_.clear();
  buffer_.clear();
}

void Upstream::abort() {
  if (!plain_ && !tls_) return;
  error_code ignored;
  tcp().socket().close(ignored);
}

void Upstream::adopt(Upstream& from) {
  close();
  if (from.plain_) plain_.emplace(std::move(*from.plain_));
  if (from.tls_) tls_.emplace(std::move(*from.tls_));
  key_ = std::move(from.key_);
  buffer_ = std::move(from.buffer_);
  from.plain_.reset();
  from.tls_.reset();
  from.close();
}

asio::awaitable<std::optional<UpstreamFailure>> Upstream::open(const Target& target, bool guard) {
  if ((plain_ || tls_) && target.has_key(key_) && tcp().socket().is_open()) {
    reused_ = true;
    co_return std::nullopt;
  }
  close();
  reused_ = false;
  auto reach = co_await resolve_target(executor_, target, guard);
  if (reach.failure) co_return reach.failure;
  TimedSocket stream(executor_);
  stream.expires_after(kConnectTimeout);
  // The addresses in turn, all within the one time-out.
  error_code cec;
  for (const auto& endpoint : reach.endpoints) {
    error_code ignored;
    stream.socket().close(ignored);
    std::tie(cec) = co_await stream.async_connect(endpoint, use_tuple);
    if (!cec || stream.timed_out()) break;
  }
  if (cec) co_return UpstreamFailure{"cannot connect to " + target.authority + ": " + error_text(cec), false};
  error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  if (!target.tls) {
    plain_.emplace(std::move(stream));
  } else {
    tls_.emplace(std::move(stream), upstream_tls_context());
    if (!is_ip_literal(target.host)) SSL_set_tlsext_host_name(tls_->native_handle(), target.host.c_str());
    tls_->set_verify_mode(asio::ssl::verify_peer);
    tls_->set_verify_callback(asio::ssl::host_name_verification(target.host));
    tls_->next_layer().expires_after(kConnectTimeout);
    auto [hec] = co_await tls_->async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (hec) {
      close();
      co_return UpstreamFailure{"TLS handshake with " + target.authority + " failed: " + error_text(hec), false};
    }
  }
  key_ = target.key();
  co_return std::nullopt;
}

} // namespace detail

void trust_also(std::string pem) { detail::extra_roots() = std::move(pem); }

LocalResponse Exchange::failure_response(const UpstreamFailure& failure) {
  return LocalResponse{failure.forbidden ? 403u : 502u,
                       {{"content-type", "text/plain; charset=utf-8"}},
                       "Vantrix proxy: " + failure.error};
}

bool is_local_target(std::string_view text) {
  detail::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return false;
  if (address.is_v6()) {
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) {
      address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6);
    } else {
      return v6.is_loopback() || v6.is_link_local() || v6.is_unspecified();
    }
  }
  auto bytes = address.to_v4().to_bytes();
  // 0.0.0.0/8 reaches this computer too, like 127.0.0.0/8; 169.254.0.0/16 is link-local.
  return bytes[0] == 127 || bytes[0] == 0 || (bytes[0] == 169 && bytes[1] == 254);
}

} // namespace vx::proxy::engine
