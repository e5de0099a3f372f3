/*
 * Checks EIP-712 hashing of typed-data JSON against fixed digests, starting from the standard's
 * Mail example, and checks which error a refused document reports. Each test builds a typed-data
 * object of types, primaryType, domain and message, either from literals through test::json and
 * test::typed_data or from the generators below. It then compares the output of the type text,
 * value and struct hashing functions, and the final digest, with expected words. Other tests pin
 * down how domain members are read, how integers are parsed, and that documents of about 1 MiB
 * either hash or are refused with an error within kPatience.
 */
#include "core/eip712.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/hex.h"
#include "core/keccak.h"
#include "core/u256.h"
#include "core/test_json.h"

namespace core {
namespace {

using test::json;
using test::typed_data;
using test::kPatience;

// Drops the first two characters of hex_encode's text, the prefix, so a 32-byte word compares as
// the 64 bare hex digits the expectations are written in.
std::string hex32(const Hash32& word) { return hex_encode(word).substr(2); }

// The Mail example of the EIP-712 standard; its published encodeType text and hashes are below.
constexpr std::string_view kMailTypes = R"({
  "Person": [{"name": "name", "type": "string"}, {"name": "wallet", "type": "address"}],
  "Mail": [{"name": "from", "type": "Person"}, {"name": "to", "type": "Person"},
           {"name": "contents", "type": "string"}]})";
// The field order name, version, chainId, verifyingContract is the order the domain's encodeType
// text lists them in. The implied-domain test shows that a domain holding exactly these members
// yields the same type without this declaration.
constexpr std::string_view kMailDomainType = R"([{"name": "name", "type": "string"},
  {"name": "version", "type": "string"}, {"name": "chainId", "type": "uint256"},
  {"name": "verifyingContract", "type": "address"}])";
constexpr std::string_view kMailDomain =
    R"({"name": "Ether Mail", "version": "1", "chainId": 1,
        "verifyingContract": "0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"})";
constexpr std::string_view kMailMessage = R"({
  "from": {"name": "Cow", "wallet": "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"},
  "to": {"name": "Bob", "wallet": "0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB"},
  "contents": "Hello, Bob!"})";

// Builds the Mail example with or without an EIP712Domain entry in types, so one test can show
// that both forms hash alike.
JsonValue mail(bool explicit_domain_type) {
  JsonValue typed = JsonValue::object();
  JsonValue types = json(kMailTypes);
  if (explicit_domain_type) types.set("EIP712Domain", json(kMailDomainType));
  typed.set("types", std::move(types));
  typed.set("primaryType", JsonValue::string("Mail"));
  typed.set("domain", json(kMailDomain));
  typed.set("message", json(kMailMessage));
  return typed;
}

TEST(Eip712Test, MailExampleGivesThePublishedHashes) {
  // Both passes expect the same hashes, which shows that the implied domain type matches the
  // declared one for the Mail domain.
  for (const bool explicit_domain_type : {false, true}) {
    SCOPED_TRACE(explicit_domain_type ? "with EIP712Domain in types" : "without EIP712Domain in types");
    const JsonValue typed = mail(explicit_domain_type);
    const JsonValue& types = *typed.find("types");
    ASSERT_TRUE(check_typed_data(typed).has_value());

    const auto type_text = encode_type(types, "Mail");
    ASSERT_TRUE(type_text.has_value());
    // Mail comes first, and Person is appended once even though two fields refer to it.
    EXPECT_EQ(*type_text, "Mail(Person from,Person to,string contents)Person(string name,address wallet)");
    EXPECT_EQ(hex32(keccak256(*type_text)), "a0cedeb2dc280ba39b857546d74f5549c3a1d7bdc2dd96bf881f76108e23dac2");

    const JsonValue message = json(kMailMessage);
    const auto from = hash_struct(types, "Person", *message.find("from"));
    const auto to = hash_struct(types, "Person", *message.find("to"));
    // An atomic string field encodes as keccak256 of its text. EncodesAtomicValues expects the
    // same word for the same text with no types at all.
    const auto contents = encode_data(types, "string", *message.find("contents"));
    ASSERT_TRUE(from && to && contents);
    EXPECT_EQ(hex32(*from), "fc71e5fa27ff56c350aa531bc129ebdf613b772b6604664f5d8dbe21b85eb0c8");
    EXPECT_EQ(hex32(*to), "cd54f074a4af31b4411ff6a60c9719dbd559c221c8ac3492d9d872b041d703d1");
    EXPECT_EQ(hex32(*contents), "b5aadf3154a261abdd9086fc627b61efca26ae5702701d05cd2305f7c52a2fc8");

    const auto message_hash = hash_struct(types, "Mail", message);
    ASSERT_TRUE(message_hash.has_value());
    EXPECT_EQ(hex32(*message_hash), "c52c0ee5d84264471806290a3f2c4cecfc5490626bf912d01f240d7a274b371e");

    const auto separator = domain_separator(typed);
    // On failure the separator's own error message is printed, which makes the cause of a mismatch
    // visible in the output.
    ASSERT_TRUE(separator.has_value()) << separator.error().message;
    EXPECT_EQ(hex32(*separator), "f2cee375fa42b42143804025fc449deafd50cc031ca257e0b194a650a912090f");

    const auto digest = typed_data_digest(typed);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(hex32(*digest), "be609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2");
    // Combining the separator and the message hash separately must give the same digest as
    // typed_data_digest does on the whole document.
    EXPECT_EQ(hex32(eip712_digest(*separator, *message_hash)),
              "be609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2");
  }
}

TEST(Eip712Test, EncodeTypeListsThePrimaryTypeFirstThenTheOthersSorted) {
  const JsonValue types = json(R"({
    "Z": [{"name": "b", "type": "B"}, {"name": "a", "type": "A[]"}],
    "B": [{"name": "x", "type": "uint8"}],
    "A": [{"name": "y", "type": "bool"}, {"name": "b", "type": "B"}]})");
  // Z refers to B before A, and to A only through A[]. A also refers to B, yet B appears only
  // once.
  const auto text = encode_type(types, "Z");
  ASSERT_TRUE(text.has_value());
  // The primary type Z leads, followed by the referenced types in name order (A before B) rather
  // than in the order the fields mention them.
  EXPECT_EQ(*text, "Z(B b,A[] a)A(bool y,B b)B(uint8 x)");
}

// A "types" object of `count` types T000... with `fields` fields each, field k of Ti of type `field_type(i, k)`.
template <typename FieldType>
JsonValue many_types(std::size_t count, std::size_t fields, FieldType field_type) {
  // With count 256 this makes T000 to T255. The three-digit names sort in the same order as their
  // numbers.
  JsonValue types = JsonValue::object();
  for (std::size_t i = 0; i < count; ++i) {
    JsonValue list = JsonValue::array();
    for (std::size_t k = 0; k < fields; ++k) {
      JsonValue field = JsonValue::object();
      field.set("name", JsonValue::string("f" + std::to_string(k)));
      field.set("type", JsonValue::string(field_type(i, k)));
      list.push(std::move(field));
    }
    const std::string digits = std::to_string(i);
    // The index is zero-padded to three digits, so i = 7 gives "T007" and i = 42 gives "T042".
    // From four digits on, min caps the width at 3, no zeros are added, and i = 1000 gives
    // "T1000".
    types.set("T" + std::string(3 - std::min<std::size_t>(3, digits.size()), '0') + digits, std::move(list));
  }
  return types;
}

// The domain and message are left empty, so only types and primaryType decide whether
// check_typed_data accepts the document.
JsonValue with_types(JsonValue types, std::string primary) {
  JsonValue typed = JsonValue::object();
  typed.set("types", std::move(types));
  typed.set("primaryType", JsonValue::string(std::move(primary)));
  typed.set("domain", JsonValue::object());
  typed.set("message", JsonValue::object());
  return typed;
}

// Each case is built so that every earlier check passes, which means the expected text is the
// first error in the order the checks run.
TEST(Eip712Test, CheckReportsTheFirstFault) {
  const std::string long_type(129, 'x');
  struct Case {
    std::string typed, error;
  };
  // The case {"b": 1, "a": 2} reports a, not b, so types are checked in name order rather than
  // document order. A 129-character type text is refused while 128 characters pass (see the limits
  // test). A domain that is an array is reported before the message is looked at. Self-reference,
  // whether through Node or Node[], and mutual reference between two types are both refused, and
  // the message names the two types.
  const Case cases[] = {
      {R"([])", "typed data must be an object"},
      {R"({"primaryType": "A"})", "typed data has no types"},
      {R"({"types": []})", "types must be an object of type arrays"},
      {R"({"types": {"b": 1, "a": 2}})", "type a must be an array of fields"},
      {R"({"types": {"A": [1]}})", "a field of A is not an object"},
      {R"({"types": {"A": [{"type": "bool"}]}})", "a field of A has no name"},
      {R"({"types": {"A": [{"name": 1, "type": "bool"}]}})", "a field of A has no name"},
      {R"({"types": {"A": [{"name": "x"}]}})", "field x of A has no type"},
      {R"({"types": {"A": [{"name": "", "type": "bool"}]}})", "field  of A has a bad name or type"},
      {R"({"types": {"A": [{"name": "x", "type": ""}]}})", "field x of A has a bad name or type"},
      {R"({"types": {"A": [{"name": "x", "type": ")" + long_type + R"("}]}})", "field x of A has a bad name or type"},
      {R"({"types": {"A": []}})", "typed data has no primaryType"},
      {R"({"types": {"A": []}, "primaryType": 1})", "typed data has no primaryType"},
      {R"({"types": {"A": []}, "primaryType": "B"})", "primaryType B is not in types"},
      {R"({"types": {"A": []}, "primaryType": "A", "domain": [], "message": {}})", "domain must be an object"},
      {R"({"types": {"A": []}, "primaryType": "A", "domain": {}})", "message must be an object"},
      {R"({"types": {"Node": [{"name": "next", "type": "Node"}]}, "primaryType": "Node", "domain": {},
           "message": {}})",
       "types Node and Node refer to each other; typed data must not be recursive"},
      {R"({"types": {"Node": [{"name": "next", "type": "Node[]"}]}, "primaryType": "Node", "domain": {},
           "message": {}})",
       "types Node and Node refer to each other; typed data must not be recursive"},
      {R"({"types": {"A": [{"name": "b", "type": "B"}], "B": [{"name": "a", "type": "A"}]}, "primaryType": "A",
           "domain": {}, "message": {}})",
       "types A and B refer to each other; typed data must not be recursive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // check_typed_data returns an error-carrying result. Every one of these refusals must carry
    // ErrorKind::Input.
    const auto result = check_typed_data(json(c.typed));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Input);
    EXPECT_EQ(result.error().message, c.error);
  }
}

// A type text is a type name followed by bracket pairs, each empty or holding decimal digits. Any other
// text with a bracket would have an element type whose name is not the name before the first bracket:
// the type hash and the lines follow the one, the value's hash the other.
TEST(Eip712Test, CheckRefusesTypeTextsThatAreNotTypes) {
  // This covers text before or after the brackets, non-digits or signs between them, unbalanced or
  // nested brackets, a missing base name, hex counts, and non-ASCII characters after or inside a
  // bracket pair.
  for (const std::string type : {"P[]x", "[]Px", "P[]x[]", "P[x]", "P[ ]", "P[-1]", "P[+1]", "P[1", "P]", "P][",
                                 "P[[]]", "P[]]", "[]", "[3]", "uint256[", "ui[]nt8", "uint8[0x2]", "P[1]\u00ad",
                                 "P[\u0661]"}) {
    SCOPED_TRACE(type);
    // Types P and Px both exist and the message value is an empty array, so the only reason left
    // for refusal is the form of the type text.
    const JsonValue typed = json(R"({"types": {"T": [{"name": "f", "type": ")" + type + R"("}],
                                               "Px": [], "P": []},
                                     "primaryType": "T", "domain": {}, "message": {"f": []}})");
    // The expected message uses the type as read back from the parsed JSON, so escaped characters
    // appear in it as the characters themselves.
    const std::string shown = *typed.find("types")->find("T")->as_array()->front().find("type")->as_string();
    const auto result = check_typed_data(typed);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Input);
    EXPECT_EQ(result.error().message, "bad type " + shown);
  }
  // Every type is checked, reached from primaryType or not, and in the order of the names; the limits
  // of step 5 come first.
  const auto unreached = check_typed_data(json(R"({"types": {"B": [{"name": "x", "type": "A[]x"}],
      "A": [{"name": "y", "type": "Q]"}], "T": []}, "primaryType": "T", "domain": {}, "message": {}})"));
  // Neither A nor B is reached from T, and both are malformed. A is checked before B, so the error
  // names A's "Q]".
  ASSERT_FALSE(unreached.has_value());
  EXPECT_EQ(unreached.error().message, "bad type Q]");
  const auto empty_name = check_typed_data(json(R"({"types": {"T": [{"name": "", "type": "A[]x"}]},
      "primaryType": "T", "domain": {}, "message": {}})"));
  // The empty field name is reported as a bad name or type, ahead of the malformed "A[]x" in the
  // same field.
  ASSERT_FALSE(empty_name.has_value());
  EXPECT_EQ(empty_name.error().message, "field  of T has a bad name or type");
}

// Well-formed type texts hash as they always did: these digests were computed before type texts were
// checked (and agree with ethers' TypedDataEncoder, whose counts the values respect), and any request
// with such types keeps its digest.
TEST(Eip712Test, WellFormedTypeTextsKeepTheirDigests) {
  struct Case {
    std::string type, value, digest;
  };
  // The cases cover nested dynamic and fixed arrays, arrays of structs, an empty struct array, a
  // count with leading zeros (007) and a plain string. All of these are accepted by
  // check_typed_data.
  const Case cases[] = {
      {"uint256[]", "[1, 2, 3]", "32e4e8d03dc1abf64784036e984d58d47352a884a4cab6e0ec2beb67491385d8"},
      {"uint256[2][]", "[[1, 2], [3, 4]]", "5199bbf1998dea41ff4f846dc4e29f5efed4e060cfcfee1f1b61639150038ac0"},
      {"P[3]", R"([{"a": 1, "b": "x"}, {"a": 2, "b": "y"}, {"a": 3, "b": "z"}])",
       "7d9b580ee27d75be76e2804d9cb3f56c8d2bbc197b705a2dfd3889d20da1423d"},
      {"bytes32[][4]", R"([["0x)" + std::string(64, '1') + R"("], [], ["0x)" + std::string(64, '2') + R"(", "0x)" +
                             std::string(64, '3') + R"("], []])",
       "f0fba674197d472ca04a150929e866cbcbc7be57a55748d1e07623b27aa8ed8a"},
      {"P[]", "[]", "8ed9307c558911da8f5d90e44eba5e60ca4afe5dbdf10342de52d5eaae2dd59c"},
      {"P[][2]", R"([[{"a": 1, "b": "x"}], []])", "5c5c723d2e715c6a771951c92771c46b38893e807e178967f81759d22e2f20ad"},
      {"uint8[007][]", "[[1, 2, 3, 4, 5, 6, 7]]", "8b5d5bf7210f904baed4b72cf4fe78d9099d2f99af66016ff52bb3eaa363b1a2"},
      {"string", R"("plain")", "8ec722da8bd5294ff04479079a791f4820372aea11650686b15b793dc55d38cd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The fourth argument of typed_data is the domain. Here it holds name and chainId, so the
    // digest also depends on the implied domain type.
    const JsonValue typed =
        typed_data(R"({"T": [{"name": "f", "type": ")" + c.type + R"("}],
                       "P": [{"name": "a", "type": "uint256"}, {"name": "b", "type": "string"}]})",
                   "T", R"({"f": )" + c.value + "}", R"({"name": "Shop", "chainId": 7310})");
    ASSERT_TRUE(check_typed_data(typed).has_value());
    const auto digest = typed_data_digest(typed);
    ASSERT_TRUE(digest.has_value()) << digest.error().message;
    EXPECT_EQ(hex32(*digest), c.digest);
  }
}

TEST(Eip712Test, CheckAcceptsTheLimitsAndRefusesOnePast) {
  const auto boolean = [](std::size_t, std::size_t) { return std::string("bool"); };
  // 256 types are accepted and 257 are refused. The limit counts every entry in types.
  EXPECT_TRUE(check_typed_data(with_types(many_types(256, 1, boolean), "T000")).has_value());
  const auto too_many_types = check_typed_data(with_types(many_types(257, 1, boolean), "T000"));
  ASSERT_FALSE(too_many_types.has_value());
  EXPECT_EQ(too_many_types.error().message, "too many types");

  // The same limit of 256 applies to the fields of one type, and 257 fields are refused with the
  // type's name in the message.
  EXPECT_TRUE(check_typed_data(with_types(many_types(1, 256, boolean), "T000")).has_value());
  const auto too_many_fields = check_typed_data(with_types(many_types(1, 257, boolean), "T000"));
  ASSERT_FALSE(too_many_fields.has_value());
  EXPECT_EQ(too_many_fields.error().message, "type T000 has too many fields");

  // "uint" plus 124 characters makes a 128-character type text, the longest accepted. The width it
  // spells out is not checked here, and a 1000-character field name passes too.
  const std::string type_128 = "uint" + std::string(124, '8');
  const std::string name_1000(1000, 'n');
  EXPECT_TRUE(check_typed_data(json(R"({"types": {"A": [{"name": ")" + name_1000 + R"(", "type": ")" + type_128 +
                                    R"("}]}, "primaryType": "A", "domain": {}, "message": {}})"))
                  .has_value());
}

TEST(Eip712Test, EncodesAtomicValues) {
  const std::string ff(64, 'f');
  struct Case {
    std::string type, value, word;  // word: 64 hex digits
  };
  // Integers are written as big-endian two's complement, so -1 becomes all ff. Text values are
  // trimmed, including non-ASCII spaces, and a 0x or 0X prefix reads as hex. An address is
  // left-padded, while bytesN is right-padded. The bytes suffix may be written as +4 or 04.
  // Dynamic bytes, and empty arrays of any element type, hash to keccak256 of nothing, even when
  // the element type Foo is unknown.
  const Case cases[] = {
      {"uint8", R"("300")", std::string(60, '0') + "012c"},  // the width is not read
      {"uint256", R"("-1")", ff},
      {"int256", "-1", ff},
      {"uint256", R"("-0")", std::string(64, '0')},
      {"uint256", "-0", std::string(64, '0')},
      {"int", "-9223372036854775808", std::string(48, 'f') + "8000000000000000"},
      {"uint256", "18446744073709551615", std::string(48, '0') + ff.substr(0, 16)},
      {"uint256", R"(" 0X1c8e ")", std::string(60, '0') + "1c8e"},
      {"uint256", R"("\u00a07310\u3000")", std::string(60, '0') + "1c8e"},
      {"uint", R"("0x00ff")", std::string(62, '0') + "ff"},
      {"bool", "true", std::string(63, '0') + "1"},
      {"bool", "false", std::string(64, '0')},
      {"address", R"("0xcd2a3d9f938e13cd947ec05abc7fe734df8dd826")",
       std::string(24, '0') + "cd2a3d9f938e13cd947ec05abc7fe734df8dd826"},
      {"bytes+4", R"("0x01020304")", "01020304" + std::string(56, '0')},
      {"bytes04", R"("01020304")", "01020304" + std::string(56, '0')},
      {"bytes0", R"("0x")", std::string(64, '0')},
      {"bytes32", R"("0x)" + ff + R"(")", ff},
      // keccak256 of no bytes.
      {"bytes", "5", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"bytes", R"("0x")", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"uint256[]", "[]", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"Foo[]", "[]", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"string", R"("Hello, Bob!")", "b5aadf3154a261abdd9086fc627b61efca26ae5702701d05cd2305f7c52a2fc8"},
  };
  // An empty types object means only atomic types and arrays of them can resolve.
  const JsonValue types = JsonValue::object();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.value);
    const auto word = encode_data(types, c.type, json(c.value));
    ASSERT_TRUE(word.has_value()) << word.error().message;
    EXPECT_EQ(hex32(*word), c.word);
  }
}

TEST(Eip712Test, RefusesValuesItCannotEncode) {
  struct Case {
    std::string type, value, error;
  };
  // A JSON number must be a whole number that fits in 64 bits, while quoted text may go up to 256
  // bits. In number-text errors the value is shown trimmed and after one leading minus, so "--1"
  // shows -1. bytes33 is refused as a type when given 33 bytes, but with 2 bytes it reports the
  // count given instead. A mixed-case address must pass its checksum. The uint256[2][] case names
  // the element type uint256[], because the count is dropped.
  const Case cases[] = {
      {"uint256", R"("0x")", "empty quantity"},
      {"uint256", "1.5", "uint256: not an integer"},
      {"uint256", "18446744073709551616", "uint256: not an integer"},
      {"uint256", "true", "uint256: not an integer"},
      {"uint256", "null", "uint256: not an integer"},
      {"int8", "[1]", "int8: not an integer"},
      {"uint256", R"("  ")", "not a decimal number: "},
      {"uint256", R"("-")", "not a decimal number: "},
      {"uint256", R"("--1")", "not a decimal number: -1"},
      {"uint256", R"("1e3")", "not a decimal number: 1e3"},
      {"uint256", R"("0x1g")", "not a hex digit: g"},
      {"uint256", R"("1157920892373161954235709850086879078532699846656405640394575840079131296399360")",
       "number does not fit 256 bits"},
      {"uint256", R"("-1157920892373161954235709850086879078532699846656405640394575840079131296399360")",
       "number does not fit 256 bits"},
      {"bytes32", R"("0x)" + std::string(62, '1') + R"(")", "bytes32: 31 bytes given"},
      {"bytes4", "5", "bytes4: 0 bytes given"},
      {"bytes-4", R"("0x01020304")", "bad type bytes-4"},
      {"bytes+", R"("0x")", "bad type bytes+"},
      {"bytes4x", R"("0x01020304")", "bad type bytes4x"},
      {"bytes1 ", R"("0x01")", "bad type bytes1 "},
      {"bytes99999999999999999999", R"("0x")", "bad type bytes99999999999999999999"},
      {"bytes33", R"("0x)" + std::string(66, 'a') + R"(")", "bad type bytes33"},
      {"bytes33", R"("0xaaaa")", "bytes33: 2 bytes given"},
      {"bytes", R"("0xzz")", "not a hex digit: z"},
      {"bytes", R"("0xabc")", "hex of odd length (3)"},
      {"bool", R"("true")", "bool is not true or false"},
      {"string", "5", "string field is not text"},
      {"address", "5", "address is not text"},
      {"address", R"("0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD827")",
       "the address fails its checksum: one character is wrong"},
      {"uint256[]", "5", "uint256[]: not an array"},
      {"uint256[2][]", "[1]", "uint256[]: not an array"},
      {"Foo", "1", "unsupported type Foo"},
      {"Foo[]", "[1]", "unsupported type Foo"},
      {"float", "1.5", "unsupported type float"},
  };
  // The value is parsed as JSON, so quoted cases reach the encoder as strings and unquoted ones as
  // numbers, booleans, null or arrays.
  const JsonValue types = JsonValue::object();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.value);
    const auto word = encode_data(types, c.type, json(c.value));
    ASSERT_FALSE(word.has_value());
    EXPECT_EQ(word.error().kind, ErrorKind::Input);
    EXPECT_EQ(word.error().message, c.error);
  }
}

TEST(Eip712Test, ArraysHashTheirItemsWhateverTheCountBetweenTheBrackets) {
  const JsonValue types = JsonValue::object();
  // Records a failure but still returns an empty string, so every comparison below runs even when
  // an earlier one fails.
  const auto word = [&](std::string_view type, std::string_view value) {
    auto result = encode_data(types, type, json(value));
    EXPECT_TRUE(result.has_value()) << type << " " << value;
    return result ? hex32(*result) : std::string();
  };
  // keccak256 of the concatenated words of the items.
  Bytes two_words(64, 0);
  // The items 1 and 2 as two 32-byte big-endian words: the low byte of each is set.
  two_words[31] = 1;
  two_words[63] = 2;
  const std::string expected = hex32(keccak256(two_words));
  EXPECT_EQ(word("uint256[]", "[1, 2]"), expected);
  // The declared count of 3 is not compared with the two items given, and the hash is the same as
  // for the dynamic form.
  EXPECT_EQ(word("uint256[3]", "[1, 2]"), expected);
  EXPECT_EQ(word("uint256[]", R"(["0x1", "2"])"), expected);
  // uint256 followed by [2] and [] is an array of uint256[]; a "[" without "]" drops what follows it.
  Bytes nested(64, 0);
  // Each inner array of one item hashes to keccak256 of that item's single word. The outer array
  // then hashes the two inner hashes together.
  const Hash32 one = keccak256(Bytes{two_words.begin(), two_words.begin() + 32});
  const Hash32 two = keccak256(Bytes{two_words.begin() + 32, two_words.end()});
  std::copy(one.begin(), one.end(), nested.begin());
  std::copy(two.begin(), two.end(), nested.begin() + 32);
  EXPECT_EQ(word("uint256[2][]", "[[1], [2]]"), hex32(keccak256(nested)));
  // encode_data alone treats the unclosed "uint256[" as uint256[], while check_typed_data refuses
  // that same text as a bad type.
  EXPECT_EQ(word("uint256[", "[1, 2]"), expected);
}

TEST(Eip712Test, StructHashing) {
  const JsonValue typed = mail(true);
  const JsonValue& types = *typed.find("types");

  // Members that are not fields are ignored.
  JsonValue extra = json(kMailMessage);
  // An extra member that is not a field in Mail must leave the struct hash unchanged.
  extra.set("zzz", JsonValue::number(std::uint64_t{1}));
  EXPECT_EQ(hash_struct(types, "Mail", extra), hash_struct(types, "Mail", json(kMailMessage)));

  const auto missing = hash_struct(types, "Mail", json(R"({"from": {"name": "Cow",
      "wallet": "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"}, "contents": "x"})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field to");
  // A non-object value is reported as lacking its first field, from, rather than as having the
  // wrong shape.
  const auto not_object = hash_struct(types, "Mail", json("[]"));
  ASSERT_FALSE(not_object.has_value());
  EXPECT_EQ(not_object.error().message, "missing field from");

  // A type without fields hashes to keccak256 of its type hash, whatever the value.
  const JsonValue empty = json(R"({"Empty": []})");
  const Hash32 type_hash = keccak256(std::string_view("Empty()"));
  // With no fields, encodeData adds nothing, so the hash is keccak256 of the type hash alone, even
  // for the value 5.
  EXPECT_EQ(hash_struct(empty, "Empty", json("5")), keccak256(type_hash));

  const auto unknown = hash_struct(types, "Letter", json("{}"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "unknown type Letter");
  // type_fields reports field problems with its own messages, which differ from the wording
  // check_typed_data uses.
  const auto no_name = type_fields(json(R"({"A": [{"type": "bool"}]})"), "A");
  ASSERT_FALSE(no_name.has_value());
  EXPECT_EQ(no_name.error().message, "field without a name");
  const auto no_type = type_fields(json(R"({"A": [{"name": "x"}]})"), "A");
  ASSERT_FALSE(no_type.has_value());
  EXPECT_EQ(no_type.error().message, "field without a type");
}

TEST(Eip712Test, DigestFailures) {
  struct Case {
    std::string why;
    JsonValue typed;
    std::string error;
  };
  // Both the domain (missing verifyingContract) and the message (missing every field) are
  // incomplete, so the error shows which of the two is hashed first.
  JsonValue domain_first = mail(true);
  domain_first.set("domain", json(R"({"name": "Ether Mail", "version": "1", "chainId": 1})"));
  domain_first.set("message", json("{}"));
  // A declared EIP712Domain fixes which members the domain must have, so a missing version fails.
  // Without a declaration, a chainId that is present, even as null, is typed uint256 and must
  // encode.
  const Case cases[] = {
      {"a field type that names nothing", typed_data(R"({"A": [{"name": "x", "type": "Foo"}]})", "A", R"({"x": 1})"),
       "unsupported type Foo"},
      {"a missing message member", typed_data(R"({"A": [{"name": "x", "type": "uint8"}]})", "A", "{}"),
       "missing field x"},
      {"a domain member its own type lists",
       typed_data(R"({"EIP712Domain": [{"name": "name", "type": "string"}, {"name": "version", "type": "string"}],
                      "A": []})",
                  "A", "{}", R"({"name": "A"})"),
       "missing field version"},
      {"the domain's fault before the message's", domain_first, "missing field verifyingContract"},
      {"a chainId the implied domain type cannot encode", typed_data(R"({"A": []})", "A", "{}", R"({"chainId": null})"),
       "uint256: not an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto digest = typed_data_digest(c.typed);
    ASSERT_FALSE(digest.has_value());
    EXPECT_EQ(digest.error().message, c.error);
  }
  // A field type naming nothing passes as long as it only occurs in empty arrays.
  EXPECT_TRUE(typed_data_digest(typed_data(R"({"A": [{"name": "x", "type": "Foo[]"}]})", "A", R"({"x": []})"))
                  .has_value());
}

TEST(Eip712Test, DomainTypeWithoutItsOwnDeclarationHoldsTheMembersPresent) {
  struct Case {
    std::string domain, domain_type;
  };
  // The second case shows the implied type lists name before salt whatever order the domain gives
  // them in, and ignores members such as "other" that are not standard domain fields.
  const Case cases[] = {
      {R"({"chainId": 1})", R"([{"name": "chainId", "type": "uint256"}])"},
      {R"({"salt": "0x)" + std::string(64, '1') + R"(", "name": "A", "other": 5})",
       R"([{"name": "name", "type": "string"}, {"name": "salt", "type": "bytes32"}])"},
      {"{}", "[]"},
      {kMailDomain.data(), kMailDomainType.data()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    const JsonValue implied = typed_data(R"({"A": []})", "A", "{}", c.domain);
    const JsonValue declared =
        typed_data(R"({"A": [], "EIP712Domain": )" + c.domain_type + "}", "A", "{}", c.domain);
    const auto separator = domain_separator(implied);
    ASSERT_TRUE(separator.has_value()) << separator.error().message;
    EXPECT_EQ(separator, domain_separator(declared));
  }
  // With no member at all the type is the bare EIP712Domain().
  const auto bare = domain_separator(typed_data(R"({"A": []})", "A", "{}"));
  ASSERT_TRUE(bare.has_value());
  // The separator of the bare type follows the empty-struct rule: keccak256 of its type hash.
  EXPECT_EQ(*bare, keccak256(keccak256(std::string_view("EIP712Domain()"))));
}

// An implied domain type resolves its field types against "types" like any other, so a struct named
// "string" takes over the domain's name; a message field naming EIP712Domain does not see the implied type.
TEST(Eip712Test, ImpliedDomainTypeStaysOutOfTheMessage) {
  // The implied domain type is used only for the domain. A message field of type EIP712Domain
  // finds no such entry in types and is refused.
  const auto digest = typed_data_digest(
      typed_data(R"({"A": [{"name": "d", "type": "EIP712Domain"}]})", "A", R"({"d": {}})", R"({"chainId": 1})"));
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().message, "unsupported type EIP712Domain");
}

TEST(Eip712Test, DomainChainId) {
  struct Case {
    std::string chain_id;  // JSON text; empty: no chainId member
    std::optional<std::uint64_t> expected;
  };
  // Numbers, trimmed decimal text and hex text with 0x or 0X all read as 7310. Negatives,
  // including -0, fractions, 7310.0, exponents, values above 64 bits, null, booleans and a missing
  // member all give no chain id.
  const Case cases[] = {
      {"7310", 7310},
      {R"("7310")", 7310},
      {R"(" 7310 ")", 7310},
      {R"("0x1c8e")", 7310},
      {R"("0X1C8E")", 7310},
      {"18446744073709551615", UINT64_MAX},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"1.5", std::nullopt},
      {"7310.0", std::nullopt},
      {"1e3", std::nullopt},
      {R"("abc")", std::nullopt},
      {R"("-5")", std::nullopt},
      {R"("0x")", std::nullopt},
      {R"("0x10000000000000000")", std::nullopt},
      {R"("18446744073709551616")", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain_id);
    const std::string domain = c.chain_id.empty() ? "{}" : R"({"chainId": )" + c.chain_id + "}";
    EXPECT_EQ(domain_chain_id(typed_data(R"({"A": []})", "A", "{}", domain)), c.expected);
  }
  // Input that is not an object, or whose domain is not an object, gives no chain id rather than
  // an error.
  EXPECT_EQ(domain_chain_id(json("[]")), std::nullopt);
  EXPECT_EQ(domain_chain_id(json(R"({"domain": 5})")), std::nullopt);
}

// A chainId that the domain's own type does not list is not hashed, so it is neither shown nor read.
TEST(Eip712Test, DomainMembersCountOnlyWhenHashed) {
  const JsonValue unlisted = typed_data(R"({"A": [], "EIP712Domain": [{"name": "name", "type": "string"}]})", "A",
                                        "{}", R"({"name": "A", "chainId": 1})");
  // domain_member_hashed follows the declared domain type, not the members present, so a present
  // but unlisted chainId is not hashed.
  EXPECT_TRUE(domain_member_hashed(unlisted, "name"));
  EXPECT_FALSE(domain_member_hashed(unlisted, "chainId"));
  EXPECT_EQ(domain_chain_id(unlisted), std::nullopt);
  // The separator agrees: the unlisted chainId changes nothing.
  EXPECT_EQ(domain_separator(unlisted),
            domain_separator(typed_data(R"({"A": [], "EIP712Domain": [{"name": "name", "type": "string"}]})", "A",
                                        "{}", R"({"name": "A"})")));

  const JsonValue listed = typed_data(R"({"A": [], "EIP712Domain": [{"name": "chainId", "type": "uint256"}]})",
                                      "A", "{}", R"({"chainId": 1})");
  EXPECT_EQ(domain_chain_id(listed), 1u);
  EXPECT_FALSE(domain_member_hashed(listed, "name"));
  // With the implied type, a present member counts as hashed even when its value is null.
  EXPECT_TRUE(domain_member_hashed(typed_data(R"({"A": []})", "A", "{}", R"({"salt": null})"), "salt"));
}

TEST(Eip712Test, ReadsIntegersAsTheDigestDoes) {
  struct Case {
    std::string value;
    std::string decimal;
    bool negative;
  };
  // A negative value comes back as its 256-bit two's complement with the negative flag set, so -5
  // gives 2^256 - 5. "-0" and -0 read as zero with the flag clear, and " -5 " is trimmed first.
  const Case cases[] = {
      {"5", "5", false},
      {"-5", "115792089237316195423570985008687907853269984665640564039457584007913129639931", true},
      {R"(" -5 ")", "115792089237316195423570985008687907853269984665640564039457584007913129639931", true},
      {R"("-0")", "0", false},
      {"-0", "0", false},
      {R"("0X10")", "16", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto integer = read_typed_integer("uint256", json(c.value));
    ASSERT_TRUE(integer.has_value());
    EXPECT_EQ(to_decimal(integer->word), c.decimal);
    EXPECT_EQ(integer->negative, c.negative);
  }
}

// A website's request reaches the wallet in a body of at most 1 MiB. Typed data that fits there and names
// each field once must hash, even in the shapes that cost the most work per byte: arrays of the shortest
// items (a bytes item given as a number counts as no bytes), and types that each reach all the types
// after them, so that every type hash covers most of "types".
TEST(Eip712Test, TypedDataAsLargeAsAWebsiteCanSendHashes) {
  // Digests from an independent Keccak.
  struct Case {
    std::string type;
    JsonValue item;
    std::size_t count;
    std::string digest;
  };
  // 524000 number items, at two bytes each for "0,", make 1,048,000 bytes. 262000 items of "a", at
  // four bytes each, also make 1,048,000 bytes. Both are just under 2^20 = 1,048,576.
  const Case cases[] = {
      {"bytes[]", JsonValue::number(std::uint64_t{0}), 524000,
       "6de0a7d8ccca0065b528f3de45588a9560ba35ecc7641807fc2edd81732ae093"},
      {"string[]", JsonValue::string("a"), 262000, "100b7632913d5ec430264d5833948531ca0a3226dc03d7919f0479623e8521f7"},
  };
  // With the request around it (method, id, the address) the body stays within 1 MiB.
  const auto fits = [](const JsonValue& typed) { return to_json(typed).size() + 200 <= (std::size_t{1} << 20); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    JsonValue items = JsonValue::array();
    for (std::size_t i = 0; i < c.count; ++i) items.push(c.item);
    JsonValue message = JsonValue::object();
    message.set("a", std::move(items));
    JsonValue typed = typed_data(R"({"A": [{"name": "a", "type": ")" + c.type + R"("}]})", "A", "{}");
    typed.set("message", std::move(message));
    EXPECT_TRUE(fits(typed));
    const auto digest = typed_data_digest(typed);
    ASSERT_TRUE(digest.has_value()) << digest.error().message;
    EXPECT_EQ(hex32(*digest), c.digest);
  }

  // The primary type holds one value of each of T1 ... T255; Ti lists T(i+1)[] (given empty) and 25 fields
  // of 128-byte integer types, so the type hash of Ti covers Ti ... T255.
  const std::string wide_int = "uint" + std::string(124, 'x');
  JsonValue types = JsonValue::object();
  JsonValue primary = JsonValue::array();
  JsonValue message = JsonValue::object();
  const auto field = [](std::string name, std::string type) {
    JsonValue f = JsonValue::object();
    f.set("name", JsonValue::string(std::move(name)));
    f.set("type", JsonValue::string(std::move(type)));
    return f;
  };
  for (int i = 1; i <= 255; ++i) {
    // The names T1001 to T1255 all have four digits, so name order matches chain order. Together
    // with A, they make 256 types, the type limit.
    const std::string name = "T" + std::to_string(1000 + i);
    primary.push(field("t" + std::to_string(i), name));
    JsonValue fields = JsonValue::array();
    JsonValue value = JsonValue::object();
    // The last type has no next link, which ends the chain and keeps the types free of recursion.
    if (i < 255) {
      fields.push(field("n", "T" + std::to_string(1001 + i) + "[]"));
      // Giving the array empty keeps the value small, but the type hash of Ti must still include
      // every later type's text.
      value.set("n", JsonValue::array());
    }
    for (int k = 0; k < 25; ++k) {
      fields.push(field("p" + std::to_string(k), wide_int));
      value.set("p" + std::to_string(k), JsonValue::number(std::uint64_t{0}));
    }
    types.set(name, std::move(fields));
    message.set("t" + std::to_string(i), std::move(value));
  }
  types.set("A", std::move(primary));
  JsonValue typed = with_types(std::move(types), "A");
  typed.set("message", std::move(message));
  EXPECT_TRUE(fits(typed));
  const auto digest = typed_data_digest(typed);
  EXPECT_TRUE(digest.has_value()) << digest.error().message;
}

TEST(Eip712Test, HostileInputStaysBounded) {
  // 256 fields of one name at every level: the same member would be hashed 256^depth times.
  JsonValue types = JsonValue::object();
  std::string message = R"("x")";
  // Builds L5 down to L0. Each level has 256 fields all named "x" and typed as the next level, and
  // L5's fields are strings. The message is wrapped five times here and once more below, giving
  // six nested objects, one per level.
  for (int level = 5; level >= 0; --level) {
    const std::string next = level == 5 ? "string" : "L" + std::to_string(level + 1);
    JsonValue fields = JsonValue::array();
    for (int k = 0; k < 256; ++k) {
      JsonValue field = JsonValue::object();
      field.set("name", JsonValue::string("x"));
      field.set("type", JsonValue::string(next));
      fields.push(std::move(field));
    }
    types.set("L" + std::to_string(level), std::move(fields));
    if (level < 5) message = R"({"x": )" + message + "}";
  }
  JsonValue typed = with_types(std::move(types), "L0");
  typed.set("message", json(R"({"x": )" + message + "}"));
  // The time spent in typed_data_digest is measured, and the result must come back within
  // kPatience as well as be a refusal.
  const test::CpuStopwatch watch;
  const auto digest = typed_data_digest(typed);
  EXPECT_LT(watch.elapsed(), kPatience);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().message, "the typed data is too large to hash");

  // Nesting as deep as the reader allows: a chain of 250 struct types.
  std::string chain_types = R"({"C250": [{"name": "x", "type": "uint8"}])";
  std::string chain_message = R"({"x": 1})";
  for (int i = 249; i >= 1; --i) {
    chain_types += R"(, "C)" + std::to_string(i) + R"(": [{"name": "c", "type": "C)" + std::to_string(i + 1) + R"("}])";
    chain_message = R"({"c": )" + chain_message + "}";
  }
  EXPECT_TRUE(typed_data_digest(typed_data(chain_types + "}", "C1", chain_message)).has_value());

  // Big honest values hash: a long string, a large array, a message with many members.
  JsonValue big = with_types(json(R"({"A": [{"name": "s", "type": "string"}, {"name": "n", "type": "uint256[]"}]})"),
                             "A");
  JsonValue items = JsonValue::array();
  for (std::uint64_t i = 0; i < 100000; ++i) items.push(JsonValue::number(i));
  JsonValue body = JsonValue::object();
  body.set("s", JsonValue::string(std::string(1 << 20, 'a')));
  body.set("n", std::move(items));
  // The 100000 null members are not fields of A, so they are ignored in the hash but still add to
  // the size of the message being read.
  for (int i = 0; i < 100000; ++i) body.append("junk" + std::to_string(i), JsonValue::null());
  big.set("message", std::move(body));
  EXPECT_TRUE(typed_data_digest(big).has_value());
}

}  // namespace
}  // namespace core
