/*
 * Tests the secret plaintext writer and reader against each other and against fixed texts. Each
 * written secret must read back to the same kind and text, and each accepted input form must yield
 * the expected Secret. Each refused input must yield a Json error whose error_text carries the
 * exact message with its line and column. A last test checks that deeply nested input is refused
 * with the recursion-limit message instead of being read on.
 */
#include "keys/secret_json.h"

#include <gtest/gtest.h>

#include <string>

namespace keys {

using core::error_text;
using core::ErrorKind;

namespace {

// Views the string's bytes without copying, so the span is only valid while `text` lives; every
// caller passes a string that outlives the parse call.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Secret is move-only, so the helper builds it in place and returns it by value.
Secret make_secret(SecretKind kind, std::string_view text) { return Secret{kind, platform::SecureBuffer(text)}; }

TEST(SecretPlaintextTest, IsCompactJsonWithTheVaultEscapes) {
  struct Case {
    SecretKind kind;
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {SecretKind::Phrase, "abandon about", R"({"kind":"phrase","text":"abandon about"})"},
      {SecretKind::Key, "0xAbC", R"({"kind":"key","text":"0xAbC"})"},
      {SecretKind::Key, "", R"({"kind":"key","text":""})"},
      // Quote and backslash escaped, JSON's short forms, \u00XX in lower case for the other controls,
      // DEL and non-ASCII as they are.
      {SecretKind::Key, std::string("a\"b\\c\b\t\n\f\r\x01\x1f\x7f\u00e9\u2028"),
       std::string("{\"kind\":\"key\",\"text\":\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\u00e9\u2028\"}")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Secret secret = make_secret(c.kind, c.text);
    // The result is a wiping buffer: view() gives its text for the comparison, bytes() feeds the
    // same text back into parse_secret.
    const platform::SecureBuffer json = secret_plaintext(secret);
    EXPECT_EQ(json.view(), c.json);
    // And it reads back unchanged.
    auto back = parse_secret(json.bytes());
    // ASSERT ends this case before `back` is dereferenced when reading fails, and prints the
    // reader's message.
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->kind, c.kind);
    EXPECT_EQ(back->text.view(), c.text);
  }
}

TEST(ParseSecretTest, AcceptsEveryFormTheReadingRulesAllow) {
  struct Case {
    std::string json;
    SecretKind kind;
    std::string text;
  };
  const Case cases[] = {
      {R"({"text":"w","kind":"key"})", SecretKind::Key, "w"},
      {" \r\n\t{ \"kind\" : \"phrase\" , \"text\" : \"w\" } \n", SecretKind::Phrase, "w"},
      {R"(["key","w"])", SecretKind::Key, "w"},
      {R"({"kind":{"key":null},"text":"w"})", SecretKind::Key, "w"},
      {R"([{"phrase" : null},"w"])", SecretKind::Phrase, "w"},
      {R"({"x":[1,{"y":[true,false,null,-1.5e3]}],"kind":"key","text":"w","z":"\u0041"})", SecretKind::Key, "w"},
      {R"({"kind":"key","text":"\u00e9\ud83d\ude00\/\"\\"})", SecretKind::Key, "\u00e9\U0001F600/\"\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto secret = parse_secret(bytes_of(c.json));
    ASSERT_TRUE(secret.has_value()) << error_text(secret.error());
    EXPECT_EQ(secret->kind, c.kind);
    EXPECT_EQ(secret->text.view(), c.text);
  }
}

TEST(ParseSecretTest, RefusesWithTheRecordTextsAndPositions) {
  struct Case {
    std::string json;
    std::string text;  // error_text: message and position
  };
  const Case cases[] = {
      {"{}", "missing field `kind` at line 1 column 2"},
      {R"({"kind":"key"})", "missing field `text` at line 1 column 14"},
      {"{\"text\":\"a\",\n\"kind\":\"key\",\"text\":\"b\"}", "duplicate field `text` at line 2 column 19"},
      {R"({"kind":"key","kind":"key","text":"b"})", "duplicate field `kind` at line 1 column 20"},
      {"[]", "invalid length 0, expected struct Secret with 2 elements at line 1 column 2"},
      {R"(["key"])", "invalid length 1, expected struct Secret with 2 elements at line 1 column 7"},
      {R"(["key","w","x"])", "trailing characters at line 1 column 12"},
      {R"(["key","w",])", "trailing comma at line 1 column 12"},
      {R"({"kind":"key","text":"w"} x)", "trailing characters at line 1 column 27"},
      {R"({"kind":"Key","text":"w"})", "unknown variant `Key`, expected `phrase` or `key` at line 1 column 13"},
      {R"({"kind":{"Phrase":null},"text":"w"})", "unknown variant `Phrase`, expected `phrase` or `key` at line 1 column 17"},
      {R"({"kind":{"key":1},"text":"w"})", "invalid type: integer `1`, expected unit variant at line 1 column 16"},
      {R"({"kind":{},"text":"w"})", "invalid value: map, expected map with a single key at line 1 column 10"},
      {R"({"kind":5,"text":"w"})", "invalid type: integer `5`, expected string or map at line 1 column 9"},
      {R"({"kind":"key","text":7})", "invalid type: integer `7`, expected a string at line 1 column 22"},
      {R"({"kind":"key","text":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 24"},
      {R"({"kind":"key","text":-1e3})", "invalid type: floating point `-1000.0`, expected a string at line 1 column 25"},
      {R"({"kind":"key","text":null})", "invalid type: unit value, expected a string at line 1 column 25"},
      {R"({"kind":"key","text":["w"]})", "invalid type: sequence, expected a string at line 1 column 26"},
      {"true", "invalid type: boolean `true`, expected struct Secret at line 1 column 4"},
      {"\"0x4646\"", "invalid type: string, expected struct Secret at line 1 column 8"},  // never quoted
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"kind":"key","text":"w)", "EOF while parsing a string at line 1 column 23"},
      {"{\"kind\":\"key\",\"text\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 24"},
      {R"({"kind":"key","text":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 28"},
      {R"({"kind":"key","text":"\q"})", "invalid escape at line 1 column 24"},
      {R"({"kind":"key" "text":"w"})", "expected `,` or `}` at line 1 column 15"},
      {R"({"kind":"key","text":"w","x":01})", "expected `,` or `}` at line 1 column 31"},
      {"{\"kind\":\"key\",\"text\":\"\xff\"}", "invalid unicode code point at line 1 column 24"},
  };
  // Every refusal must be of the Json kind, whatever the rule that refused it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto secret = parse_secret(bytes_of(c.json));
    ASSERT_FALSE(secret.has_value());
    EXPECT_EQ(secret.error().kind, ErrorKind::Json);
    EXPECT_EQ(error_text(secret.error()), c.text);
  }
}

TEST(ParseSecretTest, StopsAtTheNestingLimit) {
  // The 200 nested arrays sit inside an unknown member, which would otherwise be skipped. The test
  // therefore shows that the depth limit also applies to values that are skipped, before the known
  // members are reached.
  const std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + R"(,"kind":"key","text":"w"})";
  auto secret = parse_secret(bytes_of(deep));
  ASSERT_FALSE(secret.has_value());
  // Only the message is compared here, not the position.
  EXPECT_EQ(secret.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace keys
