#pragma once
// The four primitives of the device link behind one small interface, so the crypto
// backend can change. Only EVP calls that AWS-LC also offers are used.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct evp_cipher_ctx_st;
struct evp_md_ctx_st;

namespace vx::secure::crypto {

using Key32 = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;
using Digest = std::array<std::uint8_t, 32>;

// Ed25519 (RFC 8032) from its 32-byte seed.
Key32 ed25519_public_key(const Key32& seed);
Signature ed25519_sign(const Key32& seed, std::string_view message);
bool ed25519_verify(const Key32& public_key, std::string_view message, const Signature& signature);

// X25519 (RFC 7748). nullopt when the peer key is refused or the shared secret is all zero.
Key32 x25519_public_key(const Key32& secret);
std::optional<Key32> x25519_shared(const Key32& secret, const Key32& peer_public);

Digest sha256(std::string_view data);
// SHA-256 over data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  Digest finish();

 private:
  evp_md_ctx_st* ctx_;
};
// HKDF-SHA-256 (RFC 5869), extract then expand to `length` bytes (at most 255 * 32).
std::string hkdf_sha256(std::string_view salt, std::string_view ikm, std::string_view info, std::size_t length);

// One direction's ChaCha20-Poly1305 key (RFC 8439): empty associated data, 12-byte nonce =
// 4 zero bytes then the counter big-endian. The cipher context is kept, so a frame only
// sets its nonce. seal answers ciphertext || 16-byte tag; open nullopt on any mismatch.
class AeadKey {
 public:
  AeadKey() = default;
  ~AeadKey();
  AeadKey(const AeadKey&) = delete;
  AeadKey& operator=(const AeadKey&) = delete;

  void set(const Key32& key, bool encrypt);
  std::string seal(std::uint64_t counter, std::string_view plaintext);
  std::optional<std::string> open(std::uint64_t counter, std::string_view sealed);

 private:
  evp_cipher_ctx_st* ctx_ = nullptr;
};

void wipe(void* data, std::size_t size);

inline std::string_view view(const Key32& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }
std::optional<Key32> key_from(std::string_view bytes);  // exactly 32 bytes

} // namespace vx::secure::crypto
