#pragma once
// The local root certificate authority: a P-384 key and a self-signed certificate kept in
// the application data directory, made on first need and replaced only when forced or broken.
#include <filesystem>
#include <optional>
#include <string>

namespace vx::proxy {

struct CaMaterial {
  std::string cert_pem;
  std::string key_pem;
  std::filesystem::path cert_path;
};

struct CaOutcome {
  std::optional<CaMaterial> material;
  std::string error;  // set when material is empty
};

// Loads the authority, or creates and stores a new one when forced or when the stored pair
// is missing, unreadable or does not belong together. Blocking; serialised process-wide.
CaOutcome ensure_ca(bool force);

// The description file beside the certificate: the certificate path with extension "json".
std::filesystem::path ca_description_path(const std::filesystem::path& cert_path);

// Empty when the PEM texts parse as a private key and a certificate that belong together,
// else the certificate generator's error text.
std::string check_ca_pair(const std::string& cert_pem, const std::string& key_pem);

// A path as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// LF-terminated PEM lines as CR LF lines.
std::string pem_with_crlf(const std::string& pem);

} // namespace vx::proxy
