/*
 * Tests the summary lines of typed data against exact expected text, and checks them against
 * typed_data_digest wherever equal lines must mean equal digests. The helpers build requests:
 * lines_of runs typed_data_lines with a budget no request here reaches and expects success and a
 * complete list, field_lines drops the domain and type lines, one_field and request wrap one field
 * in a small set of types, and chain nests struct types to reach the depth bound. The cases cover
 * the domain line, arrays and their cut-off, depth, value texts, integer words, escaping and
 * quoting, hashed types with no value shown, refusals, and the budget.
 */
#include "core/eip712_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/eip712.h"
#include "core/test_json.h"

namespace core {
namespace {

using test::json;
using test::typed_data;
using test::kPatience;

using Lines = std::vector<std::string>;

// Far above what any request here makes, so lines_of always sees the whole list; only
// BudgetBoundsTheWork passes smaller budgets.
constexpr LineBudget kPlenty{100000, std::size_t{1} << 24};
// 2^256 - 1 in decimal, the largest 256-bit word: the tests expect it wherever -1, or 64 hex f
// digits, is hashed into a uint word.
const std::string kMax = "115792089237316195423570985008687907853269984665640564039457584007913129639935";

Lines lines_of(const JsonValue& typed) {
  const auto lines = typed_data_lines(typed, kPlenty);
  // On failure the error message is printed and an empty list is returned, so the caller's
  // comparison fails too instead of reading an absent value.
  EXPECT_TRUE(lines.has_value()) << (lines ? "" : lines.error().message);
  if (!lines) return {};
  // Every request given to lines_of must fit kPlenty; an incomplete list would only hold the
  // beginning of the lines.
  EXPECT_TRUE(lines->complete);
  return lines->lines;
}

// The lines after the domain and type lines.
Lines field_lines(const JsonValue& typed) {
  Lines lines = lines_of(typed);
  // Guarded so that the empty list of a failed lines_of is returned as it is, with nothing erased
  // past its end.
  if (lines.size() >= 2) lines.erase(lines.begin(), lines.begin() + 2);
  return lines;
}

// The message {"f": value} of a type with the one field f of type `type` (and the struct type P).
Lines one_field(std::string_view name, std::string_view type, std::string_view value) {
  // The field and the message are built as JSON values rather than as JSON text, so a name holding
  // a quote, a backslash or a line break needs no escaping by the test.
  JsonValue field = JsonValue::object();
  field.set("name", JsonValue::string(std::string(name)));
  field.set("type", JsonValue::string(std::string(type)));
  // A never refers to P, so P is outside the type hash and adds no trailer line unless a caller
  // names P in the field's type, as with "P[]" or "P".
  JsonValue types = json(R"({"P": [{"name": "x", "type": "uint8"}]})");
  types.set("A", JsonValue::array({std::move(field)}));
  JsonValue message = JsonValue::object();
  message.set(std::string(name), json(value));
  // The types and message given here are replaced at once below, so only A, P and the message
  // {name: value} reach the lines.
  JsonValue typed = typed_data("{}", "A", "{}");
  typed.set("types", std::move(types));
  typed.set("message", std::move(message));
  return field_lines(typed);
}

TEST(TypedDataLinesTest, OrderExample) {
  // The domain line lists name before chainId; the Party struct is indented one level under its
  // field; amount, holding 2^256 - 1 in a field named amount, shows as UNLIMITED; and note, absent
  // from the message, shows as (none).
  const JsonValue typed = typed_data(
      R"({"Order": [{"name": "maker", "type": "Party"}, {"name": "amount", "type": "uint256"},
                    {"name": "tags", "type": "string[]"}, {"name": "note", "type": "string"}],
          "Party": [{"name": "name", "type": "string"}, {"name": "wallet", "type": "address"}]})",
      "Order",
      R"({"maker": {"name": "Ann", "wallet": "0x00000000000000000000000000000000000000aa"},
          "amount": "0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "tags": ["a", "b"]})",
      R"({"name": "Shop", "chainId": 7310})");
  EXPECT_EQ(lines_of(typed), (Lines{R"(Domain: name "Shop", chainId 7310)", "Type: Order", "  maker (Party):",
                                    R"(    name (string): "Ann")",
                                    "    wallet (address): 0x00000000000000000000000000000000000000aa",
                                    "  amount (uint256): UNLIMITED (the maximum)", "  tags (string[]): 2 items",
                                    R"(    [0] "a")", R"(    [1] "b")", "  note (string): (none)"}));
}

TEST(TypedDataLinesTest, MailExample) {
  const Lines expected{
      R"(Domain: name "Ether Mail", version "1", chainId 1, verifyingContract 0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC)",
      "Type: Mail",
      "  from (Person):",
      R"(    name (string): "Cow")",
      "    wallet (address): 0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826",
      "  to (Person):",
      R"(    name (string): "Bob")",
      "    wallet (address): 0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB",
      R"(  contents (string): "Hello, Bob!")"};
  const std::string mail_types = R"("Person": [{"name": "name", "type": "string"}, {"name": "wallet", "type": "address"}],
      "Mail": [{"name": "from", "type": "Person"}, {"name": "to", "type": "Person"},
               {"name": "contents", "type": "string"}])";
  const std::string domain_type = R"("EIP712Domain": [{"name": "name", "type": "string"},
      {"name": "version", "type": "string"}, {"name": "chainId", "type": "uint256"},
      {"name": "verifyingContract", "type": "address"}])";
  // The same lines whether EIP712Domain is left out or declared with the four members and their
  // standard types: no bracketed type appears when a member's type is the standard one.
  for (const std::string& types : {"{" + mail_types + "}", "{" + mail_types + "," + domain_type + "}"}) {
    SCOPED_TRACE(types);
    EXPECT_EQ(lines_of(typed_data(types, "Mail",
                                  R"({"from": {"name": "Cow", "wallet": "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"},
                                      "to": {"name": "Bob", "wallet": "0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB"},
                                      "contents": "Hello, Bob!"})",
                                  R"({"name": "Ether Mail", "version": "1", "chainId": 1,
                                      "verifyingContract": "0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"})")),
              expected);
  }
}

TEST(TypedDataLinesTest, DomainLine) {
  struct Case {
    std::string domain, domain_type, line;  // domain_type: the EIP712Domain member of types, if any
  };
  // Without a declared type, known members appear in one order whatever the object's order
  // (chainId before salt, name before version) and unknown ones like other are dropped; a salt of
  // 5 is no bytes text and shows as 0x, and a chainId of -1 shows as kMax. With a declared type,
  // chainId as uint64 gets "(uint64)" while as uint256 it gets nothing, and an int256 chainId of
  // kMax reads as -1.
  const Case cases[] = {
      {"{}", "", "Domain: none"},
      {R"({"other": 1})", "", "Domain: none"},
      // Every hashed member, in the type's order; integers as the word that is hashed.
      {R"({"chainId": "0x1c8e", "salt": "0x00"})", "", "Domain: chainId 7310, salt 0x00"},
      {R"({"salt": 5, "chainId": -1})", "", "Domain: chainId " + kMax + ", salt 0x"},
      {R"({"version": 2, "name": "A"})", "", R"(Domain: name "A", version 2)"},
      {R"({"verifyingContract": null})", "", "Domain: verifyingContract (none)"},
      // Only members the separator hashes are shown.
      {R"({"name": "A", "chainId": 1})", R"([{"name": "name", "type": "string"}])", R"(Domain: name "A")"},
      {R"({"name": "A", "chainId": 1})", "[]", "Domain: none"},
      {R"({"chainId": 1})", R"([{"name": "chainId", "type": "uint256"}])", "Domain: chainId 1"},
      {R"({"name": "A", "chainId": "0x01", "extra": -2})",
       R"([{"name": "chainId", "type": "uint64"}, {"name": "extra", "type": "int8"}, {"name": "name", "type": "string"}])",
       R"(Domain: chainId (uint64) 1, extra (int8) -2, name "A")"},
      {R"({"chainId": ")" + kMax + R"("})", R"([{"name": "chainId", "type": "int256"}])", "Domain: chainId (int256) -1"},
      {R"({})", R"([{"name": "name", "type": "string"}])", "Domain: name (none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain + " " + c.domain_type);
    // An empty domain_type means no EIP712Domain entry, so the shown members come from the domain
    // object; otherwise only the declared members appear, in declared order.
    const std::string types =
        c.domain_type.empty() ? R"({"A": []})" : R"({"A": [], "EIP712Domain": )" + c.domain_type + "}";
    const Lines lines = lines_of(typed_data(types, "A", "{}", c.domain));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.line);
  }
}

TEST(TypedDataLinesTest, Arrays) {
  // Ten addresses ending a0 to a9: the first 8 get a line each and the remaining 2 are counted in
  // one line.
  std::string ten = "[";
  for (int i = 0; i < 10; ++i) ten += std::string(i ? "," : "") + R"("0x00000000000000000000000000000000000000a)" + std::to_string(i) + R"(")";
  ten += "]";
  Lines expected{"  wallets (address[]): 10 items"};
  for (int i = 0; i < 8; ++i) {
    expected.push_back("    [" + std::to_string(i) + "] 0x00000000000000000000000000000000000000a" + std::to_string(i));
  }
  expected.push_back("    and 2 more");
  EXPECT_EQ(one_field("wallets", "address[]", ten), expected);
  EXPECT_EQ(one_field("wallets", "address[]", "[]"), Lines{"  wallets (address[]): 0 items"});
  // A string where an array is declared shows as 0 items, not as its text.
  EXPECT_EQ(one_field("wallets", "address[2]", R"("0x01")"), Lines{"  wallets (address[2]): 0 items"});
  // The item 5 in a struct array is listed like a struct with every field missing.
  EXPECT_EQ(one_field("people", "P[]", R"([{"x": 1}, 5])"),
            (Lines{"  people (P[]): 2 items", "    [0]:", "      x (uint8): 1", "    [1]:", "      x (uint8): (none)"}));
}

// An item that is itself an array is listed as one, level by level, under the same rules: otherwise its
// values would be shown as they were written, or struct items not at all, while the digest hashes them.
TEST(TypedDataLinesTest, ArraysOfArraysAreListedLevelByLevel) {
  // The 7 where an inner array is due shows as 0 items, and the text -1 in uint8 shows as the full
  // word kMax, not a value fitted to 8 bits.
  EXPECT_EQ(one_field("grid", "uint8[][]", R"([[1, "-1"], [], 7])"),
            (Lines{"  grid (uint8[][]): 3 items", "    [0]: 2 items", "      [0] 1", "      [1] " + kMax,
                   "    [1]: 0 items", "    [2]: 0 items"}));
  EXPECT_EQ(one_field("people", "P[2][]", R"([[{"x": 1}], [{"x": 2}, {"x": 3}]])"),
            (Lines{"  people (P[2][]): 2 items", "    [0]: 1 items", "      [0]:", "        x (uint8): 1",
                   "    [1]: 2 items", "      [0]:", "        x (uint8): 2", "      [1]:", "        x (uint8): 3"}));
  std::string nine = "[";
  for (int i = 0; i < 9; ++i) nine += std::string(i ? "," : "") + "[" + std::to_string(i) + "]";
  nine += "]";
  const Lines cube = one_field("c", "uint8[][][]", "[" + nine + "]");
  // One outer item holding 9 inner arrays of one number each: the header line, the [0] line, 8
  // shown inner arrays at 2 lines each, and one "and 1 more" line, 1 + 1 + 16 + 1 = 19.
  ASSERT_EQ(cube.size(), 19u);
  EXPECT_EQ(cube[1], "    [0]: 9 items");
  EXPECT_EQ(cube[2], "      [0]: 1 items");
  EXPECT_EQ(cube[3], "        [0] 0");
  EXPECT_EQ(cube[18], "      and 1 more");
}

// A chain of struct types L1 ... Ln, each holding the next in field c; Ln holds field f of type `type`.
JsonValue chain(int n, std::string_view type, std::string_view value) {
  // P is declared first but enters the type hash only when `type` names it.
  std::string types = R"({"P": [{"name": "x", "type": "uint8"}])";
  std::string message(value);
  message = R"({"f": )" + message + "}";
  // Built from Ln outward: each pass adds Li and wraps the message in one more {"c": ...}, so L1
  // ends as the outermost struct and the primary type.
  for (int i = n; i >= 1; --i) {
    const std::string field = i == n ? R"({"name": "f", "type": ")" + std::string(type) + R"("})"
                                     : R"({"name": "c", "type": "L)" + std::to_string(i + 1) + R"("})";
    types += R"(, "L)" + std::to_string(i) + R"(": [)" + field + "]";
    // The level n message {"f": value} is already set, so only the levels above it add a wrapper.
    if (i < n) message = R"({"c": )" + message + "}";
  }
  return typed_data(types + "}", "L1", message);
}

TEST(TypedDataLinesTest, FieldsAreListedDownToDepthEight) {
  // A field at depth d is indented 2*d spaces: depth 8 is 16 spaces, and 18 and 20 are the levels
  // below it where the bound applies.
  const std::string pad16(16, ' '), pad18(18, ' '), pad20(20, ' ');
  // P, whose fields no line lists, is named with its fields after the message.
  const std::string hidden_p = "Type P, no value shown: x (uint8)";
  Lines lines = field_lines(chain(8, "P", R"({"x": 1})"));
  // Seven c lines at depths 1 to 7, the f line at depth 8, one cut-off line where P's fields at
  // depth 9 would be, and the trailer for P, whose fields are never listed: 10 lines.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.back(), hidden_p);
  lines.pop_back();
  EXPECT_EQ(lines[7], pad16 + "f (P):");
  EXPECT_EQ(lines[8], pad18 + "(deeper fields not shown)");

  lines = field_lines(chain(8, "P[]", R"([{"x": 1}, {"x": 2}])"));
  // Seven c lines, the f line, two lines for each of the two items ([i]: and the cut-off), and the
  // P trailer: 7 + 1 + 4 + 1 = 13.
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines.back(), hidden_p);
  lines.pop_back();
  EXPECT_EQ(Lines(lines.begin() + 7, lines.end()),
            (Lines{pad16 + "f (P[]): 2 items", pad18 + "[0]:", pad20 + "(deeper fields not shown)", pad18 + "[1]:",
                   pad20 + "(deeper fields not shown)"}));

  // One level shallower, f sits at depth 7 and its item at depth 8, yet the item's fields are
  // still cut: an array item counts as a level of its own.
  lines = field_lines(chain(7, "P[]", R"([{"x": 1}])"));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.back(), hidden_p);
  lines.pop_back();
  EXPECT_EQ(Lines(lines.begin() + 6, lines.end()),
            (Lines{std::string(14, ' ') + "f (P[]): 1 items", pad16 + "[0]:", pad18 + "(deeper fields not shown)"}));

  // An array of arrays nests one level per bracket pair, with the same bound as an array of structs.
  lines = field_lines(chain(8, "uint8[][]", "[[1], [2]]"));
  // No struct type is hashed here, so there is no trailer: 7 + 1 + 2 * 2 = 12.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(Lines(lines.begin() + 7, lines.end()),
            (Lines{pad16 + "f (uint8[][]): 2 items", pad18 + "[0]:", pad20 + "(deeper fields not shown)",
                   pad18 + "[1]:", pad20 + "(deeper fields not shown)"}));
  lines = field_lines(chain(7, "uint8[][]", "[[1]]"));
  // At depth 7 the inner array sits at depth 8 and still lists its number: 6 + 1 + 2 = 9.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(Lines(lines.begin() + 6, lines.end()),
            (Lines{std::string(14, ' ') + "f (uint8[][]): 1 items", pad16 + "[0]: 1 items", pad18 + "[0] 1"}));
}

TEST(TypedDataLinesTest, ValueTexts) {
  // 80 bytes is the longest string shown whole; 81 bytes is cut to its first 40.
  const std::string s80(80, 's');
  const std::string s81(81, 's');
  // A 2-byte character on bytes 40 and 41: the cut goes before it.
  const std::string accented = std::string(39, 'a') + "\u00e9" + std::string(50, 'b');
  struct Case {
    std::string value, text;
  };
  // The count after the cut is of characters, not bytes: accented is 91 bytes but 90 characters.
  // An object shows as compact text with key a before key b, and the backslash of a JSON escape is
  // itself escaped, so x\"y becomes x\\"y.
  const Case cases[] = {
      {"null", "(none)"},
      {R"("")", R"("")"},
      {"\"" + s80 + "\"", "\"" + s80 + "\""},
      {"\"" + s81 + "\"", "\"" + std::string(40, 's') + "\"\u2026 (81 characters)"},
      {"\"" + accented + "\"", "\"" + std::string(39, 'a') + "\"\u2026 (90 characters)"},
      {R"({"b": 1, "a": [true, null]})", R"({"a":[true,null],"b":1})"},
      {"1.5", "1.5"},
      {"false", "false"},
      {"-7", "-7"},
      {R"(["x\"y"])", R"(["x\\"y"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(value_text(json(c.value)), c.text);
  }
}

// What is shown must be what is signed: an integer is hashed as a 256-bit word, so the word is shown, read
// as signed for "int" types, and 2^256 - 1 in a "uint" allowance is named UNLIMITED however it is written.
TEST(TypedDataLinesTest, IntegerFieldsShowTheEncodedWord) {
  // 64 hex f digits, the same word as kMax written in hex.
  const std::string ff = "0x" + std::string(64, 'f');
  // kMax with its last digit 5 lowered to 4, that is 2^256 - 2, the word of -2.
  const std::string max_minus_one = kMax.substr(0, kMax.size() - 1) + "4";
  // A word that an int type shows as its own negative, which the int cases below use to check the
  // signed reading at its edge.
  const std::string half = "57896044618658097711785492504343953926634992332820282019728792003956564819968";
  struct Case {
    std::string name, type, value, text;
  };
  // In this table UNLIMITED appears only for uint fields named value or amount that hold 2^256 -
  // 1, however written: hex, decimal, padded, upper-case 0X, or -1, which uint128 also hashes as
  // the full word. Value, amount2 and x with the same word show kMax. A uint8 given -2 shows 2^256
  // - 2 and -2^63 shows 2^256 - 2^63, with no narrowing to the declared width. Texts are trimmed
  // and lose leading zeros, -0 is 0, and -abc is no number and shows quoted.
  const Case cases[] = {
      {"value", "uint256", "\"" + ff + "\"", "UNLIMITED (the maximum)"},
      {"value", "uint256", "\"" + kMax + "\"", "UNLIMITED (the maximum)"},
      {"value", "uint256", "\" " + ff + " \"", "UNLIMITED (the maximum)"},
      {"value", "uint256", "\"0X" + std::string(64, 'F') + "\"", "UNLIMITED (the maximum)"},
      {"amount", "uint256", "-1", "UNLIMITED (the maximum)"},
      {"amount", "uint128", R"("-1")", "UNLIMITED (the maximum)"},
      {"value", "uint256", "\"" + max_minus_one + "\"", max_minus_one},
      {"Value", "uint256", "\"" + ff + "\"", kMax},
      {"amount2", "uint256", "\"" + ff + "\"", kMax},
      {"value", "int256", "\"" + ff + "\"", "-1"},
      {"value", "int256", "-1", "-1"},
      {"x", "int256", "\"" + kMax + "\"", "-1"},
      {"x", "int8", "\"-" + half + "\"", "-" + half},
      {"x", "int", "\"" + half + "\"", "-" + half},
      {"x", "int256", R"("0x7f")", "127"},
      {"x", "uint256", R"("-1")", kMax},
      {"x", "uint256", "-1", kMax},
      {"x", "uint8", "-2", max_minus_one},
      {"x", "uint256", "-9223372036854775808",
       "115792089237316195423570985008687907853269984665640564039448360635876274864128"},
      {"x", "int256", R"("-1")", "-1"},
      {"x", "uint256", R"("-0")", "0"},
      {"x", "uint256", "-0", "0"},
      {"x", "int256", "-0", "0"},
      {"x", "uint256", R"("-abc")", R"("-abc")"},
      {"x", "uint256", R"("0x10")", "16"},
      {"x", "uint256", R"(" 007 ")", "7"},
      {"x", "uint256", "5", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.type + " " + c.value);
    // Each case makes exactly one field line, indented two spaces.
    EXPECT_EQ(one_field(c.name, c.type, c.value), Lines{"  " + c.name + " (" + c.type + "): " + c.text});
  }
  // Array items: the encoded word too, but UNLIMITED only names a plain field.
  EXPECT_EQ(one_field("amount", "uint256[]", R"(["-1", 5, "-2"])"),
            (Lines{"  amount (uint256[]): 3 items", "    [0] " + kMax, "    [1] 5", "    [2] " + max_minus_one}));
  // In int256, -1 and kMax are the same word, so both items show -1.
  EXPECT_EQ(one_field("x", "int256[]", R"(["-1", ")" + kMax + R"("])"),
            (Lines{"  x (int256[]): 2 items", "    [0] -1", "    [1] -1"}));
}

// Names and values go through the one escape rule as they are set into a line: a line holds no line
// break, control, invisible or direction character of its own, and the 80-byte rule and the cut still
// see the text as written.
TEST(TypedDataLinesTest, NamesAndValuesAreEscaped) {
  // The name holding a line break is quoted and escaped; each control, next-line and separator
  // character in the value shows as its escape, so the line stays a single line.
  EXPECT_EQ(one_field("a\nb", "string", R"("x\ty\u0085z\u2028\u0001\u007f\r\u2029")"),
            Lines{R"(  "a\nb" (string): "x\ty\u0085z\u2028\u0001\u007f\r\u2029")"});
  // value_text first writes compact JSON, which turns the line break into backslash n; escaping
  // then doubles that backslash and writes U+2028 as its escape.
  EXPECT_EQ(one_field("j", "string", R"({"k": "\u2028\n"})"), Lines{R"(  j (string): {"k":"\u2028\\n"})"});
  // 79 letters and a line break are 80 bytes as written, so the string is not cut even though its
  // shown form is longer.
  EXPECT_EQ(one_field("s", "string", "\"" + std::string(79, 'a') + "\\n\""),
            Lines{"  s (string): \"" + std::string(79, 'a') + "\\n\""});
  const Lines lines = lines_of(typed_data(R"({"A\u0000B": []})", std::string("A\0B", 3), "{}", R"({"name": "x\u009fy"})"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"(Domain: name "x\u009fy")");
  EXPECT_EQ(lines[1], R"(Type: "A\u0000B")");
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"0xabc\u202efed", R"("0xabc\u202efed")"},
      {"a\u200bb\u200fc\u061c\u00ad\ufe0f", R"("a\u200bb\u200fc\u061c\u00ad\ufe0f")"},
      {"\u034f\u115f\u17b4\u180b\u2065\u3164\uffa0\U0001D173\U000E0001",
       R"("\u034f\u115f\u17b4\u180b\u2065\u3164\uffa0\U0001d173\U000e0001")"},
      {"a\\nb", R"("a\\nb")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"Bob ", R"("Bob ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    JsonValue value = JsonValue::string(c.text);
    // to_json writes c.text as a JSON string, so the value that reaches the lines is exactly
    // c.text.
    EXPECT_EQ(one_field("s", "string", to_json(value)), Lines{"  s (string): " + c.shown});
  }
}

// Plain identifiers stay as they are; any other name or type text is quoted, so it cannot imitate an
// indent, a type or a value.
TEST(TypedDataLinesTest, NamesThatAreNotIdentifiersAreQuoted) {
  // Unquoted, the name "  b" would read as a field b nested under s; quoted, it stays one level
  // deep.
  EXPECT_EQ(field_lines(typed_data(R"({"T": [{"name": "s", "type": "S"}, {"name": "  b", "type": "string"}],
                                       "S": [{"name": "a", "type": "string"}]})",
                                   "T", R"({"s": {"a": "x"}, "  b": "y"})")),
            (Lines{"  s (S):", R"(    a (string): "x")", R"(  "  b" (string): "y")"}));
  struct Case {
    std::string name, type, line;
  };
  // _to$1 and digits inside brackets count as plain and stay unquoted; a name starting with a
  // digit, a name holding spaces or separators, and a type holding a space or an invisible
  // character are quoted.
  const Case cases[] = {
      {"_to$1", "Person[2][]", "  _to$1 (Person[2][]): 0 items"},
      {"a (string): b", "string", R"(  "a (string): b" (string): "c")"},
      {"1st", "uint8", R"(  "1st" (uint8): 1)"},
      {"x", "uint256\u00ad", R"(  x ("uint256\u00ad"): 1)"},
      {"x", "my uint8[2]", R"(  x ("my uint8[2]"): 0 items)"},
      {"x", "uint8[02][]", "  x (uint8[02][]): 0 items"},
      {"x\u202e", "uint8", R"(  "x\u202e" (uint8): 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A value the type accepts: "c" for string, an empty array for any type with brackets, and 1
    // otherwise.
    const std::string value = c.type == "string" ? R"("c")" : c.type.find('[') != std::string::npos ? "[]" : "1";
    EXPECT_EQ(one_field(c.name, c.type, value), Lines{c.line});
  }
}

// A struct type that the type hash includes and whose fields no value lists is named with its fields,
// in the order of the names.
TEST(TypedDataLinesTest, HashedTypesWithoutAValueAreListed) {
  // Pay is reached only through the empty to array, and Q only through Pay, so both get trailer
  // lines, Pay before Q and Q with no fields; P and Unused are outside the type hash and get none.
  EXPECT_EQ(field_lines(typed_data(R"({"T": [{"name": "to", "type": "Pay[]"}, {"name": "memo", "type": "string"}],
                                       "Pay": [{"name": "spender", "type": "address"}, {"name": "q", "type": "Q"}],
                                       "Q": [], "P": [{"name": "x", "type": "uint8"}], "Unused": []})",
                                   "T", R"({"to": [], "memo": "hi"})")),
            (Lines{"  to (Pay[]): 0 items", R"(  memo (string): "hi")",
                   "Type Pay, no value shown: spender (address), q (Q)", "Type Q, no value shown: no fields"}));
  // Listed once a value shows its fields, wherever.
  EXPECT_EQ(field_lines(typed_data(R"({"T": [{"name": "to", "type": "Pay[]"}, {"name": "one", "type": "Pay"}],
                                       "Pay": [{"name": "amount", "type": "uint256"}]})",
                                   "T", R"({"to": [], "one": {"amount": 1}})")),
            (Lines{"  to (Pay[]): 0 items", "  one (Pay):", "    amount (uint256): 1"}));
}

// A type text that is not a name followed by bracket pairs is refused: "P[]x" would hash its items as
// the struct type Px while the type hash and the lines follow P, so a struct type reached only through
// Px, behind an empty array, would be hashed and never listed. The pair of requests below differ only in
// the field name of Q and showed the same lines; the same with "[]Px", and with Q one struct deeper.
TEST(TypedDataLinesTest, TypeTextsThatAreNotTypesAreRefused) {
  // T's one field to has the given type text, Px holds q of type Q[] (through R when deeper), and
  // Q's single uint256 field name is the only difference within a pair.
  const auto request = [](std::string_view type, std::string_view q_field, bool deeper) {
    const std::string px = deeper ? R"("Px": [{"name": "r", "type": "R"}], "R": [{"name": "q", "type": "Q[]"}])"
                                  : R"("Px": [{"name": "q", "type": "Q[]"}])";
    const std::string item = deeper ? R"({"r": {"q": []}})" : R"({"q": []})";
    return typed_data(R"({"T": [{"name": "to", "type": ")" + std::string(type) + R"("}], )" + px +
                          R"(, "Q": [{"name": ")" + std::string(q_field) + R"(", "type": "uint256"}]})",
                      "T", R"({"to": [)" + item + "]}", R"({"name": "Shop", "chainId": 7310})");
  };
  // Eight requests, every pairing of depth, bad type text and Q field name; each must fail with
  // the same error from the lines and from the digest.
  for (const bool deeper : {false, true}) {
    for (const std::string type : {"P[]x", "[]Px"}) {
      SCOPED_TRACE(type + (deeper ? ", Q one struct deeper" : ""));
      for (const std::string q_field : {"a", "b"}) {
        const JsonValue typed = request(type, q_field, deeper);
        const auto lines = typed_data_lines(typed, kPlenty);
        ASSERT_FALSE(lines.has_value());
        EXPECT_EQ(lines.error().kind, ErrorKind::Input);
        EXPECT_EQ(lines.error().message, "bad type " + type);
        const auto digest = typed_data_digest(typed);
        ASSERT_FALSE(digest.has_value());
        EXPECT_EQ(digest.error().message, "bad type " + type);
      }
    }
  }
  // Written as a type, the same request lists Q, and the two field names give two sets of lines.
  const JsonValue a = request("Px[]", "a", false), b = request("Px[]", "b", false);
  // Px[] lists Q in the trailer because the only Q[] is empty, so the field name a reaches the
  // lines and the two requests differ.
  EXPECT_EQ(field_lines(a), (Lines{"  to (Px[]): 1 items", "    [0]:", "      q (Q[]): 0 items",
                                   "Type Q, no value shown: a (uint256)"}));
  EXPECT_NE(lines_of(a), lines_of(b));
  EXPECT_NE(*typed_data_digest(a), *typed_data_digest(b));
}

TEST(TypedDataLinesTest, MissingAndMistypedMembersAreShownNotRefused) {
  // A struct given 5 shows its field as missing, a bool given the text true shows that text
  // quoted, and the unknown type Foo shows its value as compact JSON.
  EXPECT_EQ(one_field("p", "P", "5"), (Lines{"  p (P):", "    x (uint8): (none)"}));
  EXPECT_EQ(one_field("b", "bool", R"("true")"), Lines{R"(  b (bool): "true")"});
  EXPECT_EQ(one_field("p", "P", R"({"x": "not a number"})"), (Lines{"  p (P):", R"(    x (uint8): "not a number")"}));
  EXPECT_EQ(one_field("f", "Foo", "[1]"), Lines{"  f (Foo): [1]"});
}

// One request of the table below: primary type M with the one field f of type `type`, its message
// {"f": value}, and the domain given. Person holds an address and an amount.
JsonValue request(std::string_view type, std::string_view value, std::string_view domain = "{}") {
  // Person enters the type hash only when `type` names it; with other field types it adds no line.
  return typed_data(R"({"Person": [{"name": "wallet", "type": "address"}, {"name": "amount", "type": "uint256"}],
                        "M": [{"name": "f", "type": ")" + std::string(type) + R"("}]})",
                    "M", R"({"f": )" + std::string(value) + "}", domain);
}

// Two requests whose lines are equal sign the same digest, unless a line shows a cut-off.
TEST(TypedDataLinesTest, EqualLinesSignEqualDigests) {
  // ann and bob differ in both wallet and amount.
  const std::string ann = R"({"wallet": "0x00000000000000000000000000000000000000aa", "amount": 1})";
  const std::string bob = R"({"wallet": "0x00000000000000000000000000000000000000bb", "amount": 1000000})";
  const std::string salt_a = R"({"salt": "0x)" + std::string(64, 'a') + R"("})";
  const std::string salt_b = R"({"salt": "0x)" + std::string(64, 'b') + R"("})";
  const std::string eight = R"("0x00000000000000000000000000000000000000aa", )";
  // Nine addresses in each list, equal except the ninth, which the 8-item bound hides.
  std::string nine_a = "[", nine_b = "[";
  for (int i = 0; i < 8; ++i) nine_a += eight, nine_b += eight;
  nine_a += R"("0x00000000000000000000000000000000000000aa"])";
  nine_b += R"("0x00000000000000000000000000000000000000bb"])";
  struct Case {
    std::string why;
    JsonValue a, b;
    bool equal;  // lines and digests alike
  };
  // Pairs marked true show that the lines follow the hashed value rather than the written text, as
  // with bytes given a non-string, which hash no bytes like 0x; pairs marked false show that each
  // difference in the hashed data, including names that imitate separators or indents and struct
  // types with no value shown, reaches the lines.
  const Case cases[] = {
      {"struct items inside arrays of arrays", request("Person[][]", "[[" + ann + "]]"),
       request("Person[][]", "[[" + bob + "]]"), false},
      {"integers nested in arrays, as numbers and as text", request("uint256[][]", "[[-1]]"),
       request("uint256[][]", R"([["-1"]])"), true},
      {"a negative uint nested in arrays is the maximum", request("uint256[][]", "[[-1]]"),
       request("uint256[][]", "[[\"" + kMax + "\"]]"), true},
      {"a negative and a large number in arrays", request("uint256[][]", "[[-1]]"), request("uint256[][]", "[[1]]"),
       false},
      {"int256 given the text of 2^256 - 1 is -1", request("int256", "\"" + kMax + "\""), request("int256", "-1"),
       true},
      {"int256 given 2^256 - 1 and 1", request("int256", "\"" + kMax + "\""), request("int256", "1"), false},
      {"a domain chainId of -1 is hashed as 2^256 - 1", request("bool", "true", R"({"chainId": -1})"),
       request("bool", "true", R"({"chainId": ")" + kMax + R"("})"), true},
      {"chainId -1 and chainId 1", request("bool", "true", R"({"chainId": -1})"),
       request("bool", "true", R"({"chainId": 1})"), false},
      {"bytes given a number hash no bytes", request("bytes", "5"), request("bytes", R"("0x")"), true},
      {"bytes given an object and true", request("bytes", R"({"x": 1})"), request("bytes", "true"), true},
      {"bytes given a number and its byte", request("bytes", "5"), request("bytes", R"("0x05")"), false},
      {"bytes0 given a number and nothing", request("bytes0", "[1]"), request("bytes0", R"("0x")"), true},
      {"two salts", request("bool", "true", salt_a), request("bool", "true", salt_b), false},
      {"a line break and a backslash before n", request("string", R"("a\nb")"), request("string", R"("a\\nb")"),
       false},
      // Names and values that imitate the line's separators.
      {"a domain name holding a chainId", typed_data(R"({"M": []})", "M", "{}", R"({"name": "Shop, chainId 7310"})"),
       typed_data(R"({"M": []})", "M", "{}", R"({"name": "Shop", "chainId": 7310})"), false},
      {"a domain name holding a version", typed_data(R"({"M": []})", "M", "{}", R"({"name": "A, version 2"})"),
       typed_data(R"({"M": []})", "M", "{}", R"({"name": "A", "version": "2"})"), false},
      {"a field name holding a type and a value",
       typed_data(R"({"M": [{"name": "a (string): b", "type": "string"}]})", "M", R"({"a (string): b": "c"})"),
       typed_data(R"({"M": [{"name": "a", "type": "string"}]})", "M", R"({"a": "b (string): c"})"), false},
      {"a field name with leading spaces imitating nesting",
       typed_data(R"({"T": [{"name": "s", "type": "S"}, {"name": "  b", "type": "string"}],
                      "S": [{"name": "a", "type": "string"}]})",
                  "T", R"({"s": {"a": "x"}, "  b": "y"})"),
       typed_data(R"({"T": [{"name": "s", "type": "S"}], "S": [{"name": "a", "type": "string"}, {"name": "b", "type": "string"}]})",
                  "T", R"({"s": {"a": "x", "b": "y"}})"),
       false},
      {"a field name with leading spaces imitating an array item's field",
       typed_data(R"({"T": [{"name": "s", "type": "S[]"}, {"name": "    b", "type": "string"}],
                      "S": [{"name": "a", "type": "string"}]})",
                  "T", R"({"s": [{"a": "x"}], "    b": "y"})"),
       typed_data(R"({"T": [{"name": "s", "type": "S[]"}], "S": [{"name": "a", "type": "string"}, {"name": "b", "type": "string"}]})",
                  "T", R"({"s": [{"a": "x", "b": "y"}]})"),
       false},
      {"an invisible character in a type text", request("uint256", "1"), request("uint256\u00ad", "1"), false},
      {"an invisible character in a value", request("string", R"("ab")"), request("string", R"("a\u061cb")"), false},
      {"a trailing space", request("string", R"("Bob")"), request("string", R"("Bob ")"), false},
      {"a domain member of another type than the standard one",
       typed_data(R"({"M": [], "EIP712Domain": [{"name": "chainId", "type": "uint64"}]})", "M", "{}",
                  R"({"chainId": 7310})"),
       typed_data(R"({"M": []})", "M", "{}", R"({"chainId": 7310})"), false},
      // Struct types that the type hash includes but no value shows.
      {"an empty array of a struct type",
       typed_data(R"({"T": [{"name": "to", "type": "Pay[]"}, {"name": "memo", "type": "string"}],
                      "Pay": [{"name": "amount", "type": "uint256"}]})",
                  "T", R"({"to": [], "memo": "hi"})"),
       typed_data(R"({"T": [{"name": "to", "type": "Pay[]"}, {"name": "memo", "type": "string"}],
                      "Pay": [{"name": "spender", "type": "address"}, {"name": "amount", "type": "uint256"}]})",
                  "T", R"({"to": [], "memo": "hi"})"),
       false},
      {"an empty array inside an array of a struct type",
       typed_data(R"({"T": [{"name": "to", "type": "Pay[][]"}], "Pay": [{"name": "amount", "type": "uint256"}]})",
                  "T", R"({"to": [[]]})"),
       typed_data(R"({"T": [{"name": "to", "type": "Pay[][]"}], "Pay": [{"name": "amount", "type": "uint128"}]})",
                  "T", R"({"to": [[]]})"),
       false},
      {"a struct type reached only through a type with no value shown",
       typed_data(R"({"T": [{"name": "to", "type": "Pay[]"}], "Pay": [{"name": "q", "type": "Q"}],
                      "Q": [{"name": "x", "type": "uint256"}]})",
                  "T", R"({"to": []})"),
       typed_data(R"({"T": [{"name": "to", "type": "Pay[]"}], "Pay": [{"name": "q", "type": "Q"}],
                      "Q": [{"name": "y", "type": "uint256"}]})",
                  "T", R"({"to": []})"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Lines a = lines_of(c.a), b = lines_of(c.b);
    const auto digest_a = typed_data_digest(c.a), digest_b = typed_data_digest(c.b);
    ASSERT_TRUE(digest_a.has_value()) << digest_a.error().message;
    ASSERT_TRUE(digest_b.has_value()) << digest_b.error().message;
    EXPECT_EQ(a == b, c.equal);
    EXPECT_EQ(*digest_a == *digest_b, c.equal);
    // The rule itself: equal lines with different digests fail, whatever equal says.
    EXPECT_TRUE(a != b || *digest_a == *digest_b) << "equal lines, different digests";
  }
  // The exception: equal lines that show a cut-off may stand for different digests.
  const JsonValue cut_a = request("address[]", nine_a), cut_b = request("address[]", nine_b);
  // Both lists end with the count line that hides the ninth address, the one thing that differs.
  EXPECT_EQ(lines_of(cut_a), lines_of(cut_b));
  EXPECT_EQ(lines_of(cut_a).back(), "    and 1 more");
  EXPECT_NE(*typed_data_digest(cut_a), *typed_data_digest(cut_b));
}

TEST(TypedDataLinesTest, ADomainMemberThatNoLineCanShowIsRefused) {
  for (const std::string type : {"Person", "uint8[]"}) {
    SCOPED_TRACE(type);
    // The domain value x is an empty array; the declared EIP712Domain then gives x a struct or
    // array type, and either is refused with the member named.
    JsonValue typed = request("bool", "true", R"({"x": []})");
    typed.find("types")->set("EIP712Domain", json(R"([{"name": "x", "type": ")" + type + R"("}])"));
    const auto lines = typed_data_lines(typed, kPlenty);
    ASSERT_FALSE(lines.has_value());
    EXPECT_EQ(lines.error().kind, ErrorKind::Input);
    EXPECT_EQ(lines.error().message, "the domain field x of type " + type + " cannot be shown");
  }
}

TEST(TypedDataLinesTest, CheckFailuresPassThrough) {
  // Types with no primaryType fail in check_typed_data, and that message comes back unchanged.
  const auto lines = typed_data_lines(json(R"({"types": {}})"), kPlenty);
  ASSERT_FALSE(lines.has_value());
  EXPECT_EQ(lines.error().message, "typed data has no primaryType");
}

// Sixteen struct fields at every level and no message: every field is listed at every level, 16^8 lines.
JsonValue exponential() {
  // L9 ends the chain with one uint8 field; each of L8 down to L1 has 16 fields f0 to f15 of the
  // next level, so the type hash stays small while the lines multiply by 16 per level.
  std::string types = R"({"L9": [{"name": "x", "type": "uint8"}])";
  for (int level = 8; level >= 1; --level) {
    const std::string next = "L" + std::to_string(level + 1);
    types += R"(, "L)" + std::to_string(level) + R"(": [)";
    for (int k = 0; k < 16; ++k) {
      types += std::string(k ? ", " : "") + R"({"name": "f)" + std::to_string(k) + R"(", "type": ")" + next + R"("})";
    }
    types += "]";
  }
  // The empty message leaves every field missing, and a missing struct still lists all its fields.
  return typed_data(types + "}", "L1", "{}");
}

TEST(TypedDataLinesTest, BudgetBoundsTheWork) {
  // Times the budgeted calls below together against kPatience: with a budget they stop early
  // however large the full list would be.
  const test::CpuStopwatch watch;
  // With a megabyte of bytes allowed, the line count runs out first, and the list holds exactly
  // the 1000 lines made before it did.
  const auto cut = typed_data_lines(exponential(), LineBudget{1000, std::size_t{1} << 20});
  ASSERT_TRUE(cut.has_value());
  EXPECT_FALSE(cut->complete);
  EXPECT_EQ(cut->lines.size(), 1000u);

  // A comparing caller gets the full lines when they match what it was shown, and a cut list otherwise.
  const Lines shown = lines_of(chain(3, "P", R"({"x": 1})"));
  // The budget derived from shown admits exactly these lines, so the same request makes them in
  // full.
  const auto same = typed_data_lines(chain(3, "P", R"({"x": 1})"), line_budget_to_compare(shown));
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->complete);
  EXPECT_EQ(same->lines, shown);
  // Against the exponential request the same budget stops early; at most one line beyond the
  // length of shown is enough to tell the lists apart.
  const auto longer = typed_data_lines(exponential(), line_budget_to_compare(shown));
  ASSERT_TRUE(longer.has_value());
  EXPECT_FALSE(longer->complete);
  EXPECT_LE(longer->lines.size(), shown.size() + 1);
  EXPECT_LT(watch.elapsed(), kPatience);

  // Few lines, many bytes: a long compact JSON value.
  std::string long_array = "[1";
  // 501 ones make a compact JSON text of over a thousand bytes on one line.
  for (int i = 0; i < 500; ++i) long_array += ",1";
  long_array += "]";
  const Lines one = lines_of(chain(1, "string", long_array));
  // The byte budget leaves 100 bytes after the domain and type lines, fewer than the f line needs,
  // so the f line is left out whole rather than cut and the list is the first two lines.
  const auto bytes_cut = typed_data_lines(chain(1, "string", long_array),
                                          LineBudget{100, one[0].size() + one[1].size() + 100});
  ASSERT_TRUE(bytes_cut.has_value());
  EXPECT_FALSE(bytes_cut->complete);
  EXPECT_EQ(bytes_cut->lines, Lines(one.begin(), one.begin() + 2));
}

}  // namespace
}  // namespace core
