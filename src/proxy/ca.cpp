#include "proxy/ca.hpp"

#include "platform/app_paths.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>

namespace vx::proxy {
namespace {

constexpr std::size_t kMaxPemBytes = 1u << 20;

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

std::mutex& ca_mutex() {
  static std::mutex m;
  return m;
}

std::string generator_error(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

struct NewCa {
  std::string cert_pem, key_pem, name, expires;
};

Pkey generate_key() {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), NID_secp384r1) <= 0 ||
      EVP_PKEY_keygen(ctx.get(), &raw) <= 0) {
    return nullptr;
  }
  return Pkey(raw);
}

bool add_extension(X509* cert, int nid, const char* value) {
  Ext ext(X509V3_EXT_conf_nid(nullptr, nullptr, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool fill_certificate(X509* cert, EVP_PKEY* key, const std::string& common_name, std::time_t now) {
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return false;
  serial[0] &= 0x7f;  // a positive serial
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
  X509_NAME* name = X509_get_subject_name(cert);
  const auto* cn = reinterpret_cast<const unsigned char*>(common_name.c_str());
  const auto* org = reinterpret_cast<const unsigned char*>(kProductName);
  return bn && X509_set_version(cert, 2) == 1 && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) &&
         ASN1_TIME_adj(X509_getm_notBefore(cert), now, -1, 0) && ASN1_TIME_adj(X509_getm_notAfter(cert), now, 3650, 0) &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, cn, -1, -1, 0) == 1 &&
         X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, org, -1, -1, 0) == 1 &&
         X509_set_issuer_name(cert, name) == 1 && X509_set_pubkey(cert, key) == 1 &&
         add_extension(cert, NID_basic_constraints, "critical,CA:TRUE") &&
         add_extension(cert, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
}

std::string utc_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::optional<NewCa> create_ca(std::string& error) {
  Pkey key = generate_key();
  if (!key) {
    error = generator_error("key generation failed");
    return std::nullopt;
  }
  NewCa out;
  out.name = "Vantrix CA (" + host_name_or_product() + ")";
  std::time_t now = std::time(nullptr);
  out.expires = utc_date(now + 3650 * 86400LL);
  Cert cert(X509_new());
  if (!cert || !fill_certificate(cert.get(), key.get(), out.name, now) || X509_sign(cert.get(), key.get(), EVP_sha384()) <= 0) {
    error = generator_error("certificate signing failed");
    return std::nullopt;
  }
  Bio cert_bio(BIO_new(BIO_s_mem())), key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    error = generator_error("certificate encoding failed");
    return std::nullopt;
  }
  out.cert_pem = pem_with_crlf(bio_text(cert_bio.get()));
  out.key_pem = pem_with_crlf(bio_text(key_bio.get()));
  return out;
}

std::optional<std::string> read_utf8(const std::filesystem::path& path) {
  auto text = platform::read_file(path, kMaxPemBytes);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

CaOutcome ensure_locked(bool force) {
  auto dir = app_data_dir();
  if (!dir) return {std::nullopt, "no config directory"};
  auto folder = *dir / "proxy";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return {std::nullopt, platform::os_error_text(ec.value())};
  CaMaterial material{{}, {}, folder / "vantrix-ca.crt"};
  auto key_path = folder / "vantrix-ca.key";

  if (!force) {
    auto cert = read_utf8(material.cert_path);
    auto key = read_utf8(key_path);
    // A pair left half-replaced (or edited by hand) is treated like a missing one.
    if (cert && key && check_ca_pair(*cert, *key).empty()) {
      material.cert_pem = std::move(*cert);
      material.key_pem = std::move(*key);
      return {std::move(material), {}};
    }
  }

  std::string error;
  auto fresh = create_ca(error);
  if (!fresh) return {std::nullopt, error};
  OrderedJson description;
  description["expires"] = fresh->expires;
  description["name"] = fresh->name;
  platform::write_file_atomic(ca_description_path(material.cert_path), to_compact(description));
  if (auto failed = platform::write_file_atomic(key_path, fresh->key_pem, platform::FileMode::private_to_user)) {
    return {std::nullopt, *failed};
  }
  if (auto failed = platform::write_file_atomic(material.cert_path, fresh->cert_pem)) return {std::nullopt, *failed};
  material.cert_pem = std::move(fresh->cert_pem);
  material.key_pem = std::move(fresh->key_pem);
  return {std::move(material), {}};
}

} // namespace

std::string pem_with_crlf(const std::string& pem) {
  std::string out;
  out.reserve(pem.size() + pem.size() / 64 + 4);
  for (std::size_t i = 0; i < pem.size(); ++i) {
    if (pem[i] == '\n' && (i == 0 || pem[i - 1] != '\r')) out += '\r';
    out += pem[i];
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) {
  auto u8 = path.u8string();
  return utf8_lossy(std::string(u8.begin(), u8.end()));
}

std::filesystem::path ca_description_path(const std::filesystem::path& cert_path) {
  auto path = cert_path;
  path.replace_extension("json");
  return path;
}

std::string check_ca_pair(const std::string& cert_pem, const std::string& key_pem) {
  Bio key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  Pkey key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return generator_error("the private key cannot be read");
  Bio cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  Cert cert(cert_bio ? PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return generator_error("the certificate cannot be read");
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return "the private key does not match the certificate";
  }
  return {};
}

CaOutcome ensure_ca(bool force) {
  std::lock_guard lock(ca_mutex());
  return ensure_locked(force);
}

} // namespace vx::proxy
