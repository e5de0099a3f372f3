/*
 * Tests call-data decoding. Selector texts are checked against independently computed selectors.
 * decode_call is then run on data built with call from a selector and a list of words. The words
 * come from address_word, number_word or raw Bytes, and the expected fields use the matching
 * address, hash and from_u64 values.
 */
#include "core/call_data.h"

#include <gtest/gtest.h>

#include <string>

#include "core/hex.h"
#include "core/keccak.h"
#include "core/test_call_data.h"

namespace {

using core::Bytes;
using core::DecodedCall;
using namespace core::test_call_data;
namespace sel = core::test_call_data::selectors;

// Every selector the wallet reads equals the first four bytes of Keccak-256 of its signature text. The
// expected selectors were computed outside this code base (a separate Keccak-256, checked against the
// published transfer, approve, setApprovalForAll and claim() selectors).
TEST(SelectorTest, EqualsKeccakOfSignatureText) {
  // The expected selectors do not come from decode_call's own table, so a misspelt signature text
  // there would show up as a decoding failure below.
  for (const KnownSignature& s : signatures) {
    SCOPED_TRACE(s.text);
    const core::Hash32 hash = core::keccak256(s.text);
    // The stored selector hex carries no prefix and must match the encoder's letter case.
    EXPECT_EQ(core::hex_encode(std::span(hash).first<4>()), std::string("0x") + std::string(s.selector));
  }
}

TEST(DecodeCallTest, RecognisesEachStandardCall) {
  // An all-0xff amount word decodes to this value, which approve marks unlimited.
  const core::U256 max = core::u256_max();
  struct Case {
    std::string why;
    Bytes data;
    DecodedCall expected;
  };
  const Case cases[] = {
      {"transfer",
       call(sel::transfer, {address_word(0x11), number_word(7)}),
       {DecodedCall::TokenTransfer{address(0x11), core::from_u64(7)}}},
      {"transfer with a dirty address word and extra bytes",
       [] {
         // The address word is 0x11 in its top 12 bytes too, and 5 stray bytes follow the words.
         // Decoding reads only the last 20 bytes of the word and ignores bytes past the minimum
         // length, so the result matches the clean case.
         Bytes data = call(sel::transfer, {Bytes(32, 0x11), number_word(7), Bytes(5, 9)});
         return data;
       }(),
       {DecodedCall::TokenTransfer{address(0x11), core::from_u64(7)}}},
      {"approve limited",
       call(sel::approve, {address_word(0x22), number_word(5)}),
       {DecodedCall::Approve{address(0x22), core::from_u64(5), false}}},
      {"approve unlimited",
       call(sel::approve, {address_word(0x22), Bytes(32, 0xff)}),
       {DecodedCall::Approve{address(0x22), max, true}}},
      {"setApprovalForAll on",
       call(sel::set_approval_for_all, {address_word(0x33), number_word(2)}),
       {DecodedCall::ApprovalForAll{address(0x33), true}}},
      {"setApprovalForAll off",
       call(sel::set_approval_for_all, {address_word(0x33), number_word(0)}),
       {DecodedCall::ApprovalForAll{address(0x33), false}}},
      {"pay", call(sel::pay, {Bytes(32, 0xab)}), {DecodedCall::PayInvoice{hash(0xab)}}},
      {"payRequest",
       call(sel::pay_request,
            {address_word(0x11), address_word(0x22), number_word(3), number_word(4), Bytes(32, 9), address_word(0x33)}),
       {DecodedCall::PayRequest{address(0x11), address(0x22), core::from_u64(3), core::from_u64(4), address(0x33)}}},
      {"createInvoice",
       call(sel::create_invoice,
            {address_word(0x22), number_word(3), number_word(4), Bytes(32, 9), address_word(0x33)}),
       {DecodedCall::CreateInvoice{address(0x22), core::from_u64(3), core::from_u64(4), address(0x33)}}},
      {"authorise",
       call(sel::authorise, {address_word(0x11), address_word(0x22), number_word(1), number_word(2), number_word(3),
                             number_word(4), number_word(5), number_word(6)}),
       {DecodedCall::Authorise{address(0x11), address(0x22), core::from_u64(1), core::from_u64(2), core::from_u64(3),
                               core::from_u64(4), core::from_u64(5), core::from_u64(6)}}},
      {"open, payee claims",
       call(sel::open, {address_word(0x11), address_word(0x44), address_word(0x22), number_word(9), number_word(100),
                        number_word(0)}),
       {DecodedCall::OpenEscrow{address(0x11), address(0x44), address(0x22), core::from_u64(9), core::from_u64(100),
                                true}}},
      {"open, you take it back",
       call(sel::open, {address_word(0x11), address_word(0x44), address_word(0x22), number_word(9), number_word(100),
                        number_word(1)}),
       {DecodedCall::OpenEscrow{address(0x11), address(0x44), address(0x22), core::from_u64(9), core::from_u64(100),
                                false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Every case goes to address 0x99, so none is taken as a contract creation.
    EXPECT_EQ(core::decode_call(address(0x99), c.data), c.expected);
  }
}

TEST(DecodeCallTest, LengthRulesAndLabels) {
  // With no words, the data is just the four selector bytes.
  auto selector_bytes = [](std::string_view hex) { return call(hex, {}); };
  Bytes transfer_33 = selector_bytes(sel::transfer);
  // 33 bytes are too long for a memo and short of transfer's 68. transfer has no labelled entry,
  // so this decodes as Unknown keeping the selector and length 33.
  transfer_33.resize(33, 0);
  Bytes transfer_32 = selector_bytes(sel::transfer);
  transfer_32.resize(32, 0);
  core::Hash32 transfer_memo{};
  // The expected memo is the same 32 bytes, selector included, since the memo rule comes before
  // any selector lookup.
  std::copy(transfer_32.begin(), transfer_32.end(), transfer_memo.begin());

  struct Case {
    std::string why;
    std::optional<core::Address> to;
    Bytes data;
    DecodedCall expected;
  };
  const Case cases[] = {
      {"no recipient: creation", std::nullopt, Bytes{}, {DecodedCall::Create{0}}},
      {"creation with code", std::nullopt, Bytes(100, 0x60), {DecodedCall::Create{100}}},
      {"creation whose code looks like transfer",
       std::nullopt,
       call(sel::transfer, {address_word(1), number_word(1)}),
       {DecodedCall::Create{68}}},
      {"no data", address(0x99), Bytes{}, {DecodedCall::Plain{}}},
      {"32 bytes are a memo", address(0x99), Bytes(32, 0x5a), {DecodedCall::Memo{hash(0x5a)}}},
      {"32 bytes beginning with transfer are a memo", address(0x99), transfer_32, {DecodedCall::Memo{transfer_memo}}},
      {"33 bytes beginning with transfer",
       address(0x99),
       transfer_33,
       {DecodedCall::Unknown{{0xa9, 0x05, 0x9c, 0xbb}, 33}}},
      {"one byte", address(0x99), Bytes{0xa9}, {DecodedCall::Unknown{{0, 0, 0, 0}, 1}}},
      {"three bytes", address(0x99), Bytes{0xa9, 0x05, 0x9c}, {DecodedCall::Unknown{{0, 0, 0, 0}, 3}}},
      {"a bare unknown selector", address(0x99), Bytes{1, 2, 3, 4}, {DecodedCall::Unknown{{1, 2, 3, 4}, 4}}},
      {"transfer one byte short",
       address(0x99),
       [] {
         Bytes d = call(sel::transfer, {address_word(1), number_word(1)});
         // Dropping one byte leaves 67, one short of the 68 that transfer needs.
         d.pop_back();
         return d;
       }(),
       {DecodedCall::Unknown{{0xa9, 0x05, 0x9c, 0xbb}, 67}}},
      {"pay one byte short",
       address(0x99),
       Bytes{0x86, 0x09, 0xca, 0xd1, 0},
       {DecodedCall::Unknown{{0x86, 0x09, 0xca, 0xd1}, 5}}},
      {"claim()", address(0x99), selector_bytes(sel::claim), {DecodedCall::Named{"claim"}}},
      {"payRequest too short for its words",
       address(0x99),
       [] {
         Bytes d = call(sel::pay_request, {});
         // 100 bytes is under payRequest's 196, so only its label is reported.
         d.resize(100, 0);
         return d;
       }(),
       {DecodedCall::Named{"payRequest"}}},
      {"createInvoice too short",
       address(0x99),
       selector_bytes(sel::create_invoice),
       {DecodedCall::Named{"createInvoice"}}},
      {"authorise too short", address(0x99), call(sel::authorise, {Bytes(32, 0)}), {DecodedCall::Named{"authorise"}}},
      {"open too short", address(0x99), selector_bytes(sel::open), {DecodedCall::Named{"open"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(core::decode_call(c.to, c.data), c.expected);
  }

  // Each remaining labelled signature, given one word, decodes to its label. Rows with an empty
  // label are skipped, and the four calls with standard forms are covered by the cases above.
  for (const KnownSignature& s : signatures) {
    if (s.label.empty() || s.label == "payRequest" || s.label == "createInvoice" || s.label == "authorise" ||
        s.label == "open") {
      continue;
    }
    SCOPED_TRACE(s.text);
    EXPECT_EQ(core::decode_call(address(0x99), call(s.selector, {Bytes(32, 1)})),
              (DecodedCall{DecodedCall::Named{std::string(s.label)}}));
  }
}

}  // namespace
