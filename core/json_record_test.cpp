/*
 * Checks the found-value texts, the integer and text readers, and read_record on a four-field
 * Sample record that has each kind of presence. Each record case is read twice: from parse_json,
 * whose values carry no position and keep only the last of a duplicated name, and from
 * parse_json_document, which keeps text order, duplicates and line and column positions. The two
 * expected messages differ only where those rules differ.
 */
#include "core/json_record.h"

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace core {
namespace {

// A parse failure is recorded as a test failure and a default JsonValue is returned, so the loop
// carries on with the remaining cases.
JsonValue parsed(std::string_view text) {
  auto value = parse_json(text);
  if (!value) ADD_FAILURE() << text << ": " << error_text(value.error());
  return value ? std::move(*value) : JsonValue{};
}

// Folds a result into one string, "ok " and the value or else the error text, so each case
// compares a single expectation.
template <typename T>
std::string outcome(const Result<T>& result) {
  if (!result) return error_text(result.error());
  if constexpr (std::is_same_v<T, std::string>) {
    return "ok " + *result;
  } else {
    // std::to_string promotes a uint8_t to int, so digits are printed and not a character.
    return "ok " + std::to_string(*result);
  }
}

// Covers every JSON kind; a number text above 64 bits parses as a float and is shown by
// float_text, so 18446744073709551616 shows as the shortest double digits "18446744073709552",
// three zeros and ".0".
TEST(DescribeJsonTest, NamesWhatWasFound) {
  struct Case {
    std::string_view text;
    std::string_view description;
  };
  const Case cases[] = {
      {"null", "unit value"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"16", "integer `16`"},
      {"-5", "integer `-5`"},
      {"-0", "integer `-0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"1e20", "floating point `100000000000000000000.0`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {"123.456", "floating point `123.456`"},
      {R"("abc")", R"(string "abc")"},
      {R"("a\"b\\c\n\u0001é")", R"(string "a\"b\\c\n\u0001é")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_json(parsed(c.text)), c.description) << c.text;
}

// 5e-324 has digits "5" and exponent -324, so point is -323 and 323 zeros stand between "0." and
// the 5; 1e300 gives "1", 300 zeros and ".0".
TEST(DescribeJsonTest, FloatTextHasNoExponent) {
  EXPECT_EQ(float_text(1e300), "1" + std::string(300, '0') + ".0");
  EXPECT_EQ(float_text(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(float_text(0.1), "0.1");
  EXPECT_EQ(float_text(-2.5), "-2.5");
  EXPECT_EQ(float_text(0.0), "0.0");
  EXPECT_EQ(float_text(HUGE_VAL), "inf");
  EXPECT_EQ(float_text(-HUGE_VAL), "-inf");
  EXPECT_EQ(float_text(std::nan("")), "NaN");
}

TEST(ReadIntegerTest, RangesAndMessages) {
  struct Case {
    std::string_view text;
    std::string u64, u32, u8;
  };
  static const std::string oversized = "-1" + std::string(400, '0');  // beyond even a double
  // Each row gives the text and the outcomes for u64, u32 and u8; the oversized negative parses as
  // an infinite float, so it is an invalid type and not an invalid value.
  const Case cases[] = {
      {"0", "ok 0", "ok 0", "ok 0"},
      {"-0", "ok 0", "ok 0", "ok 0"},
      {oversized, "invalid type: floating point `-inf`, expected u64",
       "invalid type: floating point `-inf`, expected u32", "invalid type: floating point `-inf`, expected u8"},
      {"255", "ok 255", "ok 255", "ok 255"},
      {"256", "ok 256", "ok 256", "invalid value: integer `256`, expected u8"},
      {"4294967296", "ok 4294967296", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u8"},
      {"18446744073709551615", "ok 18446744073709551615",
       "invalid value: integer `18446744073709551615`, expected u32",
       "invalid value: integer `18446744073709551615`, expected u8"},
      {"-1", "invalid value: integer `-1`, expected u64", "invalid value: integer `-1`, expected u32",
       "invalid value: integer `-1`, expected u8"},
      {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u64",
       "invalid type: floating point `18446744073709552000.0`, expected u32",
       "invalid type: floating point `18446744073709552000.0`, expected u8"},
      {"1.0", "invalid type: floating point `1.0`, expected u64", "invalid type: floating point `1.0`, expected u32",
       "invalid type: floating point `1.0`, expected u8"},
      {"1e2", "invalid type: floating point `100.0`, expected u64",
       "invalid type: floating point `100.0`, expected u32", "invalid type: floating point `100.0`, expected u8"},
      {R"("7")", R"(invalid type: string "7", expected u64)", R"(invalid type: string "7", expected u32)",
       R"(invalid type: string "7", expected u8)"},
      {"null", "invalid type: unit value, expected u64", "invalid type: unit value, expected u32",
       "invalid type: unit value, expected u8"},
      {"[1]", "invalid type: sequence, expected u64", "invalid type: sequence, expected u32",
       "invalid type: sequence, expected u8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // One parse feeds all three readers, so the columns differ only by range.
    const JsonValue value = parsed(c.text);
    EXPECT_EQ(outcome(read_u64(value)), c.u64);
    EXPECT_EQ(outcome(read_u32(value)), c.u32);
    EXPECT_EQ(outcome(read_u8(value)), c.u8);
  }
}

TEST(ReadTextTest, TextAndListsOfText) {
  EXPECT_EQ(outcome(read_text(parsed(R"("x")"))), "ok x");
  EXPECT_EQ(outcome(read_text(parsed("true"))), "invalid type: boolean `true`, expected a string");
  const auto list = read_text_list(parsed(R"(["a","","b"])"));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(read_text_list(parsed("[]"))->empty());
  EXPECT_EQ(error_text(read_text_list(parsed(R"("a")")).error()), R"(invalid type: string "a", expected a sequence)");
  EXPECT_EQ(error_text(read_text_list(parsed(R"({"a":1})")).error()), "invalid type: map, expected a sequence");
  const auto document = parse_json_document("[\"a\",\n  12]");
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(error_text(read_text_list(*document).error()),
            "invalid type: integer `12`, expected a string at line 2 column 4");
}

// A record with each kind of member presence.
struct Sample {
  // Required, read with read_u64.
  std::uint64_t id = 0;
  std::string name;
  // Optional: left out or given as null, it stays nullopt.
  std::optional<std::uint8_t> flag;
  // Defaulted: 7 survives when an object omits the member or an array ends before it.
  std::uint32_t level = 7;
};

Result<Sample> read_sample(const JsonValue& value) {
  Sample s;
  // The lambdas capture s by reference, so each read writes straight into it and the table must
  // not outlive s.
  const JsonField fields[] = {
      {"id", [&](const JsonValue& v) { return store(s.id, read_u64(v)); }},
      {"name", [&](const JsonValue& v) { return store(s.name, read_text(v)); }},
      {"flag",
       [&](const JsonValue& v) -> Result<void> {
         // Null is accepted and leaves flag empty, which lets the array form hold its place with
         // null.
         if (v.is_null()) return {};
         return store(s.flag, read_u8(v));
       },
       FieldPresence::Optional},
      {"level", [&](const JsonValue& v) { return store(s.level, read_u32(v)); }, FieldPresence::Defaulted},
  };
  // The length text names 4 elements, yet an array of 3 is accepted because level is defaulted.
  if (auto read = read_record(value, fields, "struct Sample", "struct Sample with 4 elements"); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return s;
}

// A parse failure gets a "parse: " prefix so it cannot pass for a record error.
std::string sample_outcome(const Result<JsonValue>& value) {
  if (!value) return "parse: " + error_text(value.error());
  const auto sample = read_sample(*value);
  if (!sample) return error_text(sample.error());
  return "id=" + std::to_string(sample->id) + " name=" + sample->name +
         " flag=" + (sample->flag ? std::to_string(*sample->flag) : "none") + " level=" + std::to_string(sample->level);
}

TEST(ReadRecordTest, ObjectAndArrayForms) {
  struct Case {
    std::string_view text;
    std::string value;     // read from a parsed value
    std::string document;  // read from text
  };
  // An object's position is its closing brace, so a missing field is reported at the last column
  // (11 in {"level":1}); a duplicate is reported at the second name's closing quote, column 23.
  // The parsed value sorts names, so "id" is read before "name" and fails first, while the
  // document reads "name" first.
  const Case cases[] = {
      {R"({"name":"n","id":1,"flag":2,"level":3})", "id=1 name=n flag=2 level=3", "id=1 name=n flag=2 level=3"},
      // Optional and defaulted members may be left out; unknown ones are skipped whatever they hold.
      {R"({"id":1,"name":"n","extra":{"deep":[null]},"ID":"x"})", "id=1 name=n flag=none level=7",
       "id=1 name=n flag=none level=7"},
      {R"({"id":1,"name":"n","flag":null})", "id=1 name=n flag=none level=7", "id=1 name=n flag=none level=7"},
      // A parsed value keeps the last of two members; text refuses the second.
      {R"({"id":1,"name":"n","id":2})", "id=2 name=n flag=none level=7", "duplicate field `id` at line 1 column 23"},
      // The first missing member in declaration order is named, at the end of the object.
      {R"({"level":1})", "missing field `id`", "missing field `id` at line 1 column 11"},
      {R"({"id":5})", "missing field `name`", "missing field `name` at line 1 column 8"},
      // The first bad member stops the reading: in text order for a document, in name order for a value.
      {R"({"name":5,"id":"x"})", R"(invalid type: string "x", expected u64)",
       "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"id":1,"name":"n","flag":300})", "invalid value: integer `300`, expected u8",
       "invalid value: integer `300`, expected u8 at line 1 column 29"},
      // The array form: every member in declaration order, the optional one included.
      {R"([1,"n",null,3])", "id=1 name=n flag=none level=3", "id=1 name=n flag=none level=3"},
      {R"([1,"n",4])", "id=1 name=n flag=4 level=7", "id=1 name=n flag=4 level=7"},
      {R"([1,"n"])", "invalid length 2, expected struct Sample with 4 elements",
       "invalid length 2, expected struct Sample with 4 elements at line 1 column 7"},
      {R"([])", "invalid length 0, expected struct Sample with 4 elements",
       "invalid length 0, expected struct Sample with 4 elements at line 1 column 2"},
      {R"([1,"n",null,3,"more"])", "invalid length 5, expected fewer elements in array",
       "invalid length 5, expected fewer elements in array at line 1 column 21"},
      // A bad element is reported before a wrong length.
      {R"([1,2,null,3,"more"])", "invalid type: integer `2`, expected a string",
       "invalid type: integer `2`, expected a string at line 1 column 4"},
      {R"("text")", R"(invalid type: string "text", expected struct Sample)",
       R"(invalid type: string "text", expected struct Sample at line 1 column 6)"},
      {"null", "invalid type: unit value, expected struct Sample",
       "invalid type: unit value, expected struct Sample at line 1 column 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // parse_json gives no positions, so its messages never carry the line and column suffix.
    EXPECT_EQ(sample_outcome(parse_json(c.text)), c.value);
    EXPECT_EQ(sample_outcome(parse_json_document(c.text)), c.document);
  }
}

TEST(ReadRecordTest, RoutineFailuresBecomeJsonErrors) {
  const auto document = parse_json_document("\n  \"0xzz\"");
  ASSERT_TRUE(document.has_value());
  const Error input{ErrorKind::Input, "not a hex digit: z"};
  const Error wrapped = fail_as_json(input, *document).error();
  EXPECT_EQ(wrapped.kind, ErrorKind::Json);
  EXPECT_EQ(error_text(wrapped), "not a hex digit: z at line 2 column 8");
  // A default JsonValue has no position, so no line and column follow the message.
  EXPECT_EQ(error_text(fail_unknown_variant("Legacy", "`legacy` or `eip1559`", JsonValue{}).error()),
            "unknown variant `Legacy`, expected `legacy` or `eip1559`");
}

}  // namespace
}  // namespace core
