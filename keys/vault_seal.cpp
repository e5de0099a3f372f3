/*
 * Turns a password into a vault key with Argon2id and seals or opens a secret with
 * XChaCha20-Poly1305, binding the vault's public part as associated data. derive_vault_key checks
 * every cost and length taken from the vault before any work. It then sends one-lane, 16-byte-salt
 * vaults to libsodium and every other shape to libargon2. seal_vault and unseal_vault both call it
 * and then run the libsodium cipher. The only shared state is the one-time libsodium start in
 * ensure_sodium, which each libsodium crypto call here runs after.
 */
#include "keys/vault_seal.h"

#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <thread>

#include "core/hex.h"
#include "keys/secret_json.h"
#include "platform/random.h"

namespace keys {

using core::Bytes;
using core::Error;
using core::ErrorKind;
using core::fail;
using core::fill;
using core::hex_decode;
using core::hex_encode;
using core::internal_failure;
using core::Result;

namespace {

constexpr std::string_view kKdfName = "argon2id";
constexpr std::string_view kCipherName = "xchacha20poly1305";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// libargon2's context holds lengths as 32-bit values, so longer salts and passwords would be cut
// short by the casts in argon2id_reference; derive_vault_key refuses them first.
constexpr std::uint64_t kMaxArgon2Length = std::numeric_limits<std::uint32_t>::max();

// Pins the sizes that the header and the "bad nonce" check state, so a change in libsodium stops
// the build instead of changing the file format.
static_assert(kNonceBytes == 24 && kTagBytes == 16);
// libsodium's Argon2id takes exactly this salt length, which is why only 16-byte salts go down the
// libsodium path.
static_assert(crypto_pwhash_argon2id_SALTBYTES == kSaltBytes);

// sodium_init picks the fastest Argon2 and cipher code for this processor; it is safe to call from
// several threads and more than once.
void ensure_sodium() {
  // A function-local static runs sodium_init once. A failed start is remembered, so every later
  // call fails too.
  static const bool ready = sodium_init() >= 0;
  if (!ready) internal_failure("libsodium could not start");
}

std::unexpected<Error> kdf_parameters(std::string_view what) {
  return fail(ErrorKind::Vault, fill("kdf parameters: {}", {what}));
}

std::unexpected<Error> kdf_failure(std::string_view what) { return fail(ErrorKind::Vault, fill("kdf: {}", {what})); }

// The common shape of every vault made here.
Result<void> argon2id_libsodium(std::string_view password, const Bytes& salt, const KdfParams& kdf,
                                platform::SecureBuffer& out) {
  ensure_sodium();
  // An empty string_view may carry a null data pointer. Pointing at a static byte gives libsodium
  // a valid address with length 0.
  static const char kEmpty = 0;
  const char* pwd = password.empty() ? &kEmpty : password.data();
  // The parameters are checked by the caller, so the one failure left is memory that cannot be had.
  if (crypto_pwhash_argon2id(out.data(), out.size(), pwd, password.size(), salt.data(), kdf.t,
                             static_cast<std::size_t>(kdf.m_kib) * 1024U, crypto_pwhash_argon2id_ALG_ARGON2ID13) != 0) {
    return kdf_failure("memory allocation failed");
  }
  return {};
}

// Any lane count and salt length.
Result<void> argon2id_reference(std::string_view password, const Bytes& salt, const KdfParams& kdf,
                                platform::SecureBuffer& out) {
  // argon2_context wants writable pointers; it writes through them only with flags we do not set, but a
  // private copy keeps the caller's text out of its reach.
  platform::SecureBuffer pwd(password);
  // Copied as well, since the context takes a non-const salt pointer.
  Bytes salt_copy = salt;
  // hardware_concurrency may report 0, so at least one thread is kept.
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(out.size());
  context.pwd = pwd.data();
  context.pwdlen = static_cast<std::uint32_t>(pwd.size());
  context.salt = salt_copy.data();
  context.saltlen = static_cast<std::uint32_t>(salt_copy.size());
  context.t_cost = kdf.t;
  context.m_cost = kdf.m_kib;
  context.lanes = kdf.p;
  // The lane count stays as the vault gives it, since lanes change the derived key. Only the
  // threads are capped: p 8 on a 4-core machine runs 8 lanes on 4 threads.
  context.threads = std::min(kdf.p, cores);
  context.version = ARGON2_VERSION_13;
  context.flags = ARGON2_DEFAULT_FLAGS;
  const int status = argon2_ctx(&context, Argon2_id);
  if (status == ARGON2_OK) return {};
  // A failed run may leave partial output, so the key buffer is wiped before the error returns.
  platform::wipe(out.data(), out.size());
  // The same text as the libsodium path gives, so callers see one message whichever library ran.
  if (status == ARGON2_MEMORY_ALLOCATION_ERROR) return kdf_failure("memory allocation failed");
  return kdf_failure(argon2_error_message(status));
}

// The number of Unicode scalar values of UTF-8 text: every byte that does not continue a sequence.
std::size_t scalar_count(std::string_view text) {
  // A continuation byte has the form 10xxxxxx. For example, "é" is the two bytes C3 A9 and counts
  // once.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<std::uint8_t>(c) & 0xC0) != 0x80; }));
}

}  // namespace

KdfParams new_kdf_params(std::uint32_t m_kib, std::uint32_t t) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  platform::random_bytes(salt);
  // One lane and a 16-byte salt, so every vault made here takes the libsodium path in
  // derive_vault_key.
  return KdfParams{std::string(kKdfName), m_kib, t, 1, hex_encode(salt)};
}

KdfParams default_kdf_params() { return new_kdf_params(kNormalKdfMemoryKib, kNormalKdfPasses); }

KdfParams light_kdf_params() { return new_kdf_params(kLightKdfMemoryKib, kLightKdfPasses); }

Result<platform::SecureBuffer> derive_vault_key(std::string_view password, const KdfParams& kdf) {
  // An exact, case-sensitive comparison: "Argon2id" is refused.
  if (kdf.algorithm != kKdfName) return fail(ErrorKind::Vault, fill("unknown kdf {}", {kdf.algorithm}));
  auto salt = hex_decode(kdf.salt);
  if (!salt) return std::unexpected(std::move(salt.error()));

  // Argon2 needs 8 KiB per lane. The 64-bit product keeps a huge p from wrapping: p 4294967295
  // needs 34359738360 KiB, past any u32 m_kib. Such a vault is therefore refused here, before the
  // thread-count check is reached.
  if (kdf.m_kib < 8 || static_cast<std::uint64_t>(kdf.m_kib) < 8ULL * kdf.p) {
    return kdf_parameters("memory cost is too small");
  }
  if (kdf.t < 1) return kdf_parameters("time cost is too small");
  if (kdf.p < 1) return kdf_parameters("not enough threads");
  if (kdf.p > 16777215) return kdf_parameters("too many threads");
  // A vault file is outside input: refuse work no machine should be made to do, before starting it.
  if (kdf.m_kib > kMaxKdfMemoryKib) return kdf_parameters("memory cost is too large");
  if (kdf.t > kMaxKdfPasses) return kdf_parameters("time cost is too large");

  // These come after the cost checks, so a vault with both kinds of fault reports the cost.
  if (salt->size() < 8) return kdf_failure("salt is too short");
  if (salt->size() > kMaxArgon2Length) return kdf_failure("salt is too long");
  if (password.size() > kMaxArgon2Length) return kdf_failure("password is too long");

  platform::SecureBuffer key(kKeyBytes);
  // The library is chosen by the shape of the parameters alone, never by the password.
  auto derived = kdf.p == 1 && salt->size() == kSaltBytes ? argon2id_libsodium(password, *salt, kdf, key)
                                                          : argon2id_reference(password, *salt, kdf, key);
  if (!derived) return std::unexpected(std::move(derived.error()));
  return key;
}

Result<VaultFile> seal_vault(const Secret& secret, std::string_view password, const Public& public_part,
                             const KdfParams& kdf) {
  // Counted before derivation, so a short password costs no Argon2 work. Multi-byte characters
  // count once each, not per byte.
  if (scalar_count(password) < kMinPasswordChars) {
    return fail(ErrorKind::Vault, "the password needs at least 8 characters");
  }
  auto key = derive_vault_key(password, kdf);
  if (!key) return std::unexpected(std::move(key.error()));

  std::array<std::uint8_t, kNonceBytes> nonce{};
  platform::random_bytes(nonce);
  const platform::SecureBuffer plaintext = secret_plaintext(secret);
  const Bytes aad = public_aad(public_part);
  // libsodium's message limit; a larger plaintext is refused with the generic sealing text rather
  // than passed on.
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    return fail(ErrorKind::Vault, "sealing failed");
  }
  ensure_sodium();  // the derivation may have run on libargon2
  // The cipher output is the plaintext followed by a 16-byte tag: 66 bytes of plaintext seal to
  // 82.
  Bytes sealed(plaintext.size() + kTagBytes);
  unsigned long long sealed_length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealed_length, plaintext.data(), plaintext.size(),
                                                 aad.data(), aad.size(), nullptr, nonce.data(), key->data()) != 0 ||
      sealed_length != sealed.size()) {
    return fail(ErrorKind::Vault, "sealing failed");
  }

  VaultFile vault;
  // unseal_vault accepts only version 1, so the two must change together.
  vault.version = 1;
  vault.kdf = kdf;
  vault.cipher = CipherParams{std::string(kCipherName), hex_encode(nonce)};
  vault.sealed = hex_encode(sealed);
  // The stored public part is the one bound as associated data, so editing it later makes
  // unsealing fail.
  vault.public_part = public_part;
  vault.backed_up = false;
  return vault;
}

Result<Secret> unseal_vault(const VaultFile& vault, std::string_view password) {
  // Checked before deriving, so an unsupported vault is refused without any Argon2 work.
  if (vault.version != 1) {
    return fail(ErrorKind::Vault, fill("vault version {} is not supported", {std::to_string(vault.version)}));
  }
  if (vault.cipher.algorithm != kCipherName) {
    return fail(ErrorKind::Vault, fill("unknown cipher {}", {vault.cipher.algorithm}));
  }
  // The key is derived before the nonce and the sealed text are decoded, so their errors surface
  // only after the derivation cost is paid.
  auto key = derive_vault_key(password, vault.kdf);
  if (!key) return std::unexpected(std::move(key.error()));

  auto nonce = hex_decode(vault.cipher.nonce);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  if (nonce->size() != kNonceBytes) return fail(ErrorKind::Vault, "bad nonce");
  auto sealed = hex_decode(vault.sealed);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  const Bytes aad = public_aad(vault.public_part);

  static constexpr std::string_view kDamaged = "wrong password, or the vault file is damaged";
  // A sealed text too short to hold a tag is refused here, which also keeps the size-minus-tag
  // subtraction below from wrapping.
  if (sealed->size() < kTagBytes) return fail(ErrorKind::Vault, std::string(kDamaged));
  ensure_sodium();
  platform::SecureBuffer plaintext(sealed->size() - kTagBytes);
  unsigned long long plaintext_length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &plaintext_length, nullptr, sealed->data(),
                                                 sealed->size(), aad.data(), aad.size(), nonce->data(),
                                                 key->data()) != 0) {
    return fail(ErrorKind::Vault, std::string(kDamaged));
  }
  // Only the length that the cipher reports is handed to parse_secret.
  return parse_secret(plaintext.bytes().first(static_cast<std::size_t>(plaintext_length)));
}

}  // namespace keys
