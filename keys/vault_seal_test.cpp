/*
 * Tests the password-based vault seal. It covers key derivation with Argon2id, which per the cases
 * goes to libsodium for one lane with a 16-byte salt and to libargon2 otherwise, checked against
 * fixed vectors and against libargon2 called directly. It also covers the order in which bad
 * parameters are refused, allocation failure and libsodium start-up in child processes, and the
 * parameter profiles. Sealing and unsealing with XChaCha20-Poly1305 bind the public part to the
 * ciphertext. The helpers below give every test the same public part, secret and cheap parameters,
 * so a vault sealed in one step can be opened or damaged in the next.
 */
#include "keys/vault_seal.h"

#include <argon2.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/resource.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "core/hex.h"
#include "keys/secret_json.h"

namespace keys {

using core::Bytes;
using core::error_text;
using core::ErrorKind;
using core::hex_encode;

namespace {

// A 32-byte password of 0x01 bytes, the same bytes fed to argon2id_hash_raw below.
const std::string kPassword32(32, '\x01');
// Hex with the two-character prefix that hex_encode also writes; the raw-call checks below rebuild
// it as 16 bytes of 0x02.
const std::string kSalt16 = "0x02020202020202020202020202020202";

// Cheap parameters for the tests that are not about the derivation itself.
KdfParams test_kdf() { return new_kdf_params(64, 1); }

// Every field is set, including the optional chain id hint, so the unseal test can alter each one
// and show that the seal covers it.
Public test_public() {
  Public pub;
  pub.address.bytes.fill(0x35);
  pub.kind = SecretKind::Phrase;
  pub.created_unix = 1700000000;
  pub.chain_id_hint = 7310;
  return pub;
}

Secret test_secret() {
  return Secret{SecretKind::Phrase,
                platform::SecureBuffer(std::string_view("abandon abandon abandon abandon abandon abandon abandon "
                                                        "abandon abandon abandon abandon about"))};
}

// hex_encode output starts with a two-character prefix; dropping it lets keys be compared with
// bare digit strings.
std::string key_hex(const platform::SecureBuffer& key) { return hex_encode(key.bytes()).substr(2); }

TEST(DeriveVaultKeyTest, MatchesTheKnownVectorsOnBothLibraries) {
  struct Case {
    std::uint32_t m_kib, t, p;
    std::string key;
  };
  // Memory in KiB, time cost, lanes, then the expected key as bare hex.
  const Case cases[] = {
      // Four lanes: libargon2.
      {32, 3, 4, "03aab965c12001c9d7d0d2de33192c0494b684bb148196d73c1df1acaf6d0c2e"},
      // One lane and a 16-byte salt: libsodium.
      {8, 1, 1, "27094ba97a2f6ad140cfbb1ffb6c8f2508b68f5e32272544c77cdd7b6994faef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto key = derive_vault_key(kPassword32, KdfParams{"argon2id", c.m_kib, c.t, c.p, kSalt16});
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_EQ(key_hex(*key), c.key);
  }
  // libargon2 on the shape that runs on libsodium gives the same key.
  std::uint8_t salt[16];
  std::fill(std::begin(salt), std::end(salt), 0x02);
  std::uint8_t out[32];
  // libargon2 takes time cost first, then memory in KiB, then lanes. This call is t=1, m=8, p=1,
  // the shape of cases[1], so both libraries must give that key.
  ASSERT_EQ(argon2id_hash_raw(1, 8, 1, kPassword32.data(), kPassword32.size(), salt, sizeof salt, out, sizeof out),
            ARGON2_OK);
  EXPECT_EQ(hex_encode(out).substr(2), cases[1].key);
}

TEST(DeriveVaultKeyTest, OtherSaltLengthsRunOnLibargon2) {
  // A 14-byte salt with one lane cannot take the libsodium path; the reference library is the oracle.
  const std::string salt_hex = "0x0303030303030303030303030303";
  // KdfParams lists memory, time, lanes: 16 KiB, two passes, one lane. The raw call below takes
  // them in the order (2, 16, 1).
  auto key = derive_vault_key("password", KdfParams{"argon2id", 16, 2, 1, salt_hex});
  ASSERT_TRUE(key.has_value()) << key.error().message;
  std::uint8_t salt[14];
  std::fill(std::begin(salt), std::end(salt), 0x03);
  std::uint8_t out[32];
  ASSERT_EQ(argon2id_hash_raw(2, 16, 1, "password", 8, salt, sizeof salt, out, sizeof out), ARGON2_OK);
  EXPECT_EQ(key_hex(*key), hex_encode(out).substr(2));
}

// Rows that break several rules at once show which one is reported first. The name must match
// exactly, with case and spaces counted, before the salt is decoded. Hex errors are Input errors
// and come before any bound. Then come the memory minimum, time minimum, lane minimum, lane
// maximum, memory maximum, time maximum, and only then the salt length. Memory 8 KiB passes with
// one lane but 15 fails with two; 4194304 passes and 4194305 fails; time 17 is too large.
TEST(DeriveVaultKeyTest, RefusesBadParametersInOrder) {
  struct Case {
    KdfParams kdf;
    ErrorKind kind;
    std::string message;
  };
  // An empty salt, written as "0x" or "", passes the bound checks and is refused only by the final
  // salt-length rule, as is a 7-byte one.
  const Case cases[] = {
      {{"Argon2id", 64, 1, 1, kSalt16}, ErrorKind::Vault, "unknown kdf Argon2id"},
      {{" argon2id", 64, 1, 1, kSalt16}, ErrorKind::Vault, "unknown kdf  argon2id"},
      {{"argon2i", 7, 0, 0, "zz"}, ErrorKind::Vault, "unknown kdf argon2i"},
      {{"argon2id", 7, 0, 0, "0xzz"}, ErrorKind::Input, "not a hex digit: z"},
      {{"argon2id", 7, 0, 0, "0x123"}, ErrorKind::Input, "hex of odd length (3)"},
      {{"argon2id", 7, 1, 1, kSalt16}, ErrorKind::Vault, "kdf parameters: memory cost is too small"},
      {{"argon2id", 15, 1, 2, kSalt16}, ErrorKind::Vault, "kdf parameters: memory cost is too small"},
      {{"argon2id", 7, 0, 0, kSalt16}, ErrorKind::Vault, "kdf parameters: memory cost is too small"},
      {{"argon2id", 8, 0, 0, kSalt16}, ErrorKind::Vault, "kdf parameters: time cost is too small"},
      {{"argon2id", 8, 1, 0, kSalt16}, ErrorKind::Vault, "kdf parameters: not enough threads"},
      {{"argon2id", 4294967295U, 1, 16777216, kSalt16}, ErrorKind::Vault, "kdf parameters: too many threads"},
      {{"argon2id", 4194305, 17, 1, "0x"}, ErrorKind::Vault, "kdf parameters: memory cost is too large"},
      {{"argon2id", 4294967295U, 1, 1, kSalt16}, ErrorKind::Vault, "kdf parameters: memory cost is too large"},
      {{"argon2id", 4194304, 17, 1, "0x"}, ErrorKind::Vault, "kdf parameters: time cost is too large"},
      {{"argon2id", 8, 4294967295U, 1, kSalt16}, ErrorKind::Vault, "kdf parameters: time cost is too large"},
      {{"argon2id", 8, 1, 1, "0x02020202020202"}, ErrorKind::Vault, "kdf: salt is too short"},
      {{"argon2id", 8, 1, 1, ""}, ErrorKind::Vault, "kdf: salt is too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto key = derive_vault_key("password", c.kdf);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().kind, c.kind);
    EXPECT_EQ(key.error().message, c.message);
  }
}

// In a child process: 0 when the derivation, with 1 GiB of address space, fails as it should.
[[maybe_unused]] int derive_with_little_memory(const KdfParams& kdf) {
  // Soft and hard limits are both 1 << 30 bytes, so the child cannot lift the soft limit back up.
  const rlimit limit{1ULL << 30, 1ULL << 30};
  // Exit code 2 tells a failed setup apart from 1, a derivation that did not fail as expected.
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  auto key = derive_vault_key("password", kdf);
  return !key && key.error().kind == ErrorKind::Vault && key.error().message == "kdf: memory allocation failed" ? 0 : 1;
}

// Memory that the system refuses is an orderly Vault error on both libraries, never a crash. The address
// space is limited in a child process so that the largest allowed derivation cannot be had.
TEST(DeriveVaultKeyDeathTest, AllocationFailureIsAVaultError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves address space of its own and stops on failed allocations";
#else
  // The threadsafe style runs the child by re-executing the test binary for this one test, so the
  // address-space limit and any allocation failure touch only that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const KdfParams shapes[] = {
      {"argon2id", kMaxKdfMemoryKib, 1, 1, kSalt16},  // libsodium
      {"argon2id", kMaxKdfMemoryKib, 1, 2, kSalt16},  // libargon2
  };
  for (const KdfParams& kdf : shapes) {
    SCOPED_TRACE(kdf.p);
    // std::_Exit ends the child with exactly the helper's code and runs no destructors or exit
    // handlers; only code 0 passes.
    EXPECT_EXIT(std::_Exit(derive_with_little_memory(kdf)), ::testing::ExitedWithCode(0), "");
  }
#endif
}

TEST(KdfParamsTest, NewParamsHaveOneLaneAndAFreshSalt) {
  const KdfParams first = new_kdf_params(8192, 1);
  const KdfParams second = light_kdf_params();
  const KdfParams normal = default_kdf_params();
  EXPECT_EQ(first.algorithm, "argon2id");
  EXPECT_EQ(first.m_kib, 8192U);
  EXPECT_EQ(first.t, 1U);
  EXPECT_EQ(first.p, 1U);
  // The light profile is 8192 KiB, one pass, one lane; the default is 262144 KiB (256 MiB), three
  // passes, one lane.
  EXPECT_EQ(std::make_tuple(second.m_kib, second.t, second.p), std::make_tuple(8192U, 1U, 1U));
  EXPECT_EQ(std::make_tuple(normal.m_kib, normal.t, normal.p), std::make_tuple(262144U, 3U, 1U));
  for (const KdfParams* kdf : {&first, &second, &normal}) {
    // 34 characters are the two-character prefix and 32 lowercase hex digits, so each salt is 16
    // bytes.
    ASSERT_EQ(kdf->salt.size(), 34U);
    EXPECT_EQ(kdf->salt.substr(0, 2), "0x");
    EXPECT_EQ(kdf->salt.find_first_not_of("0123456789abcdef", 2), std::string::npos);
  }
  // Each call gives its own salt, even for profiles with the same costs (first and second are both
  // 8192, 1, 1).
  EXPECT_NE(first.salt, second.salt);
  EXPECT_NE(second.salt, normal.salt);
}

TEST(SealVaultTest, RoundTripsAtTheLightProfile) {
  const Public pub = test_public();
  const KdfParams kdf = light_kdf_params();
  auto vault = seal_vault(test_secret(), "correct horse", pub, kdf);
  ASSERT_TRUE(vault.has_value()) << vault.error().message;
  EXPECT_EQ(vault->version, 1U);
  EXPECT_EQ(vault->kdf, kdf);
  EXPECT_EQ(vault->cipher.algorithm, "xchacha20poly1305");
  // A 24-byte nonce, written as 48 hex digits after the two-character prefix.
  EXPECT_EQ(vault->cipher.nonce.size(), 2U + 48U);
  EXPECT_EQ(vault->public_part, pub);
  EXPECT_FALSE(vault->backed_up);
  // The ciphertext is as long as the plaintext, and the tag follows it.
  EXPECT_EQ(vault->sealed.size(), 2 + 2 * (secret_plaintext(test_secret()).size() + 16));

  auto secret = unseal_vault(*vault, "correct horse");
  ASSERT_TRUE(secret.has_value()) << secret.error().message;
  EXPECT_EQ(secret->kind, SecretKind::Phrase);
  EXPECT_EQ(secret->text.view(), test_secret().text.view());

  // A second seal of the same secret draws a new nonce.
  auto again = seal_vault(test_secret(), "correct horse", pub, kdf);
  ASSERT_TRUE(again.has_value());
  // A different nonce under the same key, salt and plaintext makes the sealed text differ as well.
  EXPECT_NE(again->cipher.nonce, vault->cipher.nonce);
  EXPECT_NE(again->sealed, vault->sealed);
}

// libsodium must be started before its cipher runs, also when the derivation took the libargon2 path. In a
// fresh child process, so that no earlier test has started it: sodium_init answers 1 once it has run.
TEST(SealVaultDeathTest, StartsLibsodiumBeforeSealing) {
  // Re-executing the test binary for the child is what gives it a fresh libsodium state; a forked
  // copy of this process would inherit any earlier start.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto seal_then_ask = [] {
    // Two lanes send the derivation down the libargon2 path, so only seal_vault's cipher step can
    // have started libsodium.
    const KdfParams two_lanes{"argon2id", 16, 1, 2, kSalt16};
    // Exit code 2 marks a failed seal, apart from 1, libsodium not started.
    if (!seal_vault(test_secret(), "correct horse", test_public(), two_lanes)) return 2;
    return sodium_init() == 1 ? 0 : 1;
  };
  EXPECT_EXIT(std::_Exit(seal_then_ask()), ::testing::ExitedWithCode(0), "");
}

TEST(SealVaultTest, CountsPasswordCharactersNotBytes) {
  struct Case {
    std::string password;
    bool seals;
  };
  // The rule counts characters. Four two-byte characters (8 bytes) fail, eight (16 bytes) pass,
  // and seven four-byte characters (28 bytes) still fail.
  const Case cases[] = {
      {"1234567", false},
      {"12345678", true},
      {"\u00e9\u00e9\u00e9\u00e9", false},  // 8 bytes, 4 characters
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", true},
      {"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", false},  // 28 bytes
      {"", false},
  };
  for (const Case& c : cases) {
    // The byte length is enough to tell the rows apart in the trace.
    SCOPED_TRACE(c.password.size());
    auto vault = seal_vault(test_secret(), c.password, test_public(), test_kdf());
    EXPECT_EQ(vault.has_value(), c.seals);
    if (!vault) {
      EXPECT_EQ(vault.error().kind, ErrorKind::Vault);
      EXPECT_EQ(vault.error().message, "the password needs at least 8 characters");
    }
  }
  // The length rule comes before the parameters are looked at.
  auto refused = seal_vault(test_secret(), "short", test_public(), KdfParams{"scrypt", 0, 0, 0, ""});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "the password needs at least 8 characters");
  // With a password that meets the rule, the same parameters are refused on their own, so the
  // refusal above came from the length rule.
  auto bad_kdf = seal_vault(test_secret(), "long enough", test_public(), KdfParams{"scrypt", 0, 0, 0, ""});
  ASSERT_FALSE(bad_kdf.has_value());
  EXPECT_EQ(bad_kdf.error().message, "unknown kdf scrypt");
}

TEST(UnsealVaultTest, RefusesEveryDamageWithItsText) {
  auto sealed = seal_vault(test_secret(), "correct horse", test_public(), test_kdf());
  ASSERT_TRUE(sealed.has_value());
  // Every case alters a copy of this one vault, sealed at the cheap parameters.
  const VaultFile good = *sealed;
  // One text covers a wrong password and every change the cipher catches, so the error does not
  // tell which one happened.
  const std::string damaged = "wrong password, or the vault file is damaged";
  struct Case {
    std::string why;
    std::function<void(VaultFile&)> change;
    std::string password;
    ErrorKind kind;
    std::string message;
  };
  // Sets a hex digit to '1' when it is '0' and to '0' otherwise, so the digit always changes;
  // every position used lies past the prefix.
  auto flip_digit = [](std::string& hex, std::size_t at) { hex[at] = hex[at] == '0' ? '1' : '0'; };
  // Unseal applies no password length rule, but it applies the same kdf name and bound checks as
  // derivation. The version is checked before the cipher name, and names must match exactly. A
  // changed salt or pass count derives another key. A 23-byte nonce is refused before decryption.
  // Sealed text shorter than the 16-byte tag, or empty, gets the damaged text. The odd-length
  // count leaves out the prefix: good.sealed.size() + 1 characters, less 2, is good.sealed.size()
  // - 1.
  const Case cases[] = {
      {"wrong password", [](VaultFile&) {}, "correct horsE", ErrorKind::Vault, damaged},
      {"short password is tried, not refused", [](VaultFile&) {}, "x", ErrorKind::Vault, damaged},
      {"version 0", [](VaultFile& v) { v.version = 0; }, "correct horse", ErrorKind::Vault,
       "vault version 0 is not supported"},
      {"version 2", [](VaultFile& v) { v.version = 2; }, "correct horse", ErrorKind::Vault,
       "vault version 2 is not supported"},
      {"version before cipher", [](VaultFile& v) { v.version = 2, v.cipher.algorithm = "aes"; }, "correct horse",
       ErrorKind::Vault, "vault version 2 is not supported"},
      {"cipher case", [](VaultFile& v) { v.cipher.algorithm = "XChaCha20Poly1305"; }, "correct horse",
       ErrorKind::Vault, "unknown cipher XChaCha20Poly1305"},
      {"kdf case", [](VaultFile& v) { v.kdf.algorithm = "ARGON2ID"; }, "correct horse", ErrorKind::Vault,
       "unknown kdf ARGON2ID"},
      {"kdf bounds", [](VaultFile& v) { v.kdf.t = 0; }, "correct horse", ErrorKind::Vault,
       "kdf parameters: time cost is too small"},
      {"mended bound", [](VaultFile& v) { v.kdf.m_kib = 8388608; }, "correct horse", ErrorKind::Vault,
       "kdf parameters: memory cost is too large"},
      {"salt changed", [&](VaultFile& v) { flip_digit(v.kdf.salt, 5); }, "correct horse", ErrorKind::Vault, damaged},
      {"passes changed", [](VaultFile& v) { v.kdf.t = 2; }, "correct horse", ErrorKind::Vault, damaged},
      {"nonce 23 bytes", [](VaultFile& v) { v.cipher.nonce.resize(v.cipher.nonce.size() - 2); }, "correct horse",
       ErrorKind::Vault, "bad nonce"},
      {"nonce not hex", [](VaultFile& v) { v.cipher.nonce[3] = 'g'; }, "correct horse", ErrorKind::Input,
       "not a hex digit: g"},
      {"nonce changed", [&](VaultFile& v) { flip_digit(v.cipher.nonce, 9); }, "correct horse", ErrorKind::Vault,
       damaged},
      {"sealed not hex", [](VaultFile& v) { v.sealed += "0"; }, "correct horse", ErrorKind::Input,
       "hex of odd length (" + std::to_string(good.sealed.size() - 1) + ")"},
      {"sealed digit", [&](VaultFile& v) { flip_digit(v.sealed, 20); }, "correct horse", ErrorKind::Vault, damaged},
      {"tag digit", [&](VaultFile& v) { flip_digit(v.sealed, v.sealed.size() - 1); }, "correct horse",
       ErrorKind::Vault, damaged},
      {"shorter than the tag", [](VaultFile& v) { v.sealed = "0x" + std::string(30, 'a'); }, "correct horse",
       ErrorKind::Vault, damaged},
      {"empty sealed", [](VaultFile& v) { v.sealed = "0x"; }, "correct horse", ErrorKind::Vault, damaged},
      {"created_unix", [](VaultFile& v) { v.public_part.created_unix += 1; }, "correct horse", ErrorKind::Vault,
       damaged},
      {"chain id hint", [](VaultFile& v) { v.public_part.chain_id_hint = 1; }, "correct horse", ErrorKind::Vault,
       damaged},
      {"no chain id hint", [](VaultFile& v) { v.public_part.chain_id_hint.reset(); }, "correct horse",
       ErrorKind::Vault, damaged},
      {"kind", [](VaultFile& v) { v.public_part.kind = SecretKind::Key; }, "correct horse", ErrorKind::Vault,
       damaged},
      {"address", [](VaultFile& v) { v.public_part.address.bytes[19] ^= 1; }, "correct horse", ErrorKind::Vault,
       damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh copy for each case, so changes never add up across rows.
    VaultFile vault = good;
    c.change(vault);
    auto secret = unseal_vault(vault, c.password);
    ASSERT_FALSE(secret.has_value());
    EXPECT_EQ(secret.error().kind, c.kind);
    EXPECT_EQ(secret.error().message, c.message);
  }
  // What is not sealed stays free to change.
  VaultFile relaxed = good;
  // backed_up is outside what the seal binds, so changing it leaves the vault openable.
  relaxed.backed_up = true;
  EXPECT_TRUE(unseal_vault(relaxed, "correct horse").has_value());
}

TEST(UnsealVaultTest, APlaintextThatIsNoSecretIsAJsonError) {
  // Sealed by hand under the right key, so that only the plaintext is wrong.
  const KdfParams kdf = test_kdf();
  const Public pub = test_public();
  auto key = derive_vault_key("correct horse", kdf);
  ASSERT_TRUE(key.has_value());
  const std::string plaintext = R"({"kind":"seed","text":"x"})";
  // 24 bytes is the XChaCha20-Poly1305 nonce size; the first byte is 7 and the rest are zero.
  std::uint8_t nonce[24] = {7};
  // public_aad of the same public part the vault carries, so decryption can succeed and only the
  // kind text is refused.
  const Bytes aad = public_aad(pub);
  // Room for the ciphertext, as long as the plaintext, plus the 16-byte tag.
  Bytes sealed(plaintext.size() + 16);
  unsigned long long length = 0;
  // A null secret nonce, since this construction takes none; length receives the count of bytes
  // written.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &length,
                                                       reinterpret_cast<const std::uint8_t*>(plaintext.data()),
                                                       plaintext.size(), aad.data(), aad.size(), nullptr, nonce,
                                                       key->data()),
            0);
  // Version 1, the test parameters, the hand-made nonce and ciphertext, the same public part, not
  // backed up.
  VaultFile vault{1, kdf, CipherParams{"xchacha20poly1305", hex_encode(nonce)}, hex_encode(sealed), pub, false};
  auto secret = unseal_vault(vault, "correct horse");
  ASSERT_FALSE(secret.has_value());
  EXPECT_EQ(secret.error().kind, ErrorKind::Json);
  // error_text adds the parser's position to the message.
  EXPECT_EQ(error_text(secret.error()), "unknown variant `seed`, expected `phrase` or `key` at line 1 column 14");
}

}  // namespace
}  // namespace keys
