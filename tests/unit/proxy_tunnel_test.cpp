#include "proxy/engine/client_hello.hpp"
#include "proxy/engine/leaf_certs.hpp"
#include "proxy/intercept.hpp"

#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

namespace vx::proxy {
namespace {

using engine::ClientHelloScan;
using Status = ClientHelloScan::Status;
using namespace std::string_literals;

std::string be(std::size_t v, int n) {
  std::string out;
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}
std::string vec(const std::string& body, int n) { return be(body.size(), n) + body; }

std::string sni_ext(const std::string& host) { return be(0, 2) + vec(vec(std::string(1, '\0') + vec(host, 2), 2), 2); }

std::string hello_body(const std::string& extensions, bool with_ext_block = true) {
  std::string b = be(0x0303, 2) + std::string(32, 'r') + vec("", 1) + vec(be(0x1301, 2), 2) + vec(std::string(1, '\0'), 1);
  if (with_ext_block) b += vec(extensions, 2);
  return b;
}

// The handshake message cut into records of at most `piece` bytes.
std::string records(const std::string& body, std::size_t piece = 16384, unsigned type = 1) {
  std::string msg = std::string(1, static_cast<char>(type)) + vec(body, 3);
  std::string out;
  for (std::size_t i = 0; i < msg.size(); i += piece) out += "\x16\x03\x01" + vec(msg.substr(i, piece), 2);
  return out;
}

TEST(ClientHello, Scans) {
  std::string other = be(10, 2) + vec("abcd", 2);
  struct Case {
    const char* name;
    std::string bytes;
    Status status;
    std::optional<std::string> sni;
  };
  std::vector<Case> cases = {
      {"sni", records(hello_body(other + sni_ext("a.example.com"))), Status::complete, "a.example.com"},
      {"split over one-byte records", records(hello_body(sni_ext("x.y")), 1), Status::complete, "x.y"},
      {"no sni", records(hello_body(other)), Status::complete, std::nullopt},
      {"no extension block", records(hello_body("", false)), Status::complete, std::nullopt},
      {"header only", "\x16\x03\x01", Status::need_more, std::nullopt},
      {"cut short", records(hello_body(sni_ext("a.b"))).substr(0, 40), Status::need_more, std::nullopt},
      {"not a hello", records(hello_body(""), 16384, 2), Status::invalid, std::nullopt},
      {"not handshake", "\x17\x03\x01\x00\x05hello"s, Status::invalid, std::nullopt},
      {"bad message", std::string("\x16\x03\x01\x00\x05\xff\xff\xff\xff\xff", 10), Status::invalid, std::nullopt},
      {"empty name", records(hello_body(sni_ext(""))), Status::invalid, std::nullopt},
      {"two sni", records(hello_body(sni_ext("a") + sni_ext("b"))), Status::invalid, std::nullopt},
      {"extension overruns", records(hello_body(be(0, 2) + be(50, 2) + "ab")), Status::invalid, std::nullopt},
      {"too large", "\x16\x03\x01\x00\x04\x01\x10\x00\x00"s, Status::invalid, std::nullopt},
  };
  for (const auto& c : cases) {
    auto scan = engine::scan_client_hello(c.bytes);
    EXPECT_EQ(scan.status, c.status) << c.name;
    EXPECT_EQ(scan.sni, c.sni) << c.name;
  }
}

TEST(Intercept, Matches) {
  struct Case {
    std::string ssl;
    std::vector<std::string> hosts;
    std::optional<std::string> sni;
    bool yes;
  };
  std::vector<Case> cases = {
      {"off", {"*"}, "a.com", false},
      {"all", {}, std::nullopt, true},
      {"LIST", {}, "a.com", true},
      {"", {}, "a.com", true},
      {"list", {}, "a.com", false},
      {"list", {" *.Example.COM "}, "a.example.com", true},
      {"list", {"*.example.com"}, "EXAMPLE.com..", true},
      {"list", {"*.example.com"}, "badexample.com", false},
      {"list", {"example.com"}, "a.example.com", false},
      {"list", {"example.com."}, "example.com", false},
      {"list", {"", "  ", "b.com"}, " b.com ", true},
      {"list", {"127.0.0.1"}, std::nullopt, false},
      {"list", {"*"}, std::nullopt, true},
      {"list", {"*."}, "a.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(intercept_matches({c.ssl, c.hosts}, c.sni), c.yes) << c.ssl << " " << c.sni.value_or("(none)");
  }
}

std::string pem_of(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* d = nullptr;
  long n = BIO_get_mem_data(b, &d);
  std::string out(d, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

TEST(LeafCerts, CacheAndHosts) {
  EVP_PKEY* key = EVP_EC_gen("P-384");
  X509* ca = X509_new();
  X509_set_version(ca, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(ca), 7);
  X509_gmtime_adj(X509_getm_notBefore(ca), 0);
  X509_gmtime_adj(X509_getm_notAfter(ca), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(ca), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Test Root"), -1, -1, 0);
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  X509_set_pubkey(ca, key);
  X509_sign(ca, key, EVP_sha256());
  BIO* kb = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(kb, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* kd = nullptr;
  long kn = BIO_get_mem_data(kb, &kd);
  std::string key_pem(kd, static_cast<std::size_t>(kn));
  BIO_free(kb);

  auto made = engine::make_leaf_issuer(pem_of(ca), key_pem);
  ASSERT_TRUE(made.issuer) << made.error;
  auto first = made.issuer->context_for("A.example.com");
  ASSERT_TRUE(first);
  EXPECT_EQ(made.issuer->context_for("a.example.com"), first);
  EXPECT_NE(made.issuer->context_for("b.example.com"), first);
  X509* leaf = SSL_CTX_get0_certificate(first.get());
  EXPECT_EQ(X509_verify(leaf, key), 1);
  EXPECT_EQ(X509_check_host(leaf, "a.example.com", 0, 0, nullptr), 1);
  X509* ip = SSL_CTX_get0_certificate(made.issuer->context_for("127.0.0.1").get());
  EXPECT_EQ(X509_check_ip_asc(ip, "127.0.0.1", 0), 1);
  // A host longer than a common name may be is named by the SAN alone.
  std::string long_host = std::string(60, 'a') + "." + std::string(60, 'b') + "." + std::string(60, 'c') + ".example";
  auto long_ctx = made.issuer->context_for(long_host);
  ASSERT_TRUE(long_ctx);
  X509* named = SSL_CTX_get0_certificate(long_ctx.get());
  EXPECT_EQ(X509_check_host(named, long_host.c_str(), long_host.size(), 0, nullptr), 1);
  EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(named)), 0);
  EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(named, X509_get_ext_by_NID(named, NID_subject_alt_name, -1))), 1);
  // The same key pair for every leaf of one issuer.
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(leaf), X509_get0_pubkey(ip)), 1);
  EXPECT_FALSE(engine::make_leaf_issuer("junk", key_pem).issuer);

  for (std::string h : {"a.example.com", "127.0.0.1", "::1", "x_y.test", "a-b.c"}) EXPECT_TRUE(engine::is_certifiable_host(h)) << h;
  for (std::string h : std::vector<std::string>{"", "a..b", "-a.b", "a-.b", "a b", std::string(64, 'a') + ".b"}) EXPECT_FALSE(engine::is_certifiable_host(h)) << h;
  X509_free(ca);
  EVP_PKEY_free(key);
}

} // namespace
} // namespace vx::proxy
