#include "core/unicode.h"

#include <gtest/gtest.h>

namespace {

TEST(TrimUnicodeTest, RemovesWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view input, expected;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" 42 ", "42"},
      {"a b", "a b"},                                    // inner space stays
      {"\xc2\x85" "x" "\xc2\xa0", "x"},                  // U+0085, U+00A0
      {"\xe1\x9a\x80" "x" "\xe2\x80\x80", "x"},          // U+1680, U+2000
      {"\xe2\x80\x8a" "x" "\xe2\x80\xa8", "x"},          // U+200A, U+2028
      {"\xe2\x80\xa9" "x" "\xe2\x80\xaf", "x"},          // U+2029, U+202F
      {"\xe2\x81\x9f" "x" "\xe3\x80\x80", "x"},          // U+205F, U+3000
      {"\xe2\x80\x8b" "x" "\xe2\x80\x8b", "\xe2\x80\x8b" "x" "\xe2\x80\x8b"},  // U+200B is not white space
      {"\xef\xbb\xbf" "x", "\xef\xbb\xbf" "x"},          // nor is the byte-order mark
      {"\x1c" "x" "\x1f", "\x1c" "x" "\x1f"},            // nor the ASCII separators
      {"\xa0" "x" "\xa0", "\xa0" "x" "\xa0"},            // a bare byte of U+00A0 is not UTF-8: kept
      {" \xe2\x80", "\xe2\x80"},                          // a truncated sequence at the end is kept
      {"\xe3\x80\x80", ""},                               // only white space
      {"\xe2\x80\xa8\xe2\x80\xa8", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(core::trim_unicode(c.input), c.expected);
  }
}

TEST(Utf8Test, ValidatesWellFormedSequencesOnly) {
  struct Case {
    std::string_view input;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xc2\x80", true},
      {"\xdf\xbf", true},
      {"\xe0\xa0\x80", true},
      {"\xed\x9f\xbf", true},           // U+D7FF
      {"\xee\x80\x80", true},           // U+E000
      {"\xf0\x90\x80\x80", true},
      {"\xf4\x8f\xbf\xbf", true},       // U+10FFFF
      {"\xc0\x80", false},              // overlong
      {"\xc1\xbf", false},
      {"\xe0\x9f\xbf", false},          // overlong three bytes
      {"\xed\xa0\x80", false},          // surrogate
      {"\xf0\x8f\xbf\xbf", false},      // overlong four bytes
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\x80", false},                  // lone continuation
      {"\xe2\x82", false},              // truncated
      {"a\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(core::is_valid_utf8(c.input), c.valid);
  }
}

TEST(Utf8Test, LossyReplacesEachMaximalSubpart) {
  // Expected texts from Python's decode(..., "replace"), which follows the same practice.
  struct Case {
    std::string_view input, expected;
  };
  const Case cases[] = {
      {"a\xf1\x80\x80\xe1\x80\xc2" "b\x80" "c\x80\xbf" "d",
       "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b\xef\xbf\xbd" "c\xef\xbf\xbd\xef\xbf\xbd" "d"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xe2\x82", "\xef\xbf\xbd"},
      {"\xf0\x9f\x98", "\xef\xbf\xbd"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    const std::string lossy = core::utf8_lossy(c.input);
    EXPECT_EQ(lossy, c.expected);
    EXPECT_TRUE(core::is_valid_utf8(lossy));
  }
}

TEST(Utf8Test, DecodesAndEncodesCodePoints) {
  const std::string text = "a\xc3\xa9\xe2\x80\xa6\xf0\x9f\x98\x80";  // a, U+00E9, U+2026, U+1F600
  const std::pair<char32_t, std::size_t> expected[] = {{U'a', 1}, {0xE9, 2}, {0x2026, 3}, {0x1F600, 4}};
  std::size_t pos = 0;
  std::string rebuilt;
  for (const auto& [code_point, length] : expected) {
    const auto decoded = core::decode_utf8_at(text, pos);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->code_point, code_point);
    EXPECT_EQ(decoded->length, length);
    core::append_utf8(rebuilt, code_point);
    pos += length;
  }
  EXPECT_EQ(rebuilt, text);
  EXPECT_EQ(core::count_chars(text), 4u);
  EXPECT_FALSE(core::decode_utf8_at(text, text.size()).has_value());
  EXPECT_FALSE(core::decode_utf8_at(text, 2).has_value());  // inside U+00E9
}

TEST(Utf8Test, FirstCharsNeverCutsOneAndStopsAtABadByte) {
  const std::string text = "a\xc3\xa9\xe2\x80\xa6\xf0\x9f\x98\x80";  // a, U+00E9, U+2026, U+1F600
  const struct {
    std::string_view input;
    std::size_t count;
    std::string_view expected;
  } cases[] = {
      {text, 0, ""},
      {text, 2, "a\xc3\xa9"},
      {text, 4, text},
      {text, 9, text},
      {"ab\xff" "cd", 4, "ab"},      // a stray byte ends it
      {"a\xe2\x80", 3, "a"},         // so does a sequence cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::first_chars(c.input, c.count), c.expected) << c.count;
  }
}

TEST(Utf8Test, AppendNeverWritesIllFormedBytes) {
  std::string out;
  core::append_utf8(out, 0xD800);
  core::append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\xef\xbf\xbd\xef\xbf\xbd");
  out.clear();
  core::append_utf8(out, 0xFF);  // how a stray byte is shown in messages
  EXPECT_EQ(out, "\xc3\xbf");
}

}  // namespace
