/*
 * Checks the JSON writers and readers of transactions, signatures and envelopes against exact
 * texts. Fixtures build one record of each kind, and the writer tests compare sorted and declared
 * output byte for byte. Table-driven reader tests run input texts through transaction_outcomes or
 * the *_from_text functions and compare the written-back JSON or error texts, positions included.
 * Round-trip tests require both member orders and both input paths, document and parsed value, to
 * give back the original record. A seeded mutation test then feeds thousands of damaged texts
 * through every reader.
 */
#include "core/transaction_json.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/unicode.h"

namespace core {
namespace {

// Every digit is 3 or 5, so the EIP-55 checksum has no letters to change. This text is also
// exactly what serialize_address writes.
constexpr std::string_view kTo = "0x3535353535353535353535353535353535353535";
// The mixed case is the checksum. ValueForms reads this address in upper case and expects this
// exact text back.
constexpr std::string_view kFrom = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";  // an EIP-55 example
constexpr std::string_view kR = "0x252a0bf66bce5fb745304c3f81077e1457044cddc8a1ee7341d4486b6c05487e";
constexpr std::string_view kS = "0x5ac4e8f39f9b78df5278752c888b29b7f267bcdb4d0642fa12f35dc14b9326fe";

// A text that fails to parse records a test failure but still returns a default Address, so the
// fixture can be built.
Address address(std::string_view text) {
  auto a = parse_address(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a ? *a : Address{};
}

// Any text that is not valid hex of exactly 32 bytes silently gives a value-initialized Hash32.
Hash32 hash32(std::string_view text) {
  auto bytes = hex_decode(text);
  Hash32 h{};
  if (bytes && bytes->size() == 32) std::copy(bytes->begin(), bytes->end(), h.begin());
  return h;
}

// The EIP-155 example transaction.
LegacyTx legacy_fixture() {
  // Positional fields follow LegacyTx's declaration order (chain_id, nonce, gas_price, gas_limit,
  // to, value, data), the same order as the declared text and the array form. Empty data is
  // written as "0x".
  return LegacyTx{1, 9, from_u64(20'000'000'000), 21000, address(kTo), from_u64(1'000'000'000'000'000'000), {}};
}

// The non-empty data {0xde, 0xad} is written as "0xdead" in kFeeMarketSorted.
Eip1559Tx fee_market_fixture() {
  return Eip1559Tx{7310, 0, from_u64(1'000'000'000), from_u64(2'000'000'000), 21000, address(kTo),
                   from_u64(1'500'000'000'000'000'000), {0xde, 0xad}};
}

Signature signature_fixture() { return Signature{hash32(kR), hash32(kS), 1}; }

UnsignedEnvelope unsigned_fixture() {
  return UnsignedEnvelope{1, "Corvan", 7310, address(kFrom), fee_market_fixture(),
                          {"You send 1.5 CVN", "From x on Corvan (chain 7310), nonce 0"}, 1700000000};
}

SignedEnvelope signed_fixture() {
  // The quoted sentence checks string escaping in both writers. hash reuses kR only as 32 known
  // bytes.
  return SignedEnvelope{1, 7310, address(kFrom), signature_fixture(), {0x02, 0xf8}, hash32(kR), {"line \"one\""}};
}

// The exact compact output for legacy_fixture. ValueForms parses it and patches single members
// into it.
const std::string kLegacySorted =
    R"({"chain_id":1,"data":"0x","gas_limit":21000,"gas_price":"0x4a817c800","nonce":9,)"
    R"("to":"0x3535353535353535353535353535353535353535","type":"legacy","value":"0xde0b6b3a7640000"})";
const std::string kFeeMarketSorted =
    R"({"chain_id":7310,"data":"0xdead","gas_limit":21000,"max_fee_per_gas":"0x77359400",)"
    R"("max_priority_fee_per_gas":"0x3b9aca00","nonce":0,"to":"0x3535353535353535353535353535353535353535",)"
    R"("type":"eip1559","value":"0x14d1120d7b160000"})";
// recovery_id sits between r and s because the members are ordered by name.
const std::string kSignatureSorted = R"({"r":")" + std::string(kR) + R"(","recovery_id":1,"s":")" + std::string(kS) + R"("})";

TEST(TransactionJsonTest, WritersSortMembersByName) {
  EXPECT_EQ(to_json(serialize_transaction(legacy_fixture())), kLegacySorted);
  EXPECT_EQ(to_json(serialize_transaction(fee_market_fixture())), kFeeMarketSorted);

  LegacyTx creation = legacy_fixture();
  creation.to.reset();
  // A contract creation writes to as null rather than leaving the member out.
  EXPECT_EQ(to_json(*serialize_transaction(creation).find("to")), "null");

  // An empty raw is written as "0x", and the nested signature keeps its own sorted order.
  EXPECT_EQ(to_json(serialize_signed_tx(SignedTx{signature_fixture(), {}, hash32(kS)})),
            R"({"hash":")" + std::string(kS) + R"(","raw":"0x","signature":)" + kSignatureSorted + "}");
  EXPECT_EQ(to_json(serialize_unsigned_envelope(unsigned_fixture())),
            R"({"chain_id":7310,"created_unix":1700000000,"from":"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",)"
            R"("network":"Corvan","sentences":["You send 1.5 CVN","From x on Corvan (chain 7310), nonce 0"],)"
            R"("transaction":)" + kFeeMarketSorted + R"(,"version":1})");
  EXPECT_EQ(to_json(serialize_signed_envelope(signed_fixture())),
            R"({"chain_id":7310,"from":"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed","hash":")" + std::string(kR) +
                R"(","raw":"0x02f8","sentences":["line \"one\""],"signature":)" + kSignatureSorted +
                R"(,"version":1})");
}

TEST(TransactionJsonTest, TextWritersKeepDeclarationOrder) {
  UnsignedEnvelope envelope = unsigned_fixture();
  envelope.transaction = legacy_fixture();
  // Clearing sentences checks that an empty list prints as [] on one line. The signed envelope
  // below prints a one-item list over three lines.
  envelope.sentences.clear();
  EXPECT_EQ(unsigned_envelope_text(envelope),
            "{\n"
            "  \"version\": 1,\n"
            "  \"network\": \"Corvan\",\n"
            "  \"chain_id\": 7310,\n"
            "  \"from\": \"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\",\n"
            "  \"transaction\": {\n"
            "    \"type\": \"legacy\",\n"
            "    \"chain_id\": 1,\n"
            "    \"nonce\": 9,\n"
            "    \"gas_price\": \"0x4a817c800\",\n"
            "    \"gas_limit\": 21000,\n"
            "    \"to\": \"0x3535353535353535353535353535353535353535\",\n"
            "    \"value\": \"0xde0b6b3a7640000\",\n"
            "    \"data\": \"0x\"\n"
            "  },\n"
            "  \"sentences\": [],\n"
            "  \"created_unix\": 1700000000\n"
            "}");
  EXPECT_EQ(signed_envelope_text(signed_fixture()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"chain_id\": 7310,\n"
            "  \"from\": \"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\",\n"
            "  \"signature\": {\n"
            "    \"r\": \"" + std::string(kR) + "\",\n"
            "    \"s\": \"" + std::string(kS) + "\",\n"
            "    \"recovery_id\": 1\n"
            "  },\n"
            "  \"raw\": \"0x02f8\",\n"
            "  \"hash\": \"" + std::string(kR) + "\",\n"
            "  \"sentences\": [\n"
            "    \"line \\\"one\\\"\"\n"
            "  ]\n"
            "}");
  const std::string fee_market_text = unsigned_envelope_text(unsigned_fixture());
  // Only the start of the fee-market transaction is checked, confirming that type comes first and
  // the fee members keep declaration order.
  EXPECT_NE(fee_market_text.find("\"type\": \"eip1559\",\n    \"chain_id\": 7310,\n    \"nonce\": 0,\n"
                                  "    \"max_priority_fee_per_gas\": \"0x3b9aca00\",\n"
                                  "    \"max_fee_per_gas\": \"0x77359400\",\n    \"gas_limit\": 21000,"),
            std::string::npos)
      << fee_market_text;
}

TEST(TransactionJsonTest, BothOrdersReadAlike) {
  const UnsignedEnvelope unsigned_envelope = unsigned_fixture();
  const SignedEnvelope signed_envelope = signed_fixture();
  // Both variants, each written in both orders and read both from text and from a parsed value:
  // eight reads that must all give back the written envelope.
  for (const bool legacy : {false, true}) {
    UnsignedEnvelope envelope = unsigned_envelope;
    if (legacy) envelope.transaction = legacy_fixture();
    const std::string sorted = to_json(serialize_unsigned_envelope(envelope));
    const std::string declared = unsigned_envelope_text(envelope);
    for (const std::string& text : {sorted, declared}) {
      const auto from_document = unsigned_envelope_from_text(text);
      ASSERT_TRUE(from_document.has_value()) << error_text(from_document.error());
      EXPECT_EQ(*from_document, envelope);
      const auto value = parse_json(text);
      ASSERT_TRUE(value.has_value());
      const auto from_value = deserialize_unsigned_envelope(*value);
      ASSERT_TRUE(from_value.has_value()) << error_text(from_value.error());
      EXPECT_EQ(*from_value, envelope);
    }
  }
  for (const std::string& text :
       {to_json(serialize_signed_envelope(signed_envelope)), signed_envelope_text(signed_envelope)}) {
    const auto read = signed_envelope_from_text(text);
    ASSERT_TRUE(read.has_value()) << error_text(read.error());
    EXPECT_EQ(*read, signed_envelope);
  }
  // Reads the sorted signature text back, so the signature reader matches what serialize_signature
  // writes.
  const auto signature = signature_from_text(kSignatureSorted);
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ(*signature, signature_fixture());
}

// The outcome of reading a transaction: its sorted JSON, or the error text; from text (a document) and
// from a parsed value.
struct Outcomes {
  std::string document, value;
};

// show writes a good result back in sorted form, so outcomes compare as text. If parse_json
// rejects the text, the value outcome is "parse failed".
Outcomes transaction_outcomes(std::string_view text) {
  const auto show = [](const Result<Transaction>& tx) {
    return tx ? to_json(serialize_transaction(*tx)) : error_text(tx.error());
  };
  const auto value = parse_json(text);
  return {show(transaction_from_text(text)), value ? show(deserialize_transaction(*value)) : "parse failed"};
}

TEST(TransactionJsonTest, TransactionFormsAndTagRules) {
  const std::string legacy_members =
      R"("chain_id":1,"nonce":9,"gas_price":"20000000000","gas_limit":21000,"to":"0x3535353535353535353535353535353535353535","value":"0xDE0B6B3A7640000","data":"")";
  const std::string array_members =
      R"(1,9,"0x4a817c800",21000,"0x3535353535353535353535353535353535353535","0xde0b6b3a7640000","0x")";
  struct Case {
    std::string text;
    std::string document;  // empty: same as the value outcome
    std::string value;
  };
  // Positions in the document outcomes point at the last character of the offending value, or at
  // the closing bracket of a record that lacks a member. For example, {"type":1} gives column 9,
  // the 1, and [] gives column 2.
  const Case cases[] = {
      {"{" + legacy_members + R"(,"type":"legacy"})", "", kLegacySorted},
      {R"({"type":"legacy",)" + legacy_members + "}", "", kLegacySorted},
      {R"(["legacy",)" + array_members + "]", "", kLegacySorted},
      // A member of the other variant is unknown to this one, and skipped.
      {R"({"type":"legacy","max_fee_per_gas":[],)" + legacy_members + "}", "", kLegacySorted},
      {R"(["legacy",)" + array_members + ",0]", "invalid length 8, expected 7 elements in sequence at line 1 column 106",
       "invalid length 8, expected 7 elements in sequence"},
      {R"(["legacy"])", "invalid length 0, expected struct LegacyTx with 7 elements at line 1 column 10",
       "invalid length 0, expected struct LegacyTx with 7 elements"},
      {R"(["eip1559",1,2,"3","4",5,null,"6"])", "invalid length 7, expected struct Eip1559Tx with 8 elements at line 1 column 34",
       "invalid length 7, expected struct Eip1559Tx with 8 elements"},
      {"[]", "missing field `type` at line 1 column 2", "missing field `type`"},
      {R"({"chain_id":1})", "missing field `type` at line 1 column 14", "missing field `type`"},
      {R"({"type":"legacy"})", "missing field `chain_id` at line 1 column 17", "missing field `chain_id`"},
      // Missing members are named in declaration order, passing over `to`.
      {R"({"type":"eip1559","chain_id":1,"nonce":0,"max_priority_fee_per_gas":"1","max_fee_per_gas":"1","gas_limit":1,"data":"0x"})",
       "missing field `value` at line 1 column 120", "missing field `value`"},
      {R"({"type":"Legacy"})", "unknown variant `Legacy`, expected `legacy` or `eip1559` at line 1 column 16",
       "unknown variant `Legacy`, expected `legacy` or `eip1559`"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9",
       "invalid type: integer `1`, expected variant identifier"},
      {R"([null])", "invalid type: unit value, expected variant identifier at line 1 column 5",
       "invalid type: unit value, expected variant identifier"},
      // The tag is judged before any other member, wherever it stands.
      {R"({"nonce":"x","type":"eip"})", "unknown variant `eip`, expected `legacy` or `eip1559` at line 1 column 25",
       "unknown variant `eip`, expected `legacy` or `eip1559`"},
      {R"({"nonce":"x","type":"legacy"})", R"(invalid type: string "x", expected u64 at line 1 column 12)",
       R"(invalid type: string "x", expected u64)"},
      // Text refuses a second tag even when equal; a parsed value keeps the last.
      {R"({"type":"legacy",)" + legacy_members + R"(,"type":"legacy"})",
       "duplicate field `type` at line 1 column 178", kLegacySorted},
      {R"({"type":"eip1559",)" + legacy_members + R"(,"type":"legacy"})",
       "duplicate field `type` at line 1 column 179", kLegacySorted},
      {R"({"type":"legacy",)" + legacy_members + R"(,"nonce":10})", "duplicate field `nonce` at line 1 column 179",
       "parsed below"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Transaction at line 1 column 4",
       "invalid type: boolean `true`, expected internally tagged enum Transaction"},
      {R"("legacy")", R"(invalid type: string "legacy", expected internally tagged enum Transaction at line 1 column 8)",
       R"(invalid type: string "legacy", expected internally tagged enum Transaction)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Outcomes outcomes = transaction_outcomes(c.text);
    EXPECT_EQ(outcomes.document, c.document.empty() ? c.value : c.document);
    // The duplicated-nonce case is compared only from text; its parsed value is checked after the
    // loop.
    if (c.value != "parsed below") {
      EXPECT_EQ(outcomes.value, c.value);
    }
  }
  // From a parsed value the last `nonce` counts.
  const auto last_wins = parse_json(R"({"type":"legacy",)" + legacy_members + R"(,"nonce":10})");
  ASSERT_TRUE(last_wins.has_value());
  const auto tx = deserialize_transaction(*last_wins);
  ASSERT_TRUE(tx.has_value());
  EXPECT_EQ(tx_nonce(*tx), 10u);
}

TEST(TransactionJsonTest, RecipientAndDataOfAContractCreation) {
  LegacyTx creation = legacy_fixture();
  creation.to.reset();
  const std::string written = to_json(serialize_transaction(creation));
  // Written from a creation, data stays "0x" and to is null, and reading it back gives the same
  // transaction.
  EXPECT_NE(written.find(R"("data":"0x")"), std::string::npos);
  EXPECT_NE(written.find(R"("to":null)"), std::string::npos);
  const auto read_back = transaction_from_text(written);
  ASSERT_TRUE(read_back.has_value());
  EXPECT_EQ(*read_back, Transaction{creation});
  // `to` absent reads like null; in the array form it must be given.
  const auto absent = transaction_from_text(
      R"({"type":"legacy","chain_id":1,"nonce":9,"gas_price":"0x4a817c800","gas_limit":21000,"value":"0xde0b6b3a7640000","data":""})");
  ASSERT_TRUE(absent.has_value()) << error_text(absent.error());
  EXPECT_EQ(*absent, Transaction{creation});
  // In the array form every position must be present, so six members after the tag fail with the
  // too-few message.
  EXPECT_EQ(error_text(transaction_from_text(R"(["legacy",1,9,"0x4a817c800",21000,null,"0xde0b6b3a7640000"])").error()),
            "invalid length 6, expected struct LegacyTx with 7 elements at line 1 column 59");
}

// Each value form through the member that carries it: a legacy transaction's `value`, `gas_price`,
// `data`, `to`, and a signature's `r` and `recovery_id`.
TEST(TransactionJsonTest, ValueForms) {
  // Sixty-four upper-case hex digits: hashes are read regardless of case and written in lower
  // case.
  const std::string upper64(64, 'A');
  struct Case {
    std::string_view member;
    std::string json;
    std::string outcome;  // the member as written back, or the error
  };
  // The cases trace the quantity rule. "0X10" and "16" both read as 16 and write back as "0x10". "
  // 0x10" starts with a space, so it goes to parse_decimal and fails. "0x1" followed by 64 zeros
  // is 65 digits, or 33 bytes, too wide for U256. Seventy-eight nines exceed 2^256, which itself
  // has 78 digits.
  const Case cases[] = {
      {"value", R"("0x10")", R"("0x10")"},
      {"value", R"("0X10")", R"("0x10")"},
      {"value", R"("16")", R"("0x10")"},
      {"value", R"("0x1")", R"("0x1")"},
      {"value", R"("0x")", "empty quantity"},
      {"value", R"("")", "not a decimal number: "},
      {"value", R"(" 0x10")", "not a decimal number:  0x10"},
      {"value", "16", "invalid type: integer `16`, expected a string"},
      {"value", "null", "invalid type: unit value, expected a string"},
      {"value", R"("0x1)" + std::string(64, '0') + "\"", "number of 33 bytes does not fit 256 bits"},
      {"value", "\"" + std::string(78, '9') + "\"", "number does not fit 256 bits"},
      {"gas_price", R"("0xABCDEF")", R"("0xabcdef")"},
      {"data", R"("")", R"("0x")"},
      {"data", R"("0x")", R"("0x")"},
      {"data", R"("0XAbCd")", R"("0xabcd")"},
      {"data", R"("0xabc")", "hex of odd length (3)"},
      {"data", R"("0xzz")", "not a hex digit: z"},
      {"data", R"(["0x"])", "invalid type: sequence, expected a string"},
      {"to", R"("0X3535353535353535353535353535353535353535")", "\"" + std::string(kTo) + "\""},
      {"to", R"("0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED")", "\"" + std::string(kFrom) + "\""},  // no checksum test
      {"to", R"("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD")", "the address fails its checksum: one character is wrong"},
      {"to", R"("0x35353535353535353535353535353535353535")", "an address has 40 hex digits, not 38"},
      {"to", "null", "null"},
      {"r", "\"0x" + std::string(63, 'a') + "\"", "hex of odd length (63)"},
      {"r", "\"0x" + std::string(62, 'a') + "\"", "expected 32 bytes"},
      {"r", "\"0x" + upper64 + "\"", "\"0x" + std::string(64, 'a') + "\""},
      {"r", "\"" + upper64 + "\"", "\"0x" + std::string(64, 'a') + "\""},
      {"r", "5", "invalid type: integer `5`, expected a string"},
      {"recovery_id", "4", "4"},  // read here; recovery refuses it later
      {"recovery_id", "255", "255"},
      {"recovery_id", "256", "invalid value: integer `256`, expected u8"},
      {"recovery_id", "-1", "invalid value: integer `-1`, expected u8"},
      {"recovery_id", "1.0", "invalid type: floating point `1.0`, expected u8"},
  };
  // Each case replaces one member of a good record, reads the record, and compares either the
  // member as written back or the error text.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " = " + c.json);
    const bool in_signature = c.member == "r" || c.member == "recovery_id";
    // r and recovery_id belong to a signature; every other member is patched into the legacy
    // transaction.
    JsonValue record = in_signature ? parse_json(kSignatureSorted).value() : parse_json(kLegacySorted).value();
    auto patched = parse_json(c.json);
    ASSERT_TRUE(patched.has_value());
    record.set(std::string(c.member), std::move(*patched));
    std::string outcome;
    if (in_signature) {
      const auto signature = deserialize_signature(record);
      JsonValue holder = JsonValue::object();
      // The signature is written into a holder object, and the patched member is then picked out
      // of the holder's signature member.
      if (signature) serialize_signature(*signature, holder);
      outcome = signature ? to_json(*holder.find("signature")->find(c.member)) : error_text(signature.error());
    } else {
      const auto tx = deserialize_transaction(record);
      outcome = tx ? to_json(*serialize_transaction(*tx).find(c.member)) : error_text(tx.error());
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(TransactionJsonTest, RecordRules) {
  // The fixture in sorted form. substr(1) below drops its opening brace so that a member can be
  // put in front of the others.
  const std::string envelope = to_json(serialize_unsigned_envelope(unsigned_fixture()));
  // Has no network and no created_unix members; see the first case below.
  const std::string without = R"({"version":1,"chain_id":1,"from":")" + std::string(kFrom) +
                              R"(","transaction":)" + kLegacySorted + R"(,"sentences":[]})";
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      // Declaration order decides which missing member is named.
      {without, "missing field `network` at line 1 column 282"},
      // Unknown members are ignored at either level, whatever their value.
      {R"({"extra":{"x":[1,{}]},)" + envelope.substr(1), "ok"},
      {R"({"version":2,)" + envelope.substr(1), "duplicate field `version` at line 1 column 452"},
      {R"({"sentences":[],)" + envelope.substr(1), "duplicate field `sentences` at line 1 column 140"},
      {R"({"sentences":["a",2],"x":0})", "invalid type: integer `2`, expected a string at line 1 column 19"},
      {R"({"sentences":"a"})", R"(invalid type: string "a", expected a sequence at line 1 column 16)"},
      {"[1]", "invalid length 1, expected struct UnsignedEnvelope with 7 elements at line 1 column 3"},
      {"3", "invalid type: integer `3`, expected struct UnsignedEnvelope at line 1 column 1"},
      {"{\n\"version\": 1,\n\"network\": \"n\",\n\"chain_id\": \"1\"}",
       R"(invalid type: string "1", expected u64 at line 4 column 15)"},
      {"[1, \"n\", 7310, \"" + std::string(kFrom) + "\", " + kFeeMarketSorted +
           ", [\"You send 1.5 CVN\", \"From x on Corvan (chain 7310), nonce 0\"], 1700000000]",
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = unsigned_envelope_from_text(c.text);
    const std::string outcome = read ? "ok" : error_text(read.error());
    EXPECT_EQ(outcome, c.outcome);
  }
  // A version of 2 is read: later checks refuse it, not the reader.
  UnsignedEnvelope second = unsigned_fixture();
  second.version = 2;
  const auto read_second = unsigned_envelope_from_text(unsigned_envelope_text(second));
  ASSERT_TRUE(read_second.has_value());
  EXPECT_EQ(read_second->version, 2u);
  // A parsed value keeps the last of two `sentences`.
  const auto value = parse_json(R"({"sentences":["first"],)" + envelope.substr(1));
  ASSERT_TRUE(value.has_value());
  const auto last = deserialize_unsigned_envelope(*value);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->sentences, unsigned_fixture().sentences);
}

TEST(TransactionJsonTest, SignatureForms) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  // r loses its 0x prefix, which hex_decode accepts, while s keeps it. Both forms must give
  // signature_fixture.
  const std::string r = "\"" + std::string(kR).substr(2) + "\"";
  const std::string s = "\"" + std::string(kS) + "\"";
  // In the object form an unknown v member is ignored. A short array reports struct Signature with
  // 3 elements, the text passed to read_record.
  const Case cases[] = {
      {"[" + r + "," + s + ",1]", "ok"},
      {"[" + r + "," + s + ",1,1]", "invalid length 4, expected fewer elements in array at line 1 column 141"},
      {"[" + r + "," + s + "]", "invalid length 2, expected struct Signature with 3 elements at line 1 column 137"},
      {R"({"r":)" + r + R"(,"s":)" + s + R"(,"recovery_id":1,"v":27})", "ok"},
      {R"({"r":)" + r + R"(,"recovery_id":1})", "missing field `s` at line 1 column 88"},
      {R"("sig")", R"(invalid type: string "sig", expected struct Signature at line 1 column 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = signature_from_text(c.text);
    EXPECT_EQ(read ? "ok" : error_text(read.error()), c.outcome);
    if (read) {
      EXPECT_EQ(*read, signature_fixture());
    }
  }
  // A nested fault is reported at its own position: signature is read in array form, and its first
  // element is not a string.
  const auto envelope = signed_envelope_from_text(R"({"signature":[1,2,3]})");
  EXPECT_EQ(error_text(envelope.error()), "invalid type: integer `1`, expected a string at line 1 column 15");
  // Syntax faults come from parse_json_document, before any record is read.
  EXPECT_EQ(error_text(signed_envelope_from_text("{\"version\":1,}").error()),
            "unexpected '}'; expected string literal at line 1 column 14");
}

// What a reader gives for hostile text: a Json error whose text can be shown as it is, or a record that
// its writer writes and its reader reads back unchanged.
template <typename T, typename Write, typename Read>
void expect_sound(const Result<T>& read, Write write, Read read_again) {
  // A failure must be a Json error whose text is valid UTF-8. A success must survive a write and a
  // second read unchanged, so a reader never accepts what its writer cannot reproduce.
  if (!read) {
    EXPECT_EQ(read.error().kind, ErrorKind::Json);
    EXPECT_TRUE(is_valid_utf8(error_text(read.error()))) << error_text(read.error());
    return;
  }
  const auto again = read_again(write(*read));
  ASSERT_TRUE(again.has_value()) << error_text(again.error());
  EXPECT_EQ(*again, *read);
}

void read_every_way(const std::string& text) {
  // Wraps a reader function in a lambda taking a JsonValue, the form expect_sound calls.
  const auto from_value = [](auto reader) {
    return [reader](const JsonValue& v) { return reader(v); };
  };
  // Writes a signature on its own by building it inside a holder and returning the holder's
  // signature member.
  const auto write_signature = [](const Signature& signature) {
    JsonValue holder = JsonValue::object();
    serialize_signature(signature, holder);
    return *holder.find("signature");
  };
  const auto write_signed = [](const SignedEnvelope& e) { return serialize_signed_envelope(e); };
  // Every document reader is tried on the same text, and the unsigned envelope is round-tripped
  // through both of its writers.
  expect_sound(unsigned_envelope_from_text(text), unsigned_envelope_text, unsigned_envelope_from_text);
  expect_sound(unsigned_envelope_from_text(text), serialize_unsigned_envelope,
               from_value(deserialize_unsigned_envelope));
  expect_sound(signed_envelope_from_text(text), signed_envelope_text, signed_envelope_from_text);
  expect_sound(transaction_from_text(text), serialize_transaction, from_value(deserialize_transaction));
  expect_sound(signature_from_text(text), write_signature, from_value(deserialize_signature));
  // The value path uses parse_json with kJsonRequestDepth. A text it rejects must also give a Json
  // error with UTF-8 text, and then no value reader runs.
  const auto value = parse_json(text, kJsonRequestDepth);
  if (!value) {
    EXPECT_EQ(value.error().kind, ErrorKind::Json);
    EXPECT_TRUE(is_valid_utf8(error_text(value.error())));
    return;
  }
  expect_sound(deserialize_unsigned_envelope(*value), serialize_unsigned_envelope,
               from_value(deserialize_unsigned_envelope));
  expect_sound(deserialize_signed_envelope(*value), write_signed, from_value(deserialize_signed_envelope));
  expect_sound(deserialize_transaction(*value), serialize_transaction, from_value(deserialize_transaction));
  expect_sound(deserialize_signature(*value), write_signature, from_value(deserialize_signature));
}

// Mutated and random text through every reader, from text and from a parsed value: never a crash, an
// exception or undefined behaviour (the sanitizer build runs this too).
TEST(TransactionJsonTest, SurvivesHostileText) {
  UnsignedEnvelope legacy_envelope = unsigned_fixture();
  legacy_envelope.transaction = legacy_fixture();
  const std::string seeds[] = {
      to_json(serialize_unsigned_envelope(unsigned_fixture())),
      unsigned_envelope_text(legacy_envelope),
      to_json(serialize_signed_envelope(signed_fixture())),
      signed_envelope_text(signed_fixture()),
      R"(["legacy",1,9,"0x4a817c800",21000,null,"16","0x"])",
      kSignatureSorted,
  };
  // A 321-digit integer, far beyond any integer type the readers hold.
  const std::string oversized = "1" + std::string(320, '0');
  // The pieces mix JSON syntax, the records' member names, numbers just past the integer ranges
  // (2^64, and 256 or -1 for a u8), a number beyond a double's range, and byte sequences and
  // escapes that exercise UTF-8 handling.
  const std::string pieces[] = {
      "{", "}", "[", "]", ":", ",", "\"", "\\", "-", "0", "7", "e", ".", " ", "\n", "null", "true", "[[[[[[[[",
      R"("type")", R"("legacy")", R"("eip1559")", R"("to")", R"("nonce")", R"("r")", R"("sentences")", R"("0x")",
      R"("0X1g")", R"("")", R"(" 0x10")", "1e400", "18446744073709551616", "-0", "256", "-1", "1.5", oversized,
      "\xEF\xBB\xBF", "\xff", "\xc3", "\xe2\x80\xa8", R"("\ud800")", R"("\u00e9")", "x",
  };
  // A fixed seed makes every round repeatable, so a failure can be reproduced from its trace.
  std::mt19937 random(20240611);
  const auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    // One round in ten (rounds 0, 10, 20, ...) builds text from 0 to 23 pieces alone. The other
    // rounds apply 1 to 4 edits to a seed.
    if (round % 10 == 0) {
      // Random text from the pieces alone.
      for (std::size_t n = pick(24); n > 0; --n) text += pieces[pick(std::size(pieces))];
    } else {
      text = seeds[pick(std::size(seeds))];
      for (std::size_t edits = 1 + pick(4); edits > 0; --edits) {
        // at ranges over 0 to size, so an edit may also append at the end. An erase running past
        // the end simply stops there.
        const std::size_t at = pick(text.size() + 1);
        switch (pick(3)) {
          case 0: text.insert(at, pieces[pick(std::size(pieces))]); break;
          case 1: text.erase(at, 1 + pick(8)); break;
          default: {  // a slice copied elsewhere: members twice, deeper nesting
            // from may equal the size, which gives an empty slice.
            const std::size_t from = pick(text.size() + 1);
            text.insert(at, text.substr(from, 1 + pick(40)));
          }
        }
      }
    }
    // SCOPED_TRACE attaches the text to any failure inside read_every_way.
    SCOPED_TRACE(text);
    read_every_way(text);
    // Stops at the first failing round instead of repeating similar failures for the rest.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace core
