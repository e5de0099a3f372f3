/*
 * Tests the readers parse_json, parse_json_document and check_json together with the writers. The
 * readers must agree on every error message and position, on the nesting and value-count limits,
 * and on numbers: integers keep an Unsigned or Negative form, and integers beyond 64 bits become
 * floats that keep their text. parse_json sorts names and keeps the last duplicate, while
 * parse_json_document keeps text order, duplicates and a position at each value's last byte;
 * check_json outlines only the outermost object. The writer tests cover escaping, UTF-8
 * replacement, number text, compact and pretty layout, round trips, and a random-edit loop that no
 * input may break.
 */
#include "core/json.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace core {
namespace {

// nested(2) is "[[]]": `depth` arrays inside one another.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Folds success into "parsed: " plus the compact text, so a case that should fail but parses shows
// what it became; a failure must also be of kind Json.
std::string parse_failure(std::string_view text, std::size_t max_depth = kJsonDepth) {
  const auto value = parse_json(text, max_depth);
  if (value) return "parsed: " + to_json(*value);
  EXPECT_EQ(value.error().kind, ErrorKind::Json);
  return error_text(value.error());
}

// Each case is read by both parsers; "-0" stays Negative with a zero value so the sign is not
// lost, and integers past the Unsigned and Negative ranges become floats carrying their text.
TEST(ParseJsonTest, NumbersKeepTheirForm) {
  using Form = JsonNumber::Form;
  struct Case {
    std::string_view text;
    JsonNumber number;
  };
  // Each number is given as form, unsigned value, signed value, double and, for an oversized
  // integer, its integer text.
  const Case cases[] = {
      {"0", {Form::Unsigned, 0, 0, 0.0}},
      {"-0", {Form::Negative, 0, 0, 0.0}},  // the sign stays visible
      {"18446744073709551615", {Form::Unsigned, UINT64_MAX, 0, 0.0}},
      {"-9223372036854775808", {Form::Negative, 0, INT64_MIN, 0.0}},
      {"-5", {Form::Negative, 0, -5, 0.0}},
      // Beyond the integer range: kept as a float with its text, never a parse error.
      {"18446744073709551616", {Form::Float, 0, 0, 18446744073709551616.0, "18446744073709551616"}},
      {"-9223372036854775809", {Form::Float, 0, 0, -9223372036854775809.0, "-9223372036854775809"}},
      {"1.5", {Form::Float, 0, 0, 1.5}},
      {"1e2", {Form::Float, 0, 0, 100.0}},
      {"1E-2", {Form::Float, 0, 0, 0.01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const auto& value : {parse_json(c.text), parse_json_document(c.text)}) {
      ASSERT_TRUE(value.has_value()) << error_text(value.error());
      ASSERT_NE(value->as_number(), nullptr);
      EXPECT_EQ(*value->as_number(), c.number);
    }
  }
  // A negative zero written with a fraction is a Float whose sign bit survives.
  const auto negative_zero = parse_json("-0.0");
  ASSERT_TRUE(negative_zero.has_value());
  EXPECT_TRUE(std::signbit(negative_zero->as_number()->f));
}

// An integer too large even for a double is still a number (an infinite float), never a parse error:
// the record readers' own messages must decide about it.
TEST(ParseJsonTest, IntegersBeyondEveryRangeAreInfiniteFloats) {
  // 401 digits, far past the largest double, so its double is infinite.
  const std::string huge = "1" + std::string(400, '0');
  struct Case {
    std::string text;
    double first;
  };
  const Case cases[] = {
      {huge, HUGE_VAL},
      {"-" + huge, -HUGE_VAL},
      {"[" + huge + "]", HUGE_VAL},
      {"[ -" + huge + " , 1]", -HUGE_VAL},
      {"{\"a\":\n" + huge + "}", HUGE_VAL},
      {"[\"" + huge + "\", " + huge + "]", 0.0},  // the string stays as written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 8));
    for (const auto& value : {parse_json(c.text), parse_json_document(c.text)}) {
      ASSERT_TRUE(value.has_value()) << error_text(value.error());
      // The first scalar is an array's first element or an object's first member, else the value
      // itself.
      const JsonValue* first = &*value;
      if (const auto* items = value->as_array()) first = &items->front();
      if (const auto* members = value->as_object()) first = &members->front().value;
      // Only the last case has a string first: the quoted digits must stay as written while the
      // number after them is still infinite.
      if (const std::string* text = first->as_string()) {
        EXPECT_EQ(*text, huge);
        EXPECT_EQ(value->as_array()->back().as_number()->f, HUGE_VAL);
        continue;
      }
      ASSERT_NE(first->as_number(), nullptr);
      EXPECT_EQ(first->as_number()->form, JsonNumber::Form::Float);
      EXPECT_EQ(first->as_number()->f, c.first);
      // integer_text keeps the sign and the digits exactly as written.
      EXPECT_EQ(first->as_number()->integer_text, (c.first < 0 ? "-" : "") + huge);
    }
  }
  // Positions stay those of the text.
  const auto document = parse_json_document("{\"a\":\n" + huge + "}");
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(document->as_object()->front().value.position(), (JsonPosition{2, 401}));
  // Still refused: a float written with an exponent or fraction that overflows, a leading zero, and
  // anything after the value.
  EXPECT_EQ(parse_failure("[1e400, " + huge + "]"), "number out of range at line 1 column 6");
  EXPECT_EQ(parse_failure("[" + huge + ".5]"), "number out of range at line 1 column 404");
  // The 0 ends a number at column 2, so the 401 digits after it are a second literal, reported at
  // its last digit, column 403.
  EXPECT_EQ(parse_failure("[0" + huge + "]"), "unexpected number literal; expected ',' or ']' at line 1 column 403");
  // Column 403 is the x, after the 401 digits and a space.
  EXPECT_EQ(parse_failure(huge + " x"), "trailing characters at line 1 column 403");
  // The ] at column 404 follows a comma, where a value must stand.
  EXPECT_EQ(parse_failure("[" + huge + ",]"), "unexpected ']'; expected '[', '{', or a literal at line 1 column 404");
}

// Each fault must give the same text, with the same line and column, from parse_json,
// parse_json_document and check_json.
TEST(ParseJsonTest, FaultsCarryTheirPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each text is wrong in one way; an empty input gives column 0, and a line break moves the count
  // to the next line from column 1.
  const Case cases[] = {
      {"[1,]", "unexpected ']'; expected '[', '{', or a literal at line 1 column 4"},
      {"{\"a\":1,\n\"b\" 2}", "unexpected number literal; expected ':' at line 2 column 5"},
      {"[1", "unexpected end of input; expected ',' or ']' at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t", "EOF while parsing a value at line 2 column 1"},
      {"nul", "invalid literal at line 1 column 3"},
      {"\"a\xff\"", "invalid string: ill-formed UTF-8 byte at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid string: ill-formed UTF-8 byte at line 1 column 3"},  // encoded surrogate
      {"\"\\ud800\"", "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 column 8"},
      {"\"a\nb\"", "invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"{1:2}", "unexpected number literal; expected string literal at line 1 column 2"},
      // Only space, tab, CR and LF surround a value.
      {"\xEF\xBB\xBF{}", "unexpected byte-order mark at line 1 column 1"},
      {"\f1", "invalid literal at line 1 column 1"},
      {"1\v", "trailing characters at line 1 column 2"},
      // Trailing characters are shown at the first byte after the value.
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[]\r\n\n  23", "trailing characters at line 3 column 3"},
      {"\"a\"\"b\"", "trailing characters at line 1 column 4"},
      {"01", "trailing characters at line 1 column 2"},
      {"-01", "trailing characters at line 1 column 3"},
      {"[01]", "unexpected number literal; expected ',' or ']' at line 1 column 3"},
      {"true false", "trailing characters at line 1 column 6"},
      {std::string("\"a\0b\"", 5), "invalid string: control character U+0000 (NUL) must be escaped to \\u0000 at line 1 column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_failure(c.text), c.error);
    const auto document = parse_json_document(c.text);
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(error_text(document.error()), c.error);
    // check_json with no names must fail with the same text as the two parsers.
    const auto checked = check_json(c.text, {});
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(error_text(checked.error()), c.error);
  }
}

TEST(ParseJsonTest, AcceptsBlanksAroundTheValue) {
  // Blanks inside and around the value are dropped from the compact output.
  EXPECT_EQ(parse_failure(" \t\r\n{\"a\" : [ 1 , 2 ] }\n\t "), "parsed: {\"a\":[1,2]}");
  EXPECT_EQ(parse_failure(" 12 "), "parsed: 12");
  EXPECT_EQ(parse_failure("-0"), "parsed: -0");
}

TEST(ParseJsonTest, NestingLimit) {
  // Under kJsonRequestDepth, 127 arrays parse and 128 fail at the 128th bracket.
  EXPECT_EQ(parse_failure(nested(127), kJsonRequestDepth), "parsed: " + nested(127));
  EXPECT_EQ(parse_failure(nested(128), kJsonRequestDepth), "recursion limit exceeded at line 1 column 128");
  // The object counts as a level: {"a": takes five columns, so the 127th bracket, at column 132,
  // is the one refused.
  EXPECT_EQ(parse_failure("{\"a\":" + nested(127) + "}", kJsonRequestDepth),
            "recursion limit exceeded at line 1 column 132");
  EXPECT_EQ(parse_failure(nested(kJsonDepth)), "parsed: " + nested(kJsonDepth));
  EXPECT_EQ(parse_failure(nested(kJsonDepth + 1)), "recursion limit exceeded at line 1 column 257");
  EXPECT_FALSE(parse_json_document(nested(128), kJsonRequestDepth).has_value());
  // Far deeper than any limit: refused without exhausting the stack.
  EXPECT_EQ(parse_failure(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 257");
}

// Every scalar, array and object counts one value, the outermost included; names of members do not.
TEST(ParseJsonTest, ValueBound) {
  struct Case {
    std::string text;
    std::size_t values;
  };
  // {"a":1,"b":[2,{"c":null}]} counts the object, 1, the array, 2, the inner object and null: 6.
  const Case cases[] = {
      {"1", 1},
      {"[]", 1},
      {"[[],[]]", 3},
      {R"({"a":1,"b":[2,{"c":null}]})", 6},
      {R"(  {"id" : 1, "result" : "x"}  )", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(parse_json(c.text, kJsonDepth, c.values).has_value());
    EXPECT_TRUE(parse_json_document(c.text, kJsonDepth, c.values).has_value());
    EXPECT_TRUE(check_json(c.text, {}, kJsonDepth, c.values).has_value());
    // One less than the count must fail, and passed_value_bound must recognise the error for that
    // bound and not for the actual count.
    for (const auto& refused : {parse_json(c.text, kJsonDepth, c.values - 1),
                                parse_json_document(c.text, kJsonDepth, c.values - 1)}) {
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().kind, ErrorKind::Json);
      EXPECT_TRUE(refused.error().message.starts_with("more than " + std::to_string(c.values - 1) + " values"));
      EXPECT_TRUE(passed_value_bound(refused.error(), c.values - 1));
      EXPECT_FALSE(passed_value_bound(refused.error(), c.values));
    }
    // check_json counts the same values and fails with the same message.
    const auto checked = check_json(c.text, {}, kJsonDepth, c.values - 1);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(error_text(checked.error()), error_text(parse_json(c.text, kJsonDepth, c.values - 1).error()));
  }
  // Shown at the value that passed the bound.
  EXPECT_EQ(parse_failure("[[],\n[],[]]", kJsonDepth), "parsed: [[],[],[]]");
  const auto third = parse_json("[[],\n[],[]]", kJsonDepth, 3);
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(error_text(third.error()), "more than 3 values at line 2 column 4");
  // Any other fault is not the bound's, whatever bound is asked about.
  const auto malformed = parse_json("[[],\n[],", kJsonDepth, 3);
  ASSERT_FALSE(malformed.has_value());
  EXPECT_FALSE(passed_value_bound(malformed.error(), 3));
  // Two million values in 4 MB: refused as soon as the bound is passed, long before the end.
  std::string many = "[";
  for (int i = 0; i < 2'000'000; ++i) many += i == 0 ? "[]" : ",[]";
  many += "]";
  // The outer array is value 1 and the k-th inner array opens at column 3k - 1, so value 500001,
  // the 500000th inner array, opens at column 1499999.
  const auto bounded = parse_json(many, kJsonDepth, 500'000);
  ASSERT_FALSE(bounded.has_value());
  EXPECT_EQ(error_text(bounded.error()), "more than 500000 values at line 1 column 1499999");
  // check_json without a bound reads all of it and reports the outermost kind.
  const auto outline = check_json(many, {});
  ASSERT_TRUE(outline.has_value());
  EXPECT_EQ(outline->kind, JsonKind::Array);
}

// check_json reads as parse_json does, and finds the last member of each asked-for name of the outermost
// object, as the text stands.
TEST(CheckJsonTest, FindsTheOutermostMembersAsWritten) {
  // members[i] of an outline answers kNames[i].
  constexpr std::string_view kNames[] = {"id", "error", "result"};
  const std::string huge = "1" + std::string(400, '0');
  struct Case {
    std::string text;
    JsonKind kind;
    std::vector<std::optional<std::string>> members;  // the text at each member's span
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"result":[1,{"a":2}]})", JsonKind::Object, {"7", std::nullopt, R"([1,{"a":2}])"}},
      {"{ \"result\" :\n [ 1 , 2 ] ,\"id\":\"x\" , \"error\" : null }", JsonKind::Object,
       {R"("x")", "null", "[ 1 , 2 ]"}},
      // The last of a name counts, as parse_json keeps it; members of inner objects are not looked at.
      {R"({"result":1,"x":{"id":2,"result":3},"result":{"b":1,"a":2}})", JsonKind::Object,
       {std::nullopt, std::nullopt, R"({"b":1,"a":2})"}},
      {R"({"id":-0.5e3,"result":"a\"b"})", JsonKind::Object, {"-0.5e3", std::nullopt, R"("a\"b")"}},
      {R"({"result":true,"error":false})", JsonKind::Object, {std::nullopt, "false", "true"}},
      {"{\"id\":" + huge + ",\"result\":-" + huge + "}", JsonKind::Object, {huge, std::nullopt, "-" + huge}},
      {R"([{"id":1}])", JsonKind::Array, {std::nullopt, std::nullopt, std::nullopt}},
      {R"("id")", JsonKind::String, {std::nullopt, std::nullopt, std::nullopt}},
      {"{}", JsonKind::Object, {std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto outline = check_json(c.text, kNames);
    ASSERT_TRUE(outline.has_value()) << error_text(outline.error());
    EXPECT_EQ(outline->kind, c.kind);
    ASSERT_EQ(outline->members.size(), 3u);
    const auto value = parse_json(c.text);
    ASSERT_TRUE(value.has_value());
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(kNames[i]);
      ASSERT_EQ(outline->members[i].has_value(), c.members[i].has_value());
      if (!c.members[i]) continue;
      const JsonSpan span = *outline->members[i];
      // A span is a begin offset and an end offset into the text, the end one past the member's
      // last byte.
      const std::string written = c.text.substr(span.begin, span.end - span.begin);
      EXPECT_EQ(written, *c.members[i]);
      // The span reads to the member parse_json keeps.
      EXPECT_EQ(parse_json(written), *value->find(kNames[i]));
    }
  }
}

TEST(ParseJsonTest, ValueKeepsTheLastOfEachNameSorted) {
  // "b" is duplicated at the top and "y" in the inner object: only the last of each survives, and
  // both objects come out sorted.
  const auto value = parse_json(R"({"b":1,"a":{"y":1,"x":2,"y":3},"é":0,"B":0,"ab":0,"b":2})");
  ASSERT_TRUE(value.has_value());
  // Byte order: upper case before lower case, a name before longer names that begin with it.
  EXPECT_EQ(to_json(*value), R"({"B":0,"a":{"x":2,"y":3},"ab":0,"b":2,"é":0})");
  EXPECT_EQ(value->find("b")->as_u64(), 2u);
  // parse_json values carry the default, empty position.
  EXPECT_EQ(value->position(), JsonPosition{});
}

TEST(ParseJsonTest, DocumentKeepsTextOrderDuplicatesAndPositions) {
  // In a document each value's position is its last byte: the closing brace, bracket or quote, the
  // last letter of true, the last digit of a number.
  const auto document = parse_json_document("{\"b\": 1,\n \"a\": [true, \"x\"],\n \"b\": -2.5}");
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(to_json(*document), R"({"b":1,"a":[true,"x"],"b":-2.5})");
  const auto& members = *document->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(document->position(), (JsonPosition{3, 11}));
  // A member's name position is its name's closing quote, column 4 for the first "b".
  EXPECT_EQ(members[0].name_position, (JsonPosition{1, 4}));
  EXPECT_EQ(members[0].value.position(), (JsonPosition{1, 7}));
  EXPECT_EQ(members[1].name_position, (JsonPosition{2, 4}));
  EXPECT_EQ(members[1].value.position(), (JsonPosition{2, 17}));
  const auto& items = *members[1].value.as_array();
  EXPECT_EQ(items[0].position(), (JsonPosition{2, 11}));
  EXPECT_EQ(items[1].position(), (JsonPosition{2, 16}));
  EXPECT_EQ(members[2].value.position(), (JsonPosition{3, 10}));
  // Lookup gives the last of the duplicates, as a parsed value would keep it.
  EXPECT_EQ(document->find("b")->as_f64(), -2.5);
  // A number's position is its last digit, whatever follows it.
  for (const std::string_view text : {"[12]", "[12 ]", "[12\n]", "[12,3]"}) {
    SCOPED_TRACE(text);
    const auto array = parse_json_document(text);
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ((*array->as_array())[0].position(), (JsonPosition{1, 3}));
  }
}

TEST(JsonWriterTest, EscapesLikeAJsonWriter) {
  EXPECT_EQ(json_quote("\"\\\n\r\t\b\f\x01\x1f\x7f é/"), "\"\\\"\\\\\\n\\r\\t\\b\\f\\u0001\\u001f\x7f é/\"");
  EXPECT_EQ(json_quote(std::string("a\0b", 3)), "\"a\\u0000b\"");
  EXPECT_EQ(json_quote("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\"");
}

TEST(JsonWriterTest, ReplacesInvalidUtf8) {
  // Expected replacements as Python's decoder makes them (one U+FFFD per maximal ill-formed part).
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string_view text;
    std::string quoted;
  };
  // One replacement per ill-formed part: the encoded surrogate and the value above U+10FFFF give
  // one per byte, the overlong \xc0\xaf two, a truncated sequence one, and a valid euro sign is
  // kept before its stray \x80.
  const Case cases[] = {
      {"\xff", "\"" + r + "\""},
      {"a\xc3", "\"a" + r + "\""},
      {"\xe2\x82", "\"" + r + "\""},
      {"\xed\xa0\x80", "\"" + r + r + r + "\""},
      {"\xc0\xaf", "\"" + r + r + "\""},
      {"\xf4\x90\x80\x80", "\"" + r + r + r + r + "\""},
      {"\xe2\x82\xac\x80x", "\"\xe2\x82\xac" + r + "x\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_quote(c.text), c.quoted);
    JsonValue object = JsonValue::object();
    // The same bytes as a member name are replaced too, and the written object must parse again.
    object.set(std::string(c.text), JsonValue::string(std::string(c.text)));
    const std::string text = to_json(object);
    EXPECT_EQ(text, "{" + c.quoted + ":" + c.quoted + "}");
    EXPECT_TRUE(parse_json(text).has_value());
  }
}

TEST(JsonWriterTest, NumberTexts) {
  using Form = JsonNumber::Form;
  struct Case {
    JsonNumber number;
    std::string_view text;
  };
  // Floats always show a point or an exponent so they read back as floats; 1e300 keeps its
  // exponent here, unlike float_text; NaN and infinities have no JSON form and become null.
  const Case cases[] = {
      {{Form::Unsigned, UINT64_MAX, 0, 0.0}, "18446744073709551615"},
      {{Form::Negative, 0, INT64_MIN, 0.0}, "-9223372036854775808"},
      {{Form::Negative, 0, 0, 0.0}, "-0"},
      {{Form::Float, 0, 0, 1.5}, "1.5"},
      {{Form::Float, 0, 0, 0.1}, "0.1"},
      {{Form::Float, 0, 0, 1.0}, "1.0"},  // stays a float when read back
      {{Form::Float, 0, 0, -0.0}, "-0.0"},
      {{Form::Float, 0, 0, 1e300}, "1e+300"},
      {{Form::Float, 0, 0, 18446744073709551616.0}, "18446744073709551616.0"},
      {{Form::Float, 0, 0, std::nan("")}, "null"},
      {{Form::Float, 0, 0, -HUGE_VAL}, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_number_text(c.number), c.text);
  // An integer beyond 64 bits is written as it was read; text that is no such integer is not.
  const std::string huge = "-1" + std::string(400, '0');
  const std::pair<std::string, std::string> integer_texts[] = {
      {"18446744073709551616", "18446744073709551616"}, {huge, huge}, {"1.5", "7.0"},
      {"007", "7.0"}, {"-", "7.0"}, {"7]", "7.0"}};
  // Text that is not a plain integer ("1.5", "007", "-", "7]") is ignored and the double 7.0 is
  // written.
  for (const auto& [integer_text, written] : integer_texts) {
    JsonNumber number{Form::Float, 0, 0, 7.0};
    number.integer_text = integer_text;
    EXPECT_EQ(json_number_text(number), written) << integer_text.substr(0, 8);
  }
  // A non-negative int64 is written like an unsigned integer, with no sign.
  EXPECT_EQ(to_json(JsonValue::number(std::int64_t{-7})), "-7");
  EXPECT_EQ(to_json(JsonValue::number(std::int64_t{7})), "7");
}

TEST(JsonWriterTest, PrettyLayout) {
  JsonValue inner = JsonValue::object();
  inner.set("z", JsonValue::null()).set("a", JsonValue::boolean(false));
  JsonValue root = JsonValue::object();
  root.set("list", JsonValue::array({JsonValue::number(std::uint64_t{1}), JsonValue::string("two"), inner}));
  root.set("empty_list", JsonValue::array());
  root.set("empty_map", JsonValue::object());
  root.set("text", JsonValue::string("x"));
  // Names come out sorted because set sorts them; empty containers stay on one line and a scalar
  // gets no line break.
  EXPECT_EQ(to_json_pretty(root),
            "{\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"two\",\n"
            "    {\n"
            "      \"a\": false,\n"
            "      \"z\": null\n"
            "    }\n"
            "  ],\n"
            "  \"text\": \"x\"\n"
            "}");
  EXPECT_EQ(to_json(root), R"({"empty_list":[],"empty_map":{},"list":[1,"two",{"a":false,"z":null}],"text":"x"})");
  EXPECT_EQ(to_json_pretty(JsonValue::string("s")), "\"s\"");
}

TEST(JsonValueTest, SetKeepsNamesSortedAndAppendKeepsOrder) {
  JsonValue sorted = JsonValue::object();
  // Setting "b" again replaces its value instead of adding a second member.
  sorted.set("b", JsonValue::number(std::uint64_t{1})).set("a", JsonValue::null()).set("b", JsonValue::boolean(true));
  EXPECT_EQ(to_json(sorted), R"({"a":null,"b":true})");
  JsonValue declared = JsonValue::object();
  // append keeps call order, so "type" stays before "chain_id".
  declared.append("type", JsonValue::string("legacy")).append("chain_id", JsonValue::number(std::uint64_t{1}));
  EXPECT_EQ(to_json(declared), R"({"type":"legacy","chain_id":1})");
}

TEST(JsonValueTest, Accessors) {
  // -0 is Negative, so as_u64 refuses it while as_i64 gives 0 and as_f64 a negative zero; the
  // unsigned maximum has no i64.
  const auto value = parse_json(R"([18446744073709551615, -0, 9223372036854775807, 1.5, "s", true])");
  ASSERT_TRUE(value.has_value());
  const auto& items = *value->as_array();
  EXPECT_EQ(items[0].as_u64(), UINT64_MAX);
  EXPECT_EQ(items[0].as_i64(), std::nullopt);
  EXPECT_EQ(items[1].as_u64(), std::nullopt);  // written with a minus sign
  EXPECT_EQ(items[1].as_i64(), 0);
  EXPECT_TRUE(std::signbit(*items[1].as_f64()));
  EXPECT_EQ(items[2].as_i64(), INT64_MAX);
  EXPECT_EQ(items[3].as_u64(), std::nullopt);
  EXPECT_EQ(items[3].as_f64(), 1.5);
  EXPECT_EQ(items[4].as_number(), nullptr);
  EXPECT_EQ(*items[4].as_string(), "s");
  EXPECT_EQ(items[5].as_bool(), true);
  // find on a value that is not an object gives null.
  EXPECT_EQ(items[5].find("x"), nullptr);
}

TEST(ParseJsonTest, RoundTripsWhatItWrites) {
  // The names are already sorted and each number is in the form the writer produces, so the
  // compact text comes back byte for byte; the 400 nines come back through their integer text.
  const std::string text =
      R"({"a":[null,true,false,0,-0,-1,18446744073709551615,1.5,-2.5e-07,"\"\\\n\u0001é"],"b":{"c":{}},"d":[])"
      R"(,"e":[18446744073709551616,-9223372036854775809,)" + std::string(400, '9') + "]}";
  const auto value = parse_json(text);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(to_json(*value), text);
  // Pretty text differs from the input but must read back to an equal value.
  const auto again = parse_json(to_json_pretty(*value));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *value);
}

// Bad JSON of every shape: never a crash, an exception or undefined behaviour (run under the sanitizers).
TEST(ParseJsonTest, SurvivesMutatedInput) {
  const std::string seed =
      R"({"type":"legacy","chain_id":1,"nonce":[1,-0,2.5e3,{"x":"\u00e9\ud83d\ude00"}],"to":null,"data":"0x"})";
  // A fixed seed makes every run edit the same way, so a failing round can be replayed.
  std::mt19937 random(12345);
  // The alphabet mixes structural, number and literal characters with a byte-order mark,
  // ill-formed UTF-8 bytes and a control byte.
  const char alphabet[] = "{}[]:,\"\\-+.eE0123456789 \t\n\xEF\xBB\xBF\xff\xc3\x80tfnul\x01u";
  for (int round = 0; round < 20000; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % (text.size() + 1);
      // sizeof - 1 leaves out the terminating NUL of the alphabet.
      const char c = alphabet[random() % (sizeof alphabet - 1)];
      switch (random() % 3) {
        case 0: text.insert(at, 1, c); break;
        // at may equal the size, which only insert can use, so erase and replace skip it.
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = c; break;
      }
    }
    // A depth limit of 3 is low enough that brackets inserted into the seed can reach it.
    const auto value = parse_json_document(text, 3);
    if (value) {
      const std::string written = to_json(*value);
      EXPECT_TRUE(parse_json(written).has_value()) << written;
    } else {
      EXPECT_EQ(value.error().kind, ErrorKind::Json);
      EXPECT_GE(value.error().line, 1u);
    }
  }
}

}  // namespace
}  // namespace core
