/*
 * Tests the registry's word layouts, proof checks, call decoding, bond decoding and key parsing
 * against byte strings built by hand. The helpers fill words and address words with one repeated
 * byte, so each field in a result can be told apart by its fill byte: 0xaa for the key, 0x11 for
 * the claimant and 0xcc for the share. The decoding cases are tables, and each case is tagged with
 * SCOPED_TRACE so a failure names it. The cases sit on both sides of each length and value
 * boundary the decoder uses.
 */
#include "core/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using core::Bytes;
using core::RegistryCall;

// A 32-byte hash with every byte set to `byte`; for example, filled(0xaa) is 32 bytes of 0xaa.
core::Hash32 filled(std::uint8_t byte) {
  core::Hash32 h;
  h.fill(byte);
  return h;
}

core::Address address(std::uint8_t byte) {
  core::Address a;
  a.bytes.fill(byte);
  return a;
}

// Joins byte strings in order, which lays out call data word by word.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes word(std::uint8_t byte) { return Bytes(32, byte); }
// The 32-byte word form of address(byte): 12 zero bytes, then 20 copies of `byte`.
Bytes address_word(std::uint8_t byte) { return concat({Bytes(12, 0), Bytes(20, byte)}); }

TEST(RegistryDataTest, BuildsTheWordLayouts) {
  const core::Hash32 key = filled(0xaa);
  EXPECT_EQ(core::bond_data(key), word(0xaa));
  EXPECT_EQ(core::bond_exit_data(key, address(0x11)), concat({word(0xaa), address_word(0x11)}));
  EXPECT_EQ(core::set_signer_data(key, filled(0xbb)), concat({word(0xaa), word(0xbb)}));

  // Three bytes that begin with 2 pass check_proof, so the claim is the three words followed by
  // these bytes unchanged.
  const Bytes proof = {2, 9, 9};
  const auto claim = core::claim_data(key, address(0x11), filled(0xcc), proof);
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(*claim, concat({word(0xaa), address_word(0x11), word(0xcc), proof}));
}

TEST(RegistryDataTest, ClaimRefusesABadProof) {
  // A proof of 2049 bytes, all equal to 2, passes the form test but is one byte over
  // claim_proof_bound, so the error carries the Groth16 note.
  const auto claim = core::claim_data(filled(0xaa), address(0x11), filled(0xcc), Bytes(2049, 2));
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(claim.error().message,
            "the proof is 2049 bytes, over the bound of 2048 (a claim carries the Groth16 wrap, about 700 bytes, "
            "never the composite receipt)");
}

TEST(CheckProofTest, FormBeforeLength) {
  const std::string wire_form = "the proof is not proof system 2's wire form (u8(2) || receipt)";
  struct Case {
    std::string why;
    Bytes proof;
    std::size_t bound;
    std::string message;  // empty: accepted
  };
  // Exactly 2048 bytes with a first byte of 2 are accepted, because the bound is inclusive.
  Bytes bound_sized(2048, 0);
  bound_sized[0] = 2;
  Bytes over_bound(2049, 0);
  over_bound[0] = 2;
  // The last four cases are refused on form even where they are also too long or face a zero
  // bound, which shows the form test runs first.
  const Case cases[] = {
      {"exactly the bound", bound_sized, 2048, ""},
      {"one byte over the claim bound", over_bound, 2048,
       "the proof is 2049 bytes, over the bound of 2048 (a claim carries the Groth16 wrap, about 700 bytes, never "
       "the composite receipt)"},
      {"over another bound", Bytes{2, 0, 0, 0, 0}, 4, "the proof is 5 bytes, over the bound of 4"},
      {"the lone form byte", Bytes{2}, 1, ""},
      {"empty", Bytes{}, 2048, wire_form},
      {"empty under a zero bound", Bytes{}, 0, wire_form},
      {"wrong first byte, too long as well", Bytes(3000, 1), 2048, wire_form},
      {"first byte 0", Bytes{0, 2}, 2048, wire_form},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto checked = core::check_proof(c.proof, c.bound);
    if (c.message.empty()) {
      EXPECT_TRUE(checked.has_value());
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().kind, core::ErrorKind::Input);
      EXPECT_EQ(checked.error().message, c.message);
    }
  }
}

TEST(DecodeRegistryCallTest, TellsCallsApartByLengthAndValue) {
  // A default U256 is zero, so `none` stands for no value, while one_wei is the smallest nonzero
  // value.
  const core::U256 none;
  const core::U256 one_wei = core::from_u64(1);
  Bytes not_address = address_word(0x11);
  // Byte 11 is the last padding byte, and one nonzero byte there is enough to stop the word being
  // an address word.
  not_address[11] = 1;
  Bytes third_word_dirty = concat({word(0xaa), address_word(0x11), word(0)});
  // Byte 95 is the last byte of the third word, so this makes that word nonzero.
  third_word_dirty[95] = 1;
  // Builds claim data whose proof has proof_length bytes of 7 and begins with `first`, for a total
  // length of 96 + proof_length.
  auto claim = [](std::size_t proof_length, std::uint8_t first) {
    Bytes proof(proof_length, 7);
    proof[0] = first;
    return concat({word(0xaa), address_word(0x11), word(0xcc), proof});
  };
  Bytes claim_not_address = claim(1, 2);
  // Byte 40 lies in the padding of the second word (bytes 32 to 43), which spoils the claimant.
  claim_not_address[40] = 1;

  using BondCall = RegistryCall::BondCall;
  using Unknown = RegistryCall::UnknownRegistryCall;
  struct Case {
    std::string why;
    Bytes data;
    core::U256 value;
    RegistryCall expected;
  };
  // Lengths 31, 33 and 295009 fall between or beyond the known layouts. A proof of 294912 bytes
  // plus 96 bytes of words is exactly max_claim_data, the longest length accepted.
  const Case cases[] = {
      {"empty", Bytes{}, one_wei, {Unknown{0}}},
      {"31 bytes", Bytes(31, 1), none, {Unknown{31}}},
      {"32 bytes, no value: read", word(0xaa), none, {RegistryCall::Read{filled(0xaa)}}},
      {"32 bytes, 1 wei: bond", word(0xaa), one_wei, {BondCall{filled(0xaa), std::nullopt}}},
      {"33 bytes", Bytes(33, 1), one_wei, {Unknown{33}}},
      {"64 bytes with value: bond with exit",
       concat({word(0xaa), address_word(0x11)}),
       one_wei,
       {BondCall{filled(0xaa), address(0x11)}}},
      {"bond-with-exit data without value: set signer",
       concat({word(0xaa), address_word(0x11)}),
       none,
       {RegistryCall::SetSigner{filled(0xaa),
                                [] {
                                  // Without value the second word is kept whole as the signer: 12
                                  // zero bytes followed by twenty 0x11 bytes.
                                  core::Hash32 h{};
                                  for (std::size_t i = 12; i < 32; ++i) h[i] = 0x11;
                                  return h;
                                }()}}},
      {"64 bytes with value, second word not an address", concat({word(0xaa), not_address}), one_wei, {Unknown{64}}},
      {"96 bytes without value: claim with secret",
       concat({word(0xaa), address_word(0x11), word(0)}),
       none,
       {RegistryCall::ClaimWithSecret{address(0x11)}}},
      {"96 bytes with value", concat({word(0xaa), address_word(0x11), word(0)}), one_wei, {Unknown{96}}},
      {"96 bytes, third word not zero", third_word_dirty, none, {Unknown{96}}},
      {"96 bytes, claimant not an address", concat({word(0xaa), not_address, word(0)}), none, {Unknown{96}}},
      {"97 bytes with proof byte 2",
       claim(1, 2),
       none,
       {RegistryCall::ClaimWithProof{address(0x11), 1, filled(0xaa), filled(0xcc)}}},
      {"a claim with value",
       claim(700, 2),
       one_wei,
       {RegistryCall::ClaimWithProof{address(0x11), 700, filled(0xaa), filled(0xcc)}}},
      {"the longest claim",
       claim(294912, 2),
       none,
       {RegistryCall::ClaimWithProof{address(0x11), 294912, filled(0xaa), filled(0xcc)}}},
      {"one byte longer", claim(294913, 2), none, {Unknown{295009}}},
      {"proof byte not 2", claim(1, 3), none, {Unknown{97}}},
      {"claim whose claimant is not an address", claim_not_address, none, {Unknown{97}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The defaulted == compares the variant's alternative and every field of it, so a wrong kind
    // or any wrong field fails.
    EXPECT_EQ(core::decode_registry_call(c.data, c.value), c.expected);
  }
}

TEST(DecodeBondTest, ReadsWhatTheAnswerHolds) {
  const Bytes account = address_word(0x22);
  Bytes amount_word(32, 0);
  // Only the last byte is set, and the test expects that word to read as an amount of 42.
  amount_word[31] = 0x2a;

  const auto short64 = core::decode_bond(concat({word(0xaa), account}));
  ASSERT_TRUE(short64.has_value());
  EXPECT_EQ(*short64, (core::Bond{filled(0xaa), address(0x22), core::U256{}, std::nullopt}));

  // The first 12 bytes of the account word are not looked at.
  const auto dirty_account = core::decode_bond(concat({word(0xaa), word(0x22), amount_word}));
  ASSERT_TRUE(dirty_account.has_value());
  EXPECT_EQ(*dirty_account, (core::Bond{filled(0xaa), address(0x22), core::from_u64(42), std::nullopt}));

  const auto with_exit = core::decode_bond(concat({word(0xaa), account, amount_word, address_word(0x33)}));
  ASSERT_TRUE(with_exit.has_value());
  EXPECT_EQ(with_exit->exit, address(0x33));

  // word(0) starts with 12 zero bytes, so it counts as an address word and the exit is the zero
  // address rather than absent.
  const auto zero_exit = core::decode_bond(concat({word(0xaa), account, amount_word, word(0)}));
  ASSERT_TRUE(zero_exit.has_value());
  EXPECT_EQ(zero_exit->exit, core::Address{});

  // The 0x33 bytes in the padding make the fourth word no address word, so exit stays empty.
  const auto not_an_exit = core::decode_bond(concat({word(0xaa), account, amount_word, word(0x33)}));
  ASSERT_TRUE(not_an_exit.has_value());
  EXPECT_FALSE(not_an_exit->exit.has_value());

  // An answer one byte short of two words is refused as an Rpc error.
  const auto cut = core::decode_bond(Bytes(63, 0));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, core::ErrorKind::Rpc);
  EXPECT_EQ(cut.error().message, "the registry returned 63 bytes, not a bond");
}

TEST(ParseIdentityKeyTest, ReadsThirtyTwoBytes) {
  const std::string digits(64, 'a');
  // Bare hex, a 0x prefix, and an uppercase 0X with whitespace around it all give the same key.
  for (const std::string& text : {digits, "0x" + digits, " 0X" + std::string(64, 'A') + "\n"}) {
    SCOPED_TRACE(text);
    const auto key = core::parse_identity_key(text);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, filled(0xaa));
  }
  struct Case {
    std::string text, message;
  };
  // 62 digits give 31 bytes and "0x" with 66 zeros gives 33. The last two messages come from
  // hex_decode, which fails before the length is checked.
  const Case cases[] = {
      {std::string(62, 'a'), "an identity key has 32 bytes, not 31"},
      {"0x" + std::string(66, '0'), "an identity key has 32 bytes, not 33"},
      {"", "an identity key has 32 bytes, not 0"},
      {std::string(63, 'a'), "hex of odd length (63)"},
      {std::string(62, 'a') + "zz", "not a hex digit: z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto key = core::parse_identity_key(c.text);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().kind, core::ErrorKind::Input);
    EXPECT_EQ(key.error().message, c.message);
  }
}

}  // namespace
