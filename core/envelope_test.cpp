/*
 * Tests envelopes with two fixed signed transactions, one legacy and one fee-market, each an
 * Example pairing the unsigned envelope that asks with the signed one that answers. The parsing
 * helpers record a test failure rather than stop, and fall back to empty values. The tests check
 * the stamp of new_unsigned_envelope, that both examples pass and answer their hash, that members
 * outside the check are ignored, that each single tampering fails with its own kind and text while
 * leaving both envelopes unchanged, that a high-S twin is refused, and that an answer matches only
 * its own quote.
 */
#include "core/envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/display.h"
#include "core/hex.h"
#include "core/keccak.h"
#include "platform/clock.h"

namespace {

using core::Bytes;
using core::Hash32;

Bytes hex(std::string_view text) {
  auto bytes = core::hex_decode(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(Bytes{});
}

// Copies at most 32 bytes, so a text of the wrong length cannot run past `out`; bytes not copied
// stay zero.
Hash32 hash32(std::string_view text) {
  Hash32 out{};
  const Bytes bytes = hex(text);
  EXPECT_EQ(bytes.size(), 32u);
  std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 32), out.begin());
  return out;
}

core::Address address(std::string_view text) {
  auto parsed = core::parse_address(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(core::Address{});
}

core::U256 wei(std::string_view decimal) {
  auto value = core::parse_decimal(decimal);
  EXPECT_TRUE(value.has_value()) << decimal;
  return value.value_or(core::U256{});
}

// A published signed transaction: the unsigned envelope that asks for it and the signed envelope that
// answers it. Both are signed with the key 0x46 repeated 32 times.
struct Example {
  std::string name;
  core::UnsignedEnvelope unsigned_envelope;
  core::SignedEnvelope signed_envelope;
};

const core::Address published_signer = address("0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F");
const core::Address recipient = address("0x3535353535353535353535353535353535353535");

// EIP-155's example: chain 1, nonce 9, 20 gwei, 21000 gas, 1 CVN to 0x35..35; recovery id 0 (v 37).
Example eip155_example() {
  const core::Transaction tx =
      core::LegacyTx{1, 9, core::from_u64(20'000'000'000), 21000, recipient, wei("1000000000000000000"), {}};
  core::SignedEnvelope signed_envelope;
  signed_envelope.chain_id = 1;
  signed_envelope.from = published_signer;
  signed_envelope.signature = {hash32("28ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276"),
                               hash32("67cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83"), 0};
  signed_envelope.raw =
      hex("f86c098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a76400008025a028ef61340bd939bc"
          "2195fe537567866003e1a15d3c71ff63e1590620aa636276a067cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb196"
          "6a3b6d83");
  // Here the hash is computed from the raw bytes, whereas the fee-market example gives its hash as
  // text, so the check's answer is also compared with a value not made by keccak256 in this test.
  signed_envelope.hash = core::keccak256(signed_envelope.raw);
  auto unsigned_envelope = core::new_unsigned_envelope("chain 1", published_signer, tx);
  // Copied only so the answer looks like a real one; the check does not compare sentences.
  signed_envelope.sentences = unsigned_envelope.sentences;
  return {"EIP-155", std::move(unsigned_envelope), std::move(signed_envelope)};
}

// An EIP-1559 transaction on chain 7310 with the same key: nonce 0, tip 1 gwei, fee cap 2 gwei, 1.5 CVN;
// recovery id 1.
Example eip1559_example() {
  const core::Transaction tx =
      core::Eip1559Tx{7310,  0,         core::from_u64(1'000'000'000), core::from_u64(2'000'000'000),
                      21000, recipient, wei("1500000000000000000"),    {}};
  core::SignedEnvelope signed_envelope;
  signed_envelope.chain_id = 7310;
  signed_envelope.from = published_signer;
  signed_envelope.signature = {hash32("252a0bf66bce5fb745304c3f81077e1457044cddc8a1ee7341d4486b6c05487e"),
                               hash32("5ac4e8f39f9b78df5278752c888b29b7f267bcdb4d0642fa12f35dc14b9326fe"), 1};
  signed_envelope.raw =
      hex("02f874821c8e80843b9aca0084773594008252089435353535353535353535353535353535353535358814d1120d7b16000080c0"
          "01a0252a0bf66bce5fb745304c3f81077e1457044cddc8a1ee7341d4486b6c05487ea05ac4e8f39f9b78df5278752c888b29b7f267"
          "bcdb4d0642fa12f35dc14b9326fe");
  signed_envelope.hash = hash32("151a66cbcfb8bef39bfc9a8c3216ef4754f60b8c6bff2f5418a40fcdc6541328");
  auto unsigned_envelope = core::new_unsigned_envelope("Corvan devnet", published_signer, tx);
  signed_envelope.sentences = unsigned_envelope.sentences;
  return {"EIP-1559", std::move(unsigned_envelope), std::move(signed_envelope)};
}

TEST(NewUnsignedEnvelopeTest, DescribesAndStampsTheTransaction) {
  const core::Transaction tx =
      core::Eip1559Tx{7315, 3, core::from_u64(1), core::from_u64(2), 21000, recipient, wei("1500000000000000000"), {}};
  const std::uint64_t before = platform::now_unix();
  const core::UnsignedEnvelope envelope = core::new_unsigned_envelope("Corvan devnet5", published_signer, tx);
  const std::uint64_t after = platform::now_unix();

  EXPECT_EQ(envelope.version, 1u);
  EXPECT_EQ(envelope.network, "Corvan devnet5");
  // The chain id comes from the transaction, not from the network name.
  EXPECT_EQ(envelope.chain_id, 7315u);
  EXPECT_EQ(envelope.from, published_signer);
  EXPECT_EQ(envelope.transaction, tx);
  // Bracketed by two clock reads, since the stamp is taken inside the call.
  EXPECT_GE(envelope.created_unix, before);
  EXPECT_LE(envelope.created_unix, after);
  EXPECT_EQ(envelope.sentences, core::describe_transaction(tx, published_signer, "Corvan devnet5"));
  EXPECT_EQ(envelope.sentences.back(), "From 0x9d8A62\u20265A4F on Corvan devnet5 (chain 7315), nonce 3");
}

TEST(CheckSignedEnvelopeTest, PassesForThePublishedSignaturesAndAnswersTheHash) {
  for (const Example& example : {eip155_example(), eip1559_example()}) {
    SCOPED_TRACE(example.name);
    const auto checked = core::check_signed_envelope(example.signed_envelope, example.unsigned_envelope);
    ASSERT_TRUE(checked.has_value()) << core::error_text(checked.error());
    EXPECT_EQ(*checked, example.signed_envelope.hash);
  }
  // Fresh examples, and a hash given as text rather than taken from the example itself.
  const auto published = core::check_signed_envelope(eip1559_example().signed_envelope,
                                                     eip1559_example().unsigned_envelope);
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(*published, hash32("151a66cbcfb8bef39bfc9a8c3216ef4754f60b8c6bff2f5418a40fcdc6541328"));
}

// Members the check deliberately leaves to others: it must not refuse over them.
TEST(CheckSignedEnvelopeTest, IgnoresVersionSentencesNetworkAndTime) {
  // Taken by value, so each round changes only its own copy.
  for (Example example : {eip155_example(), eip1559_example()}) {
    SCOPED_TRACE(example.name);
    example.signed_envelope.version = 2;
    example.signed_envelope.sentences = {"something else"};
    example.unsigned_envelope.version = 7;
    example.unsigned_envelope.network = "elsewhere";
    example.unsigned_envelope.sentences.clear();
    example.unsigned_envelope.created_unix = 0;
    EXPECT_TRUE(core::check_signed_envelope(example.signed_envelope, example.unsigned_envelope).has_value());
  }
}

TEST(CheckSignedEnvelopeTest, RefusesEachTampering) {
  const std::string different = "the signed envelope answers a different transaction";
  const std::string raw_mismatch = "the raw bytes do not match the transaction and signature";
  const std::string wrong_hash = "the signed envelope's hash is not the hash of its transaction";
  struct Tampering {
    std::string why;
    void (*apply)(Example&, std::size_t nonce_offset);
    core::ErrorKind kind;
    std::string text;  // error_text
  };
  // Each entry changes one thing; the expected texts show error_text adding "refused: " for
  // Refused while these Input texts have no prefix.
  const Tampering tamperings[] = {
      {"another chain id, signature and raw still right",
       [](Example& e, std::size_t) { e.signed_envelope.chain_id += 1; }, core::ErrorKind::Input, different},
      {"the sender differs in one byte", [](Example& e, std::size_t) { e.signed_envelope.from.bytes[19] ^= 1; },
       core::ErrorKind::Input, different},
      {"signed by another key than the wallet's",
       [](Example& e, std::size_t) { e.signed_envelope.from = e.unsigned_envelope.from = recipient; },
       core::ErrorKind::Refused, "refused: the signature is not from the wallet's address"},
      {"recovery id 4, before the raw bytes are looked at",
       [](Example& e, std::size_t) {
         e.signed_envelope.signature.recovery_id = 4;
         // The raw bytes are also emptied, yet the error is Key: recovery comes before the raw
         // comparison.
         e.signed_envelope.raw.clear();
       },
       core::ErrorKind::Key, "bad recovery id"},
      {"r zero", [](Example& e, std::size_t) { e.signed_envelope.signature.r = {}; }, core::ErrorKind::Key,
       "bad signature: signature error"},
      {"s zero", [](Example& e, std::size_t) { e.signed_envelope.signature.s = {}; }, core::ErrorKind::Key,
       "bad signature: signature error"},
      {"raw cut short", [](Example& e, std::size_t) { e.signed_envelope.raw.pop_back(); }, core::ErrorKind::Input,
       raw_mismatch},
      {"raw one byte longer", [](Example& e, std::size_t) { e.signed_envelope.raw.push_back(0); },
       core::ErrorKind::Input, raw_mismatch},
      {"raw of another transaction under the same signature",
       [](Example& e, std::size_t nonce_offset) { e.signed_envelope.raw[nonce_offset] = 0x0a; }, core::ErrorKind::Input,
       raw_mismatch},
      {"the unsigned transaction changed after signing",
       [](Example& e, std::size_t) { std::visit([](auto& tx) { tx.nonce += 1; }, e.unsigned_envelope.transaction); },
       core::ErrorKind::Refused, "refused: the signature is not from the wallet's address"},
      // A caller that tracks the payment by a wrong hash follows another transaction.
      {"a hash of 32 zero bytes", [](Example& e, std::size_t) { e.signed_envelope.hash = {}; },
       core::ErrorKind::Input, wrong_hash},
      {"a hash off by one bit", [](Example& e, std::size_t) { e.signed_envelope.hash[31] ^= 0x80; },
       core::ErrorKind::Input, wrong_hash},
      {"a zero hash after raw bytes cut short: the raw bytes are checked first",
       [](Example& e, std::size_t) {
         e.signed_envelope.hash = {};
         e.signed_envelope.raw.pop_back();
       },
       core::ErrorKind::Input, raw_mismatch},
  };
  // Where each raw encoding holds its nonce: a single byte in both.
  const std::pair<Example, std::size_t> examples[] = {{eip155_example(), 2}, {eip1559_example(), 6}};
  for (const auto& [original, nonce_offset] : examples) {
    for (const Tampering& t : tamperings) {
      SCOPED_TRACE(original.name + ": " + t.why);
      Example example = original;
      t.apply(example, nonce_offset);
      // Compared after the check to show it only reads both envelopes.
      const Example before = example;
      const auto checked = core::check_signed_envelope(example.signed_envelope, example.unsigned_envelope);
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().kind, t.kind);
      EXPECT_EQ(core::error_text(checked.error()), t.text);
      EXPECT_EQ(example.signed_envelope, before.signed_envelope);
      EXPECT_EQ(example.unsigned_envelope, before.unsigned_envelope);
    }
  }
}

TEST(CheckSignedEnvelopeTest, RefusesAHighSSignature) {
  // The same EIP-155 signature in its high-S twin (s' = n - s, the other y parity): valid ECDSA, refused.
  Example example = eip155_example();
  example.signed_envelope.signature.s = hash32("98341627668089e51348fccfb4c7ff31c55912f2d2e47ef09652acf665fad3be");
  example.signed_envelope.signature.recovery_id = 1;
  const auto checked = core::check_signed_envelope(example.signed_envelope, example.unsigned_envelope);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().kind, core::ErrorKind::Key);
  // The failure comes from recover_signer, before the sender is compared.
  EXPECT_EQ(checked.error().message, "recovery failed: signature error");
}

// The engine matches an imported signed envelope against every open quote: the check must single out the
// one it answers, whatever the order, and give the same answer each time.
TEST(CheckSignedEnvelopeTest, SinglesOutTheEnvelopeItAnswers) {
  const Example legacy = eip155_example();
  const Example fee_market = eip1559_example();
  // The fee-market quote is listed twice and the whole loop runs twice, so repeated checks must
  // give the same answer; the chain ids differ (1 and 7310), so a wrong pairing already fails at
  // the first comparison.
  const std::vector<const Example*> quotes = {&fee_market, &legacy, &fee_market};
  for (int round = 0; round < 2; ++round) {
    for (const Example* signed_example : {&legacy, &fee_market}) {
      for (const Example* quote : quotes) {
        const bool passes =
            core::check_signed_envelope(signed_example->signed_envelope, quote->unsigned_envelope).has_value();
        EXPECT_EQ(passes, signed_example == quote) << signed_example->name << " against " << quote->name;
      }
    }
  }
}

}  // namespace
