/*
 * Checks the readings the draw's report does not show on its own. draw_height must take "next"
 * only when it is an unsigned 64-bit integer. A non-object "params" or a string "head" must leave
 * the defaults in place. The hex comparison must ignore case but still require the exact length
 * and the "0x" prefix.
 */
#include "cli/sortition_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "core/hex.h"

namespace cli {
namespace {

// A text that fails to parse fails the test and yields a default JsonValue, so the remaining cases
// still run.
core::JsonValue json(std::string_view text) {
  auto value = core::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : core::JsonValue();
}

// The rule of whole answers is shown through the draw (draw_command_test.cpp); these are the readings the
// draw's report does not show on its own.
TEST(SortitionReplyTest, TheHeightIsNextOnlyWhenItIsANumber) {
  struct Case {
    std::string reply;
    std::uint64_t head;
    std::uint64_t height;
  };
  // Negative zero, the decimal 101.0, a hex string, 2^64 (one past the 64-bit range) and an array
  // in place of an object all fall back to head + 1.
  const Case cases[] = {
      {R"({"next":101})", 100, 101},
      {R"({"next":7})", 100, 7},  // the node's word, even behind its head
      {R"({})", 100, 101},
      {R"({"next":-1})", 100, 101},
      {R"({"next":-0})", 100, 101},
      {R"({"next":"0x65"})", 100, 101},
      {R"({"next":101.0})", 100, 101},
      {R"({"next":18446744073709551616})", 5, 6},
      {R"([101])", 5, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(draw_height(json(c.reply), c.head), c.height);
  }
}

TEST(SortitionReplyTest, ARuleReadsNoMemberOfSomethingElse) {
  // "params" is an array and "head" a hex string, so both give their defaults, while
  // snapshotBlock, a plain integer, is read as 90.
  const SortitionRule rule = read_sortition_rule(json(R"({"params":[1,2],"head":"0x64","snapshotBlock":90})"));
  EXPECT_EQ(rule.params, (authority::SortitionParams{1, 16, 17, 20}));
  EXPECT_EQ(rule.epoch_blocks, 5760U);
  EXPECT_EQ(rule.head, 0U);
  EXPECT_EQ(rule.snapshot, 90U);
}

TEST(SortitionReplyTest, HexComparisonIgnoresTheCaseOfLetters) {
  core::Hash32 key;
  key.fill(0xab);
  const std::string lower = core::hex_encode(key);
  struct Case {
    std::string text;
    bool same;
  };
  std::string one_off = lower;
  one_off.back() = 'c';
  // one_off changes only the last digit. substr(2) drops the "0x", appending "0" makes the text
  // one character too long, and substr(0, 65) makes it one too short.
  const Case cases[] = {
      {lower, true},
      {"0XABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABAB", true},
      {one_off, false},
      {lower.substr(2), false},
      {lower + "0", false},
      {lower.substr(0, 65), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hex_matches_ignore_case(key, c.text), c.same);
  }
}

}  // namespace
}  // namespace cli
