/*
 * Checks SecretJson against the general JSON reader and writer. Each text in the table is read by
 * both: either both fail with the same error text, or the secret value, written by append_json,
 * matches what core::to_json writes for the general value. A second test reads a name given twice
 * and checks that find returns the later one. It then wipes a copy to show every name and text
 * emptied while the shape stays.
 */
#include "engine/http/secret_json.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Copies the SecureBuffer's text into an ordinary string so gtest can compare and print it.
std::string written(const core::JsonValue& value) {
  platform::SecureBuffer out;
  engine::append_json(out, value);
  return std::string(out.view());
}

// Whatever the text, the secret reader and the general one agree: the same value (as the general writer
// writes it) or the same failure; and the secret writer writes what the general one does.
TEST(SecretJsonTest, ReadsAndWritesAsTheGeneralReaderAndWriter) {
  // Three hundred nested empty arrays test the depth limit: whatever core::kJsonDepth allows, both
  // readers must agree.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string texts[] = {
      // Values
      R"({"password":"correct horse","mode":"seed"})",
      R"({"password":"first","password":"second","a":{"z":1,"b":[true,null,"x"],"z":2}})",
      R"({"checks":[{"index":0,"word":"abandon"},{"word":"zoo","index":23}]})",
      R"(  {"p": "quote \" backslash \\ slash \/ controls \b\f\n\r\t \u0000 \u001f"}  )",
      R"({"p":"\u00e9\u20ac\ud83d\ude00 é€😀","":""})",
      R"(["", "a", 18446744073709551616, -0, 1.5e3, {}])",
      R"("just a string")",
      "123",
      "{\"\xe2\x80\xae\":\"\xf0\x9f\x98\x80\"}",
      // Failures, inside strings and around them
      R"({"password":"bad \q escape"})",
      R"({"password":"lone \ud800 high"})",
      R"({"password":"lone \udc00 low"})",
      R"({"password":"short \u12"})",
      "{\"password\":\"tab\tinside\"}",
      "{\"password\":\"ill-formed \xc3\x28 utf8\"}",
      "{\"password\":\"overlong \xc0\xaf\"}",
      "{\"password\":\"surrogate \xed\xa0\x80 in utf8\"}",
      R"({"password":"never closed)",
      R"({"password":"ends on a backslash\)",
      R"({"password":"secret" "other":1})",
      R"({"password":"secret"} trailing)",
      R"({"password":secret})",
      "\xef\xbb\xbf{}",
      "",
      "   ",
      deep,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    const auto general = core::parse_json(text);
    const auto secret = engine::SecretJson::parse(text);
    // ASSERT ends the whole test on a mismatch, not just this text, because reading the value or
    // error below would then touch an empty result.
    ASSERT_EQ(secret.has_value(), general.has_value());
    if (!general) {
      EXPECT_EQ(core::error_text(secret.error()), core::error_text(general.error()));
      continue;
    }
    // Compared as text, because the general writer's output is the common ground between the two
    // values.
    EXPECT_EQ(written(secret->value()), core::to_json(*general));
    // The secret writer must also match on a value the general reader built, not only on one
    // SecretJson made.
    EXPECT_EQ(written(*general), core::to_json(*general));
  }
}

TEST(SecretJsonTest, FindGivesTheLastOfANameAndWipingEmptiesEveryText) {
  auto secret = engine::SecretJson::parse(R"({"password":"first","password":"second","list":["a",{"k":"v"}]})");
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(*secret->value().find("password")->as_string(), "second");
  // Wipes a copy rather than the held value; names are wiped too, so both password members show up
  // as empty names in the expected text.
  core::JsonValue copy = secret->value();
  engine::wipe_json(copy);
  EXPECT_EQ(core::to_json(copy), R"({"":"","":"","":["",{"":""}]})");
}

}  // namespace
