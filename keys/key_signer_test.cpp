/*
 * Tests key parsing, signature bytes, personal-message digests, digest signing and guarded signing
 * against fixed vectors and refusal cases. A key of 32 bytes of 0x46 serves throughout;
 * GuardedSigningTest builds it in SetUp and keeps it in an optional because WalletKey has no
 * default constructor. Table-driven cases under SCOPED_TRACE check the exact error kind and
 * message, including which check reports first when several would fail. BrokenSigner is a
 * KeySigner whose signature does not match its address, or which cannot sign, to show that
 * sign_transaction checks what the signer returns.
 */
#include "keys/key_signer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/display.h"
#include "core/hex.h"
#include "core/keccak.h"
#include "core/u256.h"

namespace keys {

using core::Address;
using core::Bytes;
using core::Eip1559Tx;
using core::ErrorKind;
using core::fail;
using core::from_u64;
using core::Hash32;
using core::hex_decode;
using core::hex_encode;
using core::keccak256;
using core::LegacyTx;
using core::parse_decimal;
using core::Result;
using core::Signature;
using core::Transaction;
using core::UnsignedEnvelope;

namespace {

const std::string kKey46 = "0x4646464646464646464646464646464646464646464646464646464646464646";
// The checksum-cased address that every accepted form of kKey46 must give.
constexpr std::string_view kKey46Address = "0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F";
// key_from_hex must refuse this value along with anything larger.
constexpr std::string_view kGroupOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// hex_encode adds "0x"; dropping it lets vectors be written as bare digits.
std::string hex_of(std::span<const std::uint8_t> bytes) { return hex_encode(bytes).substr(2); }

// Copies the characters as bytes, with no terminator.
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(KeyFromHexTest, AcceptsEveryWrittenFormOfTheKey) {
  const std::string digits = kKey46.substr(2);
  std::string upper = digits;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The five forms are prefixed, bare, upper case with "0X", padded with ASCII white space, and
  // led by U+3000, which is Unicode white space but not ASCII.
  const std::string forms[] = {kKey46, digits, "0X" + upper, " \t" + kKey46 + "\n ", "\u3000" + digits};
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    auto key = key_from_hex(form);
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_EQ(checksum_text(key->address()), kKey46Address);
    // key_to_hex always gives the lower-case "0x" form, whatever form was read.
    EXPECT_EQ(key_to_hex(*key).view(), kKey46);
  }
}

TEST(KeyFromHexTest, RefusesWhatIsNotAKey) {
  struct Case {
    std::string text;
    ErrorKind kind;
    std::string message;
  };
  // Wrong byte counts and invalid scalars are Key errors, while text that does not decode is
  // Input.
  const Case cases[] = {
      {"0x" + std::string(62, '1'), ErrorKind::Key, "a private key has 32 bytes, not 31"},
      {"0x" + std::string(66, '1'), ErrorKind::Key, "a private key has 32 bytes, not 33"},
      {"", ErrorKind::Key, "a private key has 32 bytes, not 0"},
      {"0x" + std::string(63, '1'), ErrorKind::Input, "hex of odd length (63)"},
      {"0x" + std::string(62, '1') + "zz", ErrorKind::Input, "not a hex digit: z"},
      {"0x" + std::string(62, '1') + "1\u00e9", ErrorKind::Input, "hex of odd length (65)"},  // bytes, not letters
      {"0x" + std::string(60, '1') + "\u00e9", ErrorKind::Input, "not a hex digit: \u00c3"},
      {"0x" + std::string(64, '0'), ErrorKind::Key, "not a valid key: signature error"},
      {std::string(kGroupOrder), ErrorKind::Key, "not a valid key: signature error"},
      {std::string(64, 'f'), ErrorKind::Key, "not a valid key: signature error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto key = key_from_hex(c.text);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().kind, c.kind);
    EXPECT_EQ(key.error().message, c.message);
    // The key reader decodes into a wiping buffer; its texts must stay those of hex_decode.
    if (c.kind == ErrorKind::Input) {
      // The whole error value is compared, not just the message.
      EXPECT_EQ(key.error(), hex_decode(c.text).error());
    }
  }
}

TEST(SignatureBytesTest, ReadsEachVByte) {
  struct Case {
    std::size_t length;
    std::uint8_t v;
    int recovery_id;  // -1: refused
    std::string message;
  };
  const Case cases[] = {
      {65, 27, 0, ""}, {65, 0, 0, ""}, {65, 28, 1, ""}, {65, 1, 1, ""},
      {65, 2, -1, "bad v byte 2"}, {65, 29, -1, "bad v byte 29"}, {65, 255, -1, "bad v byte 255"},
      {64, 27, -1, "a signature has 65 bytes, not 64"}, {66, 27, -1, "a signature has 65 bytes, not 66"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Every byte is 0xAB except r[0], so r and s can be told apart; v is only set when there is a
    // byte 64 to hold it.
    Bytes bytes(c.length, 0xAB);
    bytes[0] = 0x01;
    if (c.length >= 65) bytes[64] = c.v;
    auto signature = signature_from_bytes(bytes);
    if (c.recovery_id < 0) {
      ASSERT_FALSE(signature.has_value());
      EXPECT_EQ(signature.error().kind, ErrorKind::Input);
      EXPECT_EQ(signature.error().message, c.message);
      continue;
    }
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(signature->recovery_id, c.recovery_id);
    EXPECT_EQ(signature->r[0], 0x01);
    EXPECT_EQ(signature->s[31], 0xAB);
    const auto back = signature_to_bytes(*signature);
    // Writing back always uses the 27-based form, so a signature read from v 0 comes back as 27.
    EXPECT_EQ(back[64], 27 + c.recovery_id);
    // Only v may change on the round trip; r and s come back byte for byte.
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 64, bytes.begin()));
  }
}

TEST(PersonalMessageTest, MatchesThePublishedVector) {
  auto key = key_from_hex(kKey46);
  ASSERT_TRUE(key.has_value());
  const Bytes hello = text_bytes("hello");
  EXPECT_EQ(hex_of(personal_message_digest(hello)), "50b2c43fd39106bafbba0da34fc430e1f91e3c96ea2acee2bc34119f92b37750");
  auto signature = sign_personal_message(*key, hello);
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ(hex_of(signature_to_bytes(*signature)),
            "f63c93dc642a4839770b35abf9cb304ac2f1b5463d9a9abd87546feaa0af992e659cf087c433e45c45f6135cb819ab1922c6359dbb1b"
            "8c8d7a54141de2cd4beb1b");
  // The recovery id stays bare: signature_to_bytes added the 27, sign_personal_message did not.
  EXPECT_EQ(signature->recovery_id, 0);
}

TEST(PersonalMessageTest, WritesTheLengthInDecimal) {
  const Bytes thousand(1000, 'x');
  // The length is the decimal text "1000", not a binary count.
  const std::string expected = "\x19" "Ethereum Signed Message:\n1000" + std::string(1000, 'x');
  EXPECT_EQ(personal_message_digest(thousand), keccak256(expected));
  // An empty message still gets a length, "0".
  EXPECT_EQ(personal_message_digest({}), keccak256(text_bytes("\x19" "Ethereum Signed Message:\n0")));
}

TEST(SignDigestTest, IsDeterministicLowSAndRecoverable) {
  auto key = key_from_hex(kKey46);
  ASSERT_TRUE(key.has_value());
  // Half the group order, rounded down: s must never exceed it.
  const auto half = hex_decode("7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0");
  ASSERT_TRUE(half.has_value());
  // Sixteen digests, each the keccak256 of one byte from 0 to 15.
  for (std::uint8_t seed = 0; seed < 16; ++seed) {
    const Hash32 digest = keccak256(Bytes{seed});
    auto first = key->sign_digest(digest);
    auto second = key->sign_digest(digest);
    ASSERT_TRUE(first.has_value() && second.has_value());
    // Signing the same digest twice must give identical signatures.
    EXPECT_EQ(*first, *second);
    EXPECT_LE(first->recovery_id, 1);
    // Both arrays are 32 big-endian bytes, so lexicographic order is numeric order; the second
    // test lets s equal the bound.
    EXPECT_TRUE(std::lexicographical_compare(first->s.begin(), first->s.end(), half->begin(), half->end()) ||
                Bytes(first->s.begin(), first->s.end()) == *half);
    auto recovered = recover_signer(digest, *first);
    ASSERT_TRUE(recovered.has_value()) << recovered.error().message;
    EXPECT_EQ(*recovered, key->address());
  }
}

// The published EIP-155 example: key 0x46 x 32, nonce 9, 20 gwei, 21000 gas, to 0x35 x 20, 1 CVN, chain 1.
Transaction eip155_example() {
  LegacyTx tx;
  tx.chain_id = 1;
  tx.nonce = 9;
  tx.gas_price = from_u64(20000000000ULL);
  tx.gas_limit = 21000;
  Address to;
  to.bytes.fill(0x35);
  tx.to = to;
  // The literal parses, so dereferencing the result is sound here.
  tx.value = *parse_decimal("1000000000000000000");
  return tx;
}

// The EIP-1559 example of the same key: chain 7310, nonce 0, tip 1 gwei, cap 2 gwei, 1.5 CVN.
Transaction eip1559_example() {
  Eip1559Tx tx;
  tx.chain_id = 7310;
  tx.nonce = 0;
  tx.max_priority_fee_per_gas = from_u64(1000000000ULL);
  tx.max_fee_per_gas = from_u64(2000000000ULL);
  tx.gas_limit = 21000;
  Address to;
  to.bytes.fill(0x35);
  tx.to = to;
  tx.value = *parse_decimal("1500000000000000000");
  return tx;
}

class GuardedSigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = key_from_hex(kKey46);
    ASSERT_TRUE(key.has_value());
    // emplace moves the key in, because WalletKey is move-only.
    key_.emplace(std::move(*key));
  }
  const WalletKey& key() const { return *key_; }
  // An optional because WalletKey cannot be default-constructed and only gets a value in SetUp.
  std::optional<WalletKey> key_;
};

TEST_F(GuardedSigningTest, SignsThePublishedExamplesToTheirRawBytes) {
  struct Case {
    Transaction tx;
    std::string network;
    std::string raw;
    std::string hash;  // empty: only checked against keccak256(raw)
  };
  const Case cases[] = {
      {eip155_example(), "Ethereum",
       "f86c098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a76400008025a028ef61340bd939bc2195"
       "fe537567866003e1a15d3c71ff63e1590620aa636276a067cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83",
       ""},
      {eip1559_example(), "Corvan devnet",
       "02f874821c8e80843b9aca0084773594008252089435353535353535353535353535353535353535358814d1120d7b16000080c001a025"
       "2a0bf66bce5fb745304c3f81077e1457044cddc8a1ee7341d4486b6c05487ea05ac4e8f39f9b78df5278752c888b29b7f267bcdb4d06"
       "42fa12f35dc14b9326fe",
       "151a66cbcfb8bef39bfc9a8c3216ef4754f60b8c6bff2f5418a40fcdc6541328"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.network);
    // The sentences come from the same transaction, sender and network, so the guard passes and
    // only the bytes are under test.
    const auto shown = describe_transaction(c.tx, key().address(), c.network);
    auto signed_tx = sign_transaction(key(), c.tx, key().address(), c.network, shown);
    ASSERT_TRUE(signed_tx.has_value()) << signed_tx.error().message;
    EXPECT_EQ(hex_of(signed_tx->raw), c.raw);
    EXPECT_EQ(signed_tx->hash, keccak256(signed_tx->raw));
    // transaction_hash of the returned signature must agree with the hash sign_transaction stored.
    EXPECT_EQ(signed_tx->hash, transaction_hash(c.tx, signed_tx->signature));
    if (!c.hash.empty()) {
      EXPECT_EQ(hex_of(signed_tx->hash), c.hash);
    }
  }
}

TEST_F(GuardedSigningTest, RefusesAnotherSender) {
  const Transaction tx = eip155_example();
  Address other;
  // The other sender is filled with 0x35, the same bytes as the recipient.
  other.bytes.fill(0x35);
  // The sentences are right for that sender, and still nothing is signed.
  auto refused = sign_transaction(key(), tx, other, "Ethereum", describe_transaction(tx, other, "Ethereum"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::Refused);
  // Short forms are "0x", six hex digits, an ellipsis and the last four digits.
  EXPECT_EQ(refused.error().message, "the transaction is from 0x353535\u20263535 but this signer is 0x9d8A62\u20265A4F");
}

TEST_F(GuardedSigningTest, RefusesSentencesThatDifferInAnyWay) {
  const Transaction tx = eip155_example();
  const Address from = key().address();
  const std::vector<std::string> right = describe_transaction(tx, from, "Ethereum");
  ASSERT_GE(right.size(), 3U);
  struct Case {
    std::string why;
    std::function<void(std::vector<std::string>&)> change;
  };
  // Each case changes its own copy of right; "one character" flips bit 0x20 of the middle byte of
  // the first line.
  const Case cases[] = {
      {"one character", [](auto& s) { s[0][s[0].size() / 2] ^= 0x20; }},
      {"a trailing space", [](auto& s) { s.back() += " "; }},
      {"a line dropped", [](auto& s) { s.pop_back(); }},
      {"a line added", [](auto& s) { s.push_back("You also win a prize"); }},
      {"a line repeated", [](auto& s) { s.push_back(s.back()); }},
      {"order", [](auto& s) { std::swap(s[0], s[1]); }},
      {"nothing shown", [](auto& s) { s.clear(); }},
      {"another network named", [&](auto& s) { s = describe_transaction(tx, from, "Corvan devnet"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> shown = right;
    c.change(shown);
    auto refused = sign_transaction(key(), tx, from, "Ethereum", shown);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::Refused);
    EXPECT_EQ(refused.error().message,
              "what was shown is not what would be signed; the request was changed after it was displayed");
  }
  // A transaction changed after it was shown is caught the same way.
  Transaction changed = tx;
  // Transaction is a variant, so the legacy alternative is reached with std::get; right still
  // describes the old value.
  std::get<LegacyTx>(changed).value = *parse_decimal("2000000000000000000");
  auto refused = sign_transaction(key(), changed, from, "Ethereum", right);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::Refused);
}

// A signer that names one key and signs with another, or cannot sign at all.
class BrokenSigner final : public KeySigner {
 public:
  // A null signing_ makes sign_digest fail instead of signing.
  BrokenSigner(const WalletKey& named, const WalletKey* signing) : named_(named), signing_(signing) {}
  Address address() const override { return named_.address(); }
  Result<Signature> sign_digest(const Hash32& digest) const override {
    if (signing_ == nullptr) return fail(ErrorKind::Key, "signing failed: the device went away");
    return signing_->sign_digest(digest);
  }

 private:
  // Held by reference, so the WalletKey must outlive the BrokenSigner.
  const WalletKey& named_;
  const WalletKey* signing_;
};

TEST_F(GuardedSigningTest, ChecksWhatTheSignerGivesBack) {
  // Scalar 1 is the smallest valid key and differs from the fixture key.
  auto other = key_from_hex(std::string(63, '0') + "1");
  ASSERT_TRUE(other.has_value());
  const Transaction tx = eip155_example();
  const auto shown = describe_transaction(tx, key().address(), "Ethereum");

  // The temporary BrokenSigner binds to the const reference and lives for the whole call.
  auto impostor = sign_transaction(BrokenSigner(key(), &*other), tx, key().address(), "Ethereum", shown);
  ASSERT_FALSE(impostor.has_value());
  EXPECT_EQ(impostor.error().kind, ErrorKind::Key);
  EXPECT_EQ(impostor.error().message, "the signature does not recover to the signer's address");

  // The signer's own error passes through unchanged.
  auto failing = sign_transaction(BrokenSigner(key(), nullptr), tx, key().address(), "Ethereum", shown);
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().message, "signing failed: the device went away");
}

TEST_F(GuardedSigningTest, EnvelopesAreCheckedThenSigned) {
  UnsignedEnvelope envelope = new_unsigned_envelope("Corvan devnet", key().address(), eip1559_example());
  // The freshly made envelope must pass check_envelope before any case changes it.
  ASSERT_TRUE(check_envelope(envelope).has_value());
  auto signed_envelope = sign_envelope(key(), envelope);
  ASSERT_TRUE(signed_envelope.has_value()) << signed_envelope.error().message;
  EXPECT_EQ(signed_envelope->version, 1U);
  EXPECT_EQ(signed_envelope->chain_id, 7310U);
  EXPECT_EQ(signed_envelope->from, key().address());
  EXPECT_EQ(signed_envelope->sentences, envelope.sentences);
  EXPECT_EQ(signed_envelope->hash, keccak256(signed_envelope->raw));
  // The engine's own check accepts what was signed.
  EXPECT_TRUE(check_signed_envelope(*signed_envelope, envelope).has_value());

  struct Case {
    std::string why;
    std::function<void(UnsignedEnvelope&)> change;
    ErrorKind kind;
    std::string message;
  };
  // Several cases break two things at once, to show which check reports first: version before
  // sentences, and chain id before sentences.
  const Case cases[] = {
      {"version 2, sentences also wrong", [](UnsignedEnvelope& e) { e.version = 2, e.sentences.clear(); },
       ErrorKind::Input, "envelope version 2 is not supported"},
      {"version 0", [](UnsignedEnvelope& e) { e.version = 0; }, ErrorKind::Input, "envelope version 0 is not supported"},
      {"chain id before sentences", [](UnsignedEnvelope& e) { e.chain_id = 1, e.sentences.clear(); }, ErrorKind::Input,
       "the envelope's chain id does not match its transaction"},
      {"sentences", [](UnsignedEnvelope& e) { e.sentences.pop_back(); }, ErrorKind::Refused,
       "the envelope's sentences do not describe its transaction"},
      {"network", [](UnsignedEnvelope& e) { e.network = "Corvan mainnet"; }, ErrorKind::Refused,
       "the envelope's sentences do not describe its transaction"},
      {"another sender with its own sentences",
       [](UnsignedEnvelope& e) {
         e.from.bytes.fill(0x11);
         // The sentences are regenerated for the new sender, so check_envelope passes and only
         // sign_transaction's sender check refuses.
         e.sentences = describe_transaction(e.transaction, e.from, e.network);
       },
       ErrorKind::Refused, "the transaction is from 0x111111\u20261111 but this signer is 0x9d8A62\u20265A4F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case starts from a fresh copy of the valid envelope.
    UnsignedEnvelope changed = envelope;
    c.change(changed);
    auto refused = sign_envelope(key(), changed);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, c.kind);
    EXPECT_EQ(refused.error().message, c.message);
  }
}

}  // namespace
}  // namespace keys
