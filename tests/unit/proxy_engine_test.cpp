#include "proxy/engine/detail.hpp"
#include "proxy/lifecycle.hpp"

#include <gtest/gtest.h>

namespace vx::proxy {
namespace {

TEST(ProxyAddresses, LoopbackFirstThenLanAddressesInOrder) {
  using List = std::vector<std::string>;
  struct Case {
    std::uint16_t port;
    bool lan;
    std::optional<List> adapters;
    List expected;
  };
  const Case cases[] = {
      {9090, false, List{"192.168.1.5"}, {"127.0.0.1:9090"}},
      {9090, true, std::nullopt, {"127.0.0.1:9090"}},
      {9090, true, List{}, {"127.0.0.1:9090"}},
      {0, true, List{"127.0.0.1", "10.0.0.2", "192.168.1.5", "10.0.0.2", "127.1.2.3"},
       {"127.0.0.1:0", "10.0.0.2:0", "192.168.1.5:0", "10.0.0.2:0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy_addresses(c.port, c.lan, c.adapters), c.expected);
}

TEST(ProxyStatusJson, FieldOrderAndInitialRecord) {
  EXPECT_EQ(serialize_proxy_status({}),
            R"({"running":false,"port":0,"error":"","addresses":[],"caPath":"","caName":"","caExpires":"","system":false})");
  ProxyStatus s{true, 8080, "x", {"127.0.0.1:8080"}, "/a/vantrix-ca.crt", "Vantrix CA (h)", "2030-01-02", true};
  EXPECT_EQ(serialize_proxy_status(s),
            R"j({"running":true,"port":8080,"error":"x","addresses":["127.0.0.1:8080"],)j"
            R"j("caPath":"/a/vantrix-ca.crt","caName":"Vantrix CA (h)","caExpires":"2030-01-02","system":true})j");
}

TEST(LanGuard, LocalTargets) {
  for (const char* local : {"127.0.0.1", "127.9.9.9", "0.0.0.0", "0.1.2.3", "169.254.1.1", "::1", "::", "fe80::1",
                            "::ffff:127.0.0.1", "::ffff:169.254.0.9"}) {
    EXPECT_TRUE(engine::is_local_target(local)) << local;
  }
  for (const char* other : {"10.0.0.1", "192.168.1.5", "8.8.8.8", "2001:db8::1", "::ffff:10.1.1.1", "not an ip"}) {
    EXPECT_FALSE(engine::is_local_target(other)) << other;
  }
}

TEST(AbsoluteTarget, Split) {
  struct Case {
    const char* target;
    bool tls;
    const char* host;
    const char* port;
    const char* authority;
    const char* origin;
  };
  const Case cases[] = {
      {"http://example.com/a?b=1", false, "example.com", "80", "example.com", "/a?b=1"},
      {"HTTP://Example.com:8080", false, "Example.com", "8080", "Example.com:8080", "/"},
      {"http://u:p@h.test:81/x#frag", false, "h.test", "81", "h.test:81", "/x"},
      {"https://[::1]:8443/p", true, "::1", "8443", "[::1]:8443", "/p"},
      {"https://h.test?q", true, "h.test", "443", "h.test", "/?q"},
  };
  for (const auto& c : cases) {
    auto t = engine::detail::parse_absolute_target(c.target);
    ASSERT_TRUE(t) << c.target;
    EXPECT_EQ(t->tls, c.tls) << c.target;
    EXPECT_EQ(t->host, c.host) << c.target;
    EXPECT_EQ(t->port, c.port) << c.target;
    EXPECT_EQ(t->authority, c.authority) << c.target;
    EXPECT_EQ(t->origin, c.origin) << c.target;
  }
  for (const char* bad : {"/a", "*", "ftp://h/", "http://", "http:///a", "http://h:0/", "http://h:65536/",
                          "http://h:8x/", "http://[::1/", "http://a b/"}) {
    EXPECT_FALSE(engine::detail::parse_absolute_target(bad)) << bad;
  }
}

// A kept-alive upstream is taken for a request only by its own origin's key.
TEST(AbsoluteTarget, MatchesOnlyItsOwnKey) {
  const char* targets[] = {"http://h.test/",      "https://h.test/",     "http://h.test:8080/", "http://h.test:8081/",
                           "http://h.test:808/",  "http://h.tes:8080/",  "http://H.test/",      "http://h.test:443/",
                           "https://h.test:80/",  "http://[::1]:8443/",  "http://[::18]:443/",  "http://xh.test:80/"};
  for (const char* a : targets) {
    auto ta = engine::detail::parse_absolute_target(a);
    ASSERT_TRUE(ta) << a;
    for (const char* b : targets) {
      auto tb = engine::detail::parse_absolute_target(b);
      EXPECT_EQ(ta->has_key(tb->key()), std::string_view(a) == b) << a << " against the key of " << b;
    }
    EXPECT_FALSE(ta->has_key("")) << a;
    EXPECT_FALSE(ta->has_key(ta->key() + "0")) << a;
  }
}

} // namespace
} // namespace vx::proxy

namespace vx::proxy {
namespace {

TEST(UpstreamTls, PublicRootsAreBuiltIn) {
  X509_STORE* store = SSL_CTX_get_cert_store(engine::detail::upstream_tls_context().native_handle());
  EXPECT_GT(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 100);
}

} // namespace
} // namespace vx::proxy
