/*
 * Tests the transaction module against fixed expected bytes. It covers signing payloads, signed
 * encodings, keccak digests, signer recovery, the fee cap and address derivation. Hex helpers turn
 * expected values into Bytes or Hash32 and record non-fatal gtest failures on bad input, so one
 * bad constant does not hide the other checks. sign_digest signs with libsecp256k1 and
 * deterministic nonces, so each digest and key pair always gives the same r, s and recovery id,
 * and the signed encodings can be compared byte for byte.
 */
#include "core/transaction.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "core/hex.h"
#include "core/keccak.h"

namespace {

using core::Bytes;
using core::Eip1559Tx;
using core::Hash32;
using core::LegacyTx;
using core::Signature;
using core::U256;

// On invalid hex this records a failure and returns empty bytes, so the test goes on and fails
// later at the comparison.
Bytes bytes_of_hex(std::string_view hex) {
  auto bytes = core::hex_decode(hex);
  EXPECT_TRUE(bytes.has_value()) << hex;
  return bytes.value_or(Bytes{});
}

// Copies at most 32 bytes. Shorter input leaves the tail zero and longer input is cut, with the
// size mismatch reported as a non-fatal failure.
Hash32 hash_of_hex(std::string_view hex) {
  const Bytes bytes = bytes_of_hex(hex);
  Hash32 out{};
  EXPECT_EQ(bytes.size(), 32u) << hex;
  std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 32), out.begin());
  return out;
}

// Unparsable text or more than 32 bytes gives U256{} with no failure recorded, so callers must
// pass well-formed quantities.
U256 quantity(std::string_view text) { return core::from_quantity(text).value_or(U256{}); }

// Drops the first two characters of hex_encode's output so that expectations can be written as
// bare hex.
std::string hex_of(std::span<const std::uint8_t> bytes) { return core::hex_encode(bytes).substr(2); }

// Unparsable text gives a default Address, which then fails any equality check against a real
// signer.
core::Address address_of(std::string_view text) { return core::parse_address(text).value_or(core::Address{}); }

// Signs with RFC 6979 nonces, as the published examples were signed. Test-only: the wallet's own signing
// lives with the vault.
Signature sign_digest(const Hash32& digest, const Hash32& key) {
  // The deleter lets the static context below be destroyed at program exit.
  struct Destroy {
    void operator()(secp256k1_context* c) const { secp256k1_context_destroy(c); }
  };
  // Built once on the first call and reused by every later signing in the test binary.
  static const std::unique_ptr<secp256k1_context, Destroy> context(secp256k1_context_create(SECP256K1_CONTEXT_NONE));
  secp256k1_ecdsa_recoverable_signature signature;
  // The two null arguments select the library's default nonce function with no extra data, which
  // makes the signature a fixed function of digest and key.
  EXPECT_EQ(
      secp256k1_ecdsa_sign_recoverable(context.get(), &signature, digest.data(), key.data(), nullptr, nullptr), 1);
  // The compact form is r followed by s, 32 big-endian bytes each, and is split into the two
  // fields below.
  std::array<std::uint8_t, 64> compact{};
  int recovery_id = -1;
  EXPECT_EQ(secp256k1_ecdsa_recoverable_signature_serialize_compact(context.get(), compact.data(), &recovery_id,
                                                                    &signature),
            1);
  Signature out;
  std::copy_n(compact.begin(), 32, out.r.begin());
  std::copy_n(compact.begin() + 32, 32, out.s.begin());
  // The library reports recovery ids 0 to 3, so the narrowing cast keeps the value, and -1 is
  // always overwritten when serialization succeeds.
  out.recovery_id = static_cast<std::uint8_t>(recovery_id);
  return out;
}

Hash32 example_key() {
  Hash32 key;
  key.fill(0x46);
  return key;
}

core::Address example_recipient() {
  core::Address to;
  to.bytes.fill(0x35);
  return to;
}

// The address that recover_signer must return for signatures made with example_key, compared in
// checksummed text form.
constexpr std::string_view kExampleSigner = "0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F";

// Walks the whole legacy path: payload, digest, signature, raw encoding, and recovery back to the
// signer.
TEST(TransactionTest, Eip155PublishedExample) {
  const core::Transaction tx = LegacyTx{.chain_id = 1,
                                        .nonce = 9,
                                        .gas_price = core::from_u64(20'000'000'000),
                                        .gas_limit = 21000,
                                        .to = example_recipient(),
                                        .value = core::from_u64(1'000'000'000'000'000'000),
                                        .data = {}};
  // Under EIP-155 the legacy payload lists the six transaction fields followed by chain id, 0 and
  // 0, so the digest is bound to the chain.
  const Bytes payload = core::signing_payload(tx);
  EXPECT_EQ(hex_of(payload),
            "ec098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a764000080018080");
  const Hash32 digest = core::keccak256(payload);
  EXPECT_EQ(hex_of(digest), "daf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53");

  const Signature signature = sign_digest(digest, example_key());
  // With recovery id 0 on chain 1, v in the raw encoding is 1 × 2 + 35 + 0 = 37.
  EXPECT_EQ(signature.recovery_id, 0);
  EXPECT_EQ(hex_of(core::signed_bytes(tx, signature)),
            "f86c098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a76400008025a028ef61340bd939bc"
            "2195fe537567866003e1a15d3c71ff63e1590620aa636276a067cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1"
            "966a3b6d83");
  const auto signer = core::recover_signer(digest, signature);
  ASSERT_TRUE(signer.has_value()) << core::error_text(signer.error());
  EXPECT_EQ(core::checksum_text(*signer), kExampleSigner);
}

// For EIP-1559 the payload is the type byte 0x02 followed by an RLP list that ends with an empty
// access list. The signature appends the recovery id itself as y-parity, not an EIP-155 v.
TEST(TransactionTest, Eip1559PublishedExample) {
  const core::Transaction tx = Eip1559Tx{.chain_id = 7310,
                                         .nonce = 0,
                                         .max_priority_fee_per_gas = core::from_u64(1'000'000'000),
                                         .max_fee_per_gas = core::from_u64(2'000'000'000),
                                         .gas_limit = 21000,
                                         .to = example_recipient(),
                                         .value = core::from_u64(1'500'000'000'000'000'000),
                                         .data = {}};
  const Bytes payload = core::signing_payload(tx);
  EXPECT_EQ(hex_of(payload),
            "02f1821c8e80843b9aca0084773594008252089435353535353535353535353535353535353535358814d1120d7b16000080c0");
  const Hash32 digest = core::keccak256(payload);
  EXPECT_EQ(hex_of(digest), "c9368eb6ae6a028799345bfd240bbffcb4d0f3586062afc7aca7673d51786c72");

  const Signature signature = sign_digest(digest, example_key());
  EXPECT_EQ(hex_of(signature.r), "252a0bf66bce5fb745304c3f81077e1457044cddc8a1ee7341d4486b6c05487e");
  EXPECT_EQ(hex_of(signature.s), "5ac4e8f39f9b78df5278752c888b29b7f267bcdb4d0642fa12f35dc14b9326fe");
  EXPECT_EQ(signature.recovery_id, 1);
  const Bytes raw = core::signed_bytes(tx, signature);
  EXPECT_EQ(hex_of(raw),
            "02f874821c8e80843b9aca0084773594008252089435353535353535353535353535353535353535358814d1120d7b16000080c0"
            "01a0252a0bf66bce5fb745304c3f81077e1457044cddc8a1ee7341d4486b6c05487ea05ac4e8f39f9b78df5278752c888b29b7f2"
            "67bcdb4d0642fa12f35dc14b9326fe");
  // The keccak of the full signed bytes is the transaction hash.
  EXPECT_EQ(hex_of(core::keccak256(raw)), "151a66cbcfb8bef39bfc9a8c3216ef4754f60b8c6bff2f5418a40fcdc6541328");
  const auto signer = core::recover_signer(digest, signature);
  ASSERT_TRUE(signer.has_value()) << core::error_text(signer.error());
  EXPECT_EQ(core::checksum_text(*signer), kExampleSigner);
}

// r has a leading zero byte (31 significant bytes, header 0x9f); expected encodings from a Python RLP encoder.
const Signature kShortR{hash_of_hex("0011111111111111111111111111111111111111111111111111111111111111"),
                        hash_of_hex("2222222222222222222222222222222222222222222222222222222222222222"), 0};

// v is computed as 2 × chain_id + 35 + recovery_id, which can exceed 64 bits, so the encoding must
// use wide arithmetic and not wrap.
TEST(TransactionTest, LegacyVIsExactForEveryChainId) {
  struct Case {
    std::uint64_t chain_id;
    std::uint8_t recovery_id;
    std::string_view list_head;  // list header, six empty fields, v
  };
  // Worked cases: 2^63 with id 0 gives v = 2^64 + 35. 2^64 − 1 with id 1 gives 2^65 + 34, and with
  // id 3 gives 2^65 + 36, both needing a 9-byte integer.
  const Case cases[] = {
      {1, 0, "f84880808080808025"},
      {7310, 0, "f84a80808080808082393f"},
      {31337, 0, "f84a80808080808082f4f5"},
      {9223372036854775808u, 0, "f85180808080808089010000000000000023"},   // 2^63: v needs 65 bits
      {18446744073709551615u, 1, "f85180808080808089020000000000000022"},  // 2^64 - 1
      {18446744073709551615u, 3, "f85180808080808089020000000000000024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain_id);
    // The copy keeps the shared r and s and varies only the recovery id.
    Signature signature = kShortR;
    signature.recovery_id = c.recovery_id;
    // All other fields are defaulted, and each zero or empty field encodes as the empty string
    // counted in list_head.
    const Bytes raw = core::signed_bytes(LegacyTx{.chain_id = c.chain_id}, signature);
    EXPECT_EQ(hex_of(raw), std::string(c.list_head) +
                               "9f11111111111111111111111111111111111111111111111111111111111111"
                               "a02222222222222222222222222222222222222222222222222222222222222222");
  }
}

// Zero quantities must encode as empty strings. The 100-byte data exceeds 55 bytes, so RLP gives
// it the long-string header with a separate length byte.
TEST(TransactionTest, ContractCreationAndZeroFields) {
  Bytes data(100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  const Bytes legacy = core::signing_payload(LegacyTx{.chain_id = 7310, .gas_limit = 21000, .data = data});
  EXPECT_EQ(hex_of(legacy), "f87280808252088080b864" + hex_of(data) + "821c8e8080");

  // A to of nullopt marks contract creation and is encoded as an empty string in the recipient
  // slot.
  const Eip1559Tx creation{.chain_id = 7310,
                           .nonce = 1,
                           .max_priority_fee_per_gas = core::from_u64(2),
                           .max_fee_per_gas = core::from_u64(3),
                           .gas_limit = 4,
                           .to = std::nullopt,
                           .value = {},
                           .data = {0xDE, 0xAD, 0xBE, 0xEF}};
  EXPECT_EQ(hex_of(core::signing_payload(creation)), "02cf821c8e01020304808084deadbeefc0");
  // Recovery id 0 is the empty string 0x80 right before r.
  EXPECT_EQ(hex_of(core::signed_bytes(creation, kShortR)),
            "02f851821c8e01020304808084deadbeefc0809f11111111111111111111111111111111111111111111111111111111111111"
            "a02222222222222222222222222222222222222222222222222222222222222222");
}

// max_fee is gas_limit times the per-gas cap: gas_price for legacy and max_fee_per_gas for
// EIP-1559, with the priority fee of 7 ignored. Both give 10^9 × 21000 = 2.1 × 10^13. With a cap
// of 2^255 and a limit of 2 the product is 2^256, which does not fit, so the result is nullopt.
TEST(TransactionTest, MaxFeeUsesTheFeeCap) {
  EXPECT_EQ(core::max_fee(LegacyTx{.gas_price = core::from_u64(1'000'000'000), .gas_limit = 21000}),
            core::from_u64(21'000'000'000'000));
  EXPECT_EQ(core::max_fee(Eip1559Tx{.max_priority_fee_per_gas = core::from_u64(7),
                                    .max_fee_per_gas = core::from_u64(1'000'000'000),
                                    .gas_limit = 21000}),
            core::from_u64(21'000'000'000'000));
  const U256 half = quantity("0x8000000000000000000000000000000000000000000000000000000000000000");  // 2^255
  EXPECT_EQ(core::max_fee(LegacyTx{.gas_price = half, .gas_limit = 2}), std::nullopt);
  EXPECT_EQ(core::max_fee(Eip1559Tx{.max_fee_per_gas = half, .gas_limit = 2}), std::nullopt);
}

// recover_signer first checks that r and s lie in 1..n−1, then the recovery id, then low-S and the
// curve. Every failure is an ErrorKind::Key error and none aborts. "r zero" with id 4 shows the
// range check winning, and high s with id 4 shows the id check winning.
TEST(RecoverSignerTest, ChecksInOrderAndNeverAborts) {
  constexpr std::string_view n = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  constexpr std::string_view half_n = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0";
  constexpr std::string_view above_half = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a1";
  // n - s of the EIP-155 example: the same signature in high-S form, which libsecp256k1 would recover.
  constexpr std::string_view high_s = "98341627668089e51348fccfb4c7ff31c55912f2d2e47ef09652acf665fad3be";
  constexpr std::string_view good_r = "28ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276";
  constexpr std::string_view good_s = "67cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83";
  constexpr std::string_view zero = "0000000000000000000000000000000000000000000000000000000000000000";
  constexpr std::string_view bad_signature = "bad signature: signature error";
  constexpr std::string_view bad_id = "bad recovery id";
  constexpr std::string_view failed = "recovery failed: signature error";
  struct Case {
    std::string_view why, r, s;
    std::uint8_t recovery_id;
    std::string_view message;
  };
  const Case cases[] = {
      {"r zero", zero, good_s, 0, bad_signature},
      {"s zero", good_r, zero, 0, bad_signature},
      {"r is n", n, good_s, 0, bad_signature},
      {"s is n", good_r, n, 0, bad_signature},
      {"r all ones", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", good_s, 0, bad_signature},
      {"r zero before the recovery id", zero, good_s, 4, bad_signature},
      {"s is n before the recovery id", good_r, n, 200, bad_signature},
      {"recovery id 4", good_r, good_s, 4, bad_id},
      {"recovery id 255", good_r, good_s, 255, bad_id},
      {"high s before the recovery id", good_r, high_s, 4, bad_id},
      {"high s", good_r, high_s, 1, failed},
      {"s just above n / 2", "0000000000000000000000000000000000000000000000000000000000000001", above_half, 0, failed},
      {"x = 5 is on no point of the curve", "0000000000000000000000000000000000000000000000000000000000000005", good_s,
       0, failed},
      {"r + n is not below the field prime", "0000000000000000000100000000000000000000000000000000000000000000",
       good_s, 2, failed},
  };
  // The EIP-155 example digest makes good_r and good_s a real signature, so each failure comes
  // only from the field a case changes.
  const Hash32 digest = hash_of_hex("daf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto signer = core::recover_signer(digest, Signature{hash_of_hex(c.r), hash_of_hex(c.s), c.recovery_id});
    // ASSERT ends the case on an unexpected success, so error() is never read from a value.
    ASSERT_FALSE(signer.has_value());
    EXPECT_EQ(signer.error().kind, core::ErrorKind::Key);
    EXPECT_EQ(signer.error().message, c.message);
  }
  // The boundary itself is low-S: s = n / 2 with x = 1 (a point on the curve) recovers some key.
  EXPECT_TRUE(core::recover_signer(digest, Signature{hash_of_hex("00000000000000000000000000000000000000000000000000"
                                                                 "00000000000001"),
                                                     hash_of_hex(half_n), 0})
                  .has_value());
}

// Recovery does not compare against any expected signer. A changed digest still yields a valid
// address, only a different one.
TEST(RecoverSignerTest, OtherDigestGivesOtherSigner) {
  const Hash32 digest = hash_of_hex("daf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53");
  const Signature signature = sign_digest(digest, example_key());
  Hash32 other = digest;
  // Flips the lowest bit of the first byte.
  other[0] ^= 1;
  const auto signer = core::recover_signer(other, signature);
  ASSERT_TRUE(signer.has_value());
  EXPECT_NE(*signer, address_of(kExampleSigner));
}

// The address is taken from keccak256 of the 64-byte public key given as x then y with no prefix
// byte.
TEST(AddressOfPublicKeyTest, LastTwentyBytesOfTheKeyHash) {
  // The public key of the private key 1 is the generator point G.
  const Bytes g = bytes_of_hex(
      "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
      "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
  const core::Address address = core::address_of_public_key(std::span<const std::uint8_t, 64>(g.data(), 64));
  EXPECT_EQ(core::checksum_text(address), "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf");
}

}  // namespace
