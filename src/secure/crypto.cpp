/*
 * Wraps OpenSSL's EVP and HMAC calls as functions over fixed-size arrays and string views, with
 * the library's objects released by deleters or destructors. Failures take two paths: fail ends
 * the process when a primitive breaks on input it should accept, while a refused peer key, a bad
 * signature or a sealed frame that does not match comes back as false or nullopt. An AeadKey needs
 * set before use: without it seal aborts and open answers nullopt. A Sha256 takes its update calls
 * first and then one finish.
 */
#include "secure/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vx::secure::crypto {
namespace {

// A failing primitive on valid input is a broken invariant: end at once.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "vantrix: crypto failure in %s\n", what);
  std::abort();
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

const auto* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The type decides how the same 32 bytes are read: as an Ed25519 seed or as an X25519 secret.
Pkey private_key(int type, const Key32& secret) {
  Pkey key(EVP_PKEY_new_raw_private_key(type, nullptr, secret.data(), secret.size()));
  if (!key) fail("EVP_PKEY_new_raw_private_key");
  return key;
}

Key32 raw_public(EVP_PKEY* key) {
  Key32 out{};
  // len goes in as the room available and comes back as the bytes written, so a key of another
  // size is caught as well.
  size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1 || len != out.size()) fail("EVP_PKEY_get_raw_public_key");
  return out;
}

// Counter 258 gives ten zero bytes, then 01 02: the shift is 8 at i = 6 and 0 at i = 7.
void nonce_for(std::uint64_t counter, unsigned char nonce[12]) {
  std::memset(nonce, 0, 4);
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<unsigned char>(counter >> (56 - 8 * i));
}

constexpr std::size_t kTag = 16;

} // namespace

Key32 ed25519_public_key(const Key32& seed) { return raw_public(private_key(EVP_PKEY_ED25519, seed).get()); }

Signature ed25519_sign(const Key32& seed, std::string_view message) {
  auto key = private_key(EVP_PKEY_ED25519, seed);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  Signature sig{};
  size_t len = sig.size();
  // The digest argument stays null because Ed25519 does its own hashing, and the message must be
  // passed whole in one call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, bytes(message), message.size()) != 1 || len != sig.size()) {
    fail("EVP_DigestSign");
  }
  return sig;
}

bool ed25519_verify(const Key32& public_key, std::string_view message, const Signature& signature) {
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  // Bytes that cannot be imported as a key count as a failed check, not as a broken invariant.
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) fail("EVP_DigestVerifyInit");
  // A mismatch gives 0 and other errors may be negative; comparing with 1 turns both into false.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), bytes(message), message.size()) == 1;
}

Key32 x25519_public_key(const Key32& secret) { return raw_public(private_key(EVP_PKEY_X25519, secret).get()); }

std::optional<Key32> x25519_shared(const Key32& secret, const Key32& peer_public) {
  auto own = private_key(EVP_PKEY_X25519, secret);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
  if (!peer) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  Key32 shared{};
  size_t len = shared.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size()) {
    return std::nullopt;
  }
  // A low-order peer key gives all zeros; refuse it even where the backend does not.
  unsigned char any = 0;
  // The loop ORs the whole array with no early exit, so its time does not depend on where a
  // nonzero byte stands.
  for (auto b : shared) any |= b;
  if (any == 0) return std::nullopt;
  return shared;
}

Digest sha256(std::string_view data) {
  Digest out{};
  unsigned len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size()) {
    fail("EVP_Digest");
  }
  return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) fail("EVP_DigestInit_ex");
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(std::string_view data) {
  if (EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) fail("EVP_DigestUpdate");
}

// Finalizing ends the context's hash; it is not set up again here, so update and finish must not
// follow.
Digest Sha256::finish() {
  Digest out{};
  unsigned len = 0;
  if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size()) fail("EVP_DigestFinal_ex");
  return out;
}

std::string hkdf_sha256(std::string_view salt, std::string_view ikm, std::string_view info, std::size_t length) {
  // The block number is a single byte starting at 1, which allows 255 blocks of 32 bytes, 8160 in
  // total.
  if (length > 255 * 32) fail("hkdf length");
  unsigned char prk[32];
  unsigned len = 0;
  // Extract: the salt is the HMAC key and the input key material is the message.
  if (!HMAC(EVP_sha256(), salt.data(), static_cast<int>(salt.size()), bytes(ikm), ikm.size(), prk, &len)) {
    fail("HMAC");
  }
  std::string out;
  std::string block;  // T(i-1) || info || i
  unsigned char t[32];
  // Expand: a length of 42 takes two rounds, 32 bytes from the first and 10 from the second. At
  // 8160 bytes the loop ends after i = 255, so the wrap to 0 is not used.
  for (unsigned char i = 1; out.size() < length; ++i) {
    block.append(info);
    block.push_back(static_cast<char>(i));
    if (!HMAC(EVP_sha256(), prk, sizeof prk, bytes(block), block.size(), t, &len)) fail("HMAC");
    // The block now holds just the last output, ready for the next round to append info and its
    // number.
    block.assign(reinterpret_cast<char*>(t), sizeof t);
    out.append(block, 0, std::min<std::size_t>(sizeof t, length - out.size()));
  }
  wipe(prk, sizeof prk);
  wipe(t, sizeof t);
  wipe(block.data(), block.size());
  return out;
}

AeadKey::~AeadKey() { EVP_CIPHER_CTX_free(ctx_); }  // cleanses the key schedule

void AeadKey::set(const Key32& key, bool encrypt) {
  // Freeing the old context first lets set replace a key; on the first call the pointer is null,
  // which OpenSSL accepts.
  EVP_CIPHER_CTX_free(ctx_);
  ctx_ = EVP_CIPHER_CTX_new();
  // The order matters: the cipher is chosen first, then its nonce length, and the key last. The
  // nonce is left for seal or open to supply.
  if (!ctx_ || EVP_CipherInit_ex(ctx_, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, encrypt) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_CipherInit_ex(ctx_, nullptr, nullptr, key.data(), nullptr, encrypt) != 1) {
    fail("EVP_CipherInit_ex");
  }
}

// The caller must not repeat a counter under one key: two frames with the same nonce would share
// their keystream and lose their protection.
std::string AeadKey::seal(std::uint64_t counter, std::string_view plaintext) {
  unsigned char nonce[12];
  nonce_for(counter, nonce);
  std::string out(plaintext.size() + kTag, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, tail = 0;
  // Passing null for cipher and key keeps those from set and changes just the nonce. An empty
  // plaintext skips the update, leaving a frame of 16 tag bytes.
  if (!ctx_ || EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce, 1) != 1 ||
      (!plaintext.empty() &&
       EVP_CipherUpdate(ctx_, dst, &len, bytes(plaintext), static_cast<int>(plaintext.size())) != 1) ||
      EVP_CipherFinal_ex(ctx_, dst + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kTag, dst + plaintext.size()) != 1) {
    fail("aead seal");
  }
  return out;
}

std::optional<std::string> AeadKey::open(std::uint64_t counter, std::string_view sealed) {
  if (!ctx_ || sealed.size() < kTag) return std::nullopt;
  unsigned char nonce[12];
  nonce_for(counter, nonce);
  // A 20-byte frame splits into 4 bytes of ciphertext and the tag at offsets 4 to 19.
  std::size_t size = sealed.size() - kTag;
  std::string tag(sealed.substr(size));
  std::string out(size, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, tail = 0;
  if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce, 0) != 1) fail("EVP_CipherInit_ex");
  // The tag has to be set before the final call, which is where it is compared.
  if ((size > 0 && EVP_CipherUpdate(ctx_, dst, &len, bytes(sealed), static_cast<int>(size)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kTag, tag.data()) != 1 ||
      EVP_CipherFinal_ex(ctx_, dst + len, &tail) != 1) {
    // The update has already written decrypted bytes that were not authenticated, so they are
    // erased and not returned.
    wipe(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

void wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

std::optional<Key32> key_from(std::string_view b) {
  if (b.size() != 32) return std::nullopt;
  Key32 k{};
  std::memcpy(k.data(), b.data(), k.size());
  return k;
}

} // namespace vx::secure::crypto
