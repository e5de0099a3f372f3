#include "core/shown_text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/json.h"

namespace core {
namespace {

// The generated table against members and neighbours that the Unicode data fixes.
TEST(ShownTextTest, EscapedCharactersComeFromTheUnicodeData) {
  for (const char32_t c : std::initializer_list<char32_t>{0x00, 0x1B, 0x1F, 0x7F, 0x85, 0x9B, 0x9F, 0xAD, 0x34F, 0x61C, 0x115F, 0x1160, 0x17B4,
                           0x17B5, 0x180B, 0x180F, 0x200B, 0x200E, 0x2028, 0x2029, 0x202A, 0x202E, 0x2060, 0x2065,
                           0x2066, 0x2069, 0x3164, 0xFE00, 0xFE0F, 0xFEFF, 0xFFA0, 0x1D173, 0x1D17A, 0xE0000,
                           0xE0001, 0xE0FFF,
                           // General_Category Cf beyond the two properties: Arabic, Syriac and Kaithi number
                           // signs, the end of ayah, the interlinear annotation marks, hieroglyph controls.
                           0x600, 0x601, 0x602, 0x603, 0x604, 0x605, 0x6DD, 0x70F, 0x890, 0x891, 0x8E2, 0xFFF9,
                           0xFFFA, 0xFFFB, 0x110BD, 0x110CD, 0x13430, 0x1343F}) {
    EXPECT_TRUE(is_escaped_when_shown(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  for (const char32_t c : std::initializer_list<char32_t>{0x20, 0x41, 0x7E, 0xA0, 0xAC, 0xAE, 0xE9, 0x34E, 0x350, 0x61B, 0x200A, 0x2010, 0x2027,
                           0x202F, 0x2070, 0x3000, 0xFDFF, 0xFE10, 0xFFFD, 0x1D172, 0x1D17B, 0x1F600, 0xE1000,
                           0x10FFFF,
                           // Neighbours of the Cf members above.
                           0x5FF, 0x606, 0x6DC, 0x6DE, 0x70E, 0x710, 0x88F, 0x892, 0x8E1, 0x8E3, 0xFFFC,
                           0x110BC, 0x110BE, 0x110CC, 0x110CE, 0x1342F, 0x13440}) {
    EXPECT_FALSE(is_escaped_when_shown(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(ShownTextTest, Escapes) {
  struct Case {
    std::string text, shown, quoted;
  };
  const Case cases[] = {
      {"plain text, as is", "plain text, as is", R"("plain text, as is")"},
      {"\x1b[2A\r\x1b[2K", R"(\u001b[2A\r\u001b[2K)", R"("\u001b[2A\r\u001b[2K")"},
      {"a\nb\tc", R"(a\nb\tc)", R"("a\nb\tc")"},
      {"a\\nb", R"(a\\nb)", R"("a\\nb")"},
      {"say \"hi\"", "say \"hi\"", R"("say \"hi\"")"},
      {"USDC\u202eCDSU", R"(USDC\u202eCDSU)", R"("USDC\u202eCDSU")"},
      {"\u0085\u009b\u061c\u00ad\ufe0f", R"(\u0085\u009b\u061c\u00ad\ufe0f)", R"("\u0085\u009b\u061c\u00ad\ufe0f")"},
      {"tag\U000E0041", R"(tag\U000e0041)", R"("tag\U000e0041")"},
      {"\u0600" "1\u06dd\ufff9a\ufffab\ufffb\U000110BD", R"(\u06001\u06dd\ufff9a\ufffab\ufffb\U000110bd)",
       R"("\u06001\u06dd\ufff9a\ufffab\ufffb\U000110bd")"},
      {"\u00e9\u00a0\u2027\u2070\U0001F600", "\u00e9\u00a0\u2027\u2070\U0001F600",
       "\"\u00e9\u00a0\u2027\u2070\U0001F600\""},
      // Bytes that are not UTF-8: a lone 0x9B is a control sequence introducer to some terminals.
      {"a\x9b" "b\xc3", R"(a\x9bb\xc3)", R"("a\x9bb\xc3")"},
      {std::string("\0", 1), R"(\u0000)", R"("\u0000")"},
      {"", "", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(escape_shown(c.text), c.shown);
    EXPECT_EQ(quote_shown(c.text), c.quoted);
  }
}

// JSON for a terminal: the same value, with nothing in it that acts on the screen.
TEST(ShownTextTest, ShownJsonKeepsTheValue) {
  const JsonValue value = JsonValue::string("a\u202eb\x1b\u009b\u00e9\U000E0041\\\"");
  const std::string shown = shown_json(to_json(value));
  EXPECT_EQ(shown, R"("a\u202eb\u001b\u009b)" "\u00e9" R"(\udb40\udc41\\\"")");
  const auto read = parse_json(shown);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, value);
}

}  // namespace
}  // namespace core
