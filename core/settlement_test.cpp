/*
 * Tests pin the settlement engine through its public functions: the four bands of the default
 * policy; the exact word, sentence and fields of each verdict; the choice of band at and just past
 * each bound; the rounding of shown minutes; the fatal stop for a policy with no bands; the
 * work-rate arithmetic; and the JSON forms. Most cases call settlement_status with a TxIncluded or
 * another state, a ChainView from view() and default_policy(). Each test states its expectations
 * as literal text, so any change to a sentence shows up here.
 */
#include "core/settlement.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace core {
namespace {

// Amounts written as decimal wei so that the expected band comes from the text, not from our arithmetic.
U256 wei(std::string_view decimal) { return parse_decimal(decimal).value(); }

// The default band bounds in wei. The digit counts make 1 CVN equal to 10^18 wei, so 10 CVN is a 1
// followed by 19 zeros. Because up_to includes its bound, each "and one wei" value falls in the
// next band.
constexpr std::string_view kTenCvn = "10000000000000000000";
constexpr std::string_view kTenCvnAndOneWei = "10000000000000000001";
constexpr std::string_view kThousandCvn = "1000000000000000000000";
constexpr std::string_view kHundredThousandCvn = "100000000000000000000000";
constexpr std::string_view kAboveHundredThousandCvn = "100000000000000000000001";

// The head time is fixed and now is 10 seconds later, so the head counts as fresh (the
// IncludedVerdicts cases show no age note up to 120 s). Only the 7-day reorg depth is set; the
// 24-hour depth stays 0.
ChainView view(std::uint64_t head, double work, std::uint64_t reorg_7d = 0) {
  ChainView v;
  v.head = head;
  v.head_unix = 1'700'000'000;
  v.now_unix = 1'700'000'010;
  v.work_minutes_on_top = work;
  v.deepest_reorg_7d = reorg_7d;
  return v;
}

// Only the last band has no bound and carries a note; each field is checked against the figures
// that settlement.h gives for "wallet default".
TEST(SettlementTest, DefaultPolicy) {
  const Policy policy = default_policy();
  EXPECT_EQ(policy.name, "wallet default");
  EXPECT_FALSE(policy.source.empty());
  ASSERT_EQ(policy.bands.size(), 4u);
  const std::optional<U256> up_to[] = {wei(kTenCvn), wei(kThousandCvn), wei(kHundredThousandCvn), std::nullopt};
  const std::uint64_t blocks[] = {6, 30, 120, 480};
  const double minutes[] = {2.0, 8.0, 30.0, 120.0};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(policy.bands[i].up_to, up_to[i]);
    EXPECT_EQ(policy.bands[i].blocks, blocks[i]);
    EXPECT_EQ(policy.bands[i].work_minutes, minutes[i]);
    EXPECT_EQ(policy.bands[i].note, i == 3 ? std::optional<std::string>("ask the receiver what they require")
                                           : std::nullopt);
  }
}

// A verdict is "settled" only when the depth reaches the band's blocks, the work on top reaches
// its minutes and the 7-day reorg is shallower than its blocks. Otherwise it is "included", with
// "x of y" progress. Depth is head - block + 1: head 100 and block 95 give 6.
TEST(SettlementTest, IncludedVerdicts) {
  struct Case {
    std::string why;
    std::uint64_t block;
    std::string_view amount;
    ChainView chain;
    std::string word;
    std::string sentence;
    std::uint64_t depth;
    std::uint64_t band_blocks;
    double band_minutes;
  };
  // These views differ only in the age of the head. An age of 121 s or 3 h 59 s adds a note and
  // 120 s does not. Because 3 h 59 s shows as "3 h", hours are cut, not rounded. A settled verdict
  // leaves out the age even at 7200 s.
  ChainView stale_head = view(100, 1.0);
  stale_head.now_unix = stale_head.head_unix + 121;
  ChainView head_120_old = view(100, 1.0);
  head_120_old.now_unix = head_120_old.head_unix + 120;
  ChainView old_head_settled = view(100, 50.0);
  old_head_settled.now_unix = old_head_settled.head_unix + 7200;
  ChainView head_hours_old = view(100, 1.0);
  head_hours_old.now_unix = head_hours_old.head_unix + 3 * 3600 + 59;
  // Worked cases. Work of 7.6 shows as "8" yet falls short of 8. A 7-day reorg of 30 equals band
  // 2's 30 blocks and blocks settling, while 29 allows it. 100000 CVN and 1 wei shows as "100000
  // CVN" because amounts are cut to four decimals, but it still takes band 4. Block 101 above head
  // 100 has depth 0.
  const Case cases[] = {
      {"exactly 10 CVN, depth and work exactly met", 95, kTenCvn, view(100, 2.0), "settled",
       "in block 95, 6 blocks deep with 2 minutes of network work on top; meets the wallet default policy for 10 CVN "
       "(at least 6 blocks and 2 minutes); no reorganisation deeper than 0 seen in 7 days",
       6, 6, 2.0},
      {"10 CVN and 1 wei is band 2", 95, kTenCvnAndOneWei, view(100, 2.0), "included",
       "in block 95, 6 of 30 blocks for 10 CVN, 2 of 8 minutes of work on top", 6, 30, 8.0},
      {"one block short", 96, kTenCvn, view(100, 2.0), "included",
       "in block 96, 5 of 6 blocks for 10 CVN, 2 of 2 minutes of work on top", 5, 6, 2.0},
      {"work 7.6 of 8 shows as 8 and does not settle", 1, "1000000000000000000000", view(100, 7.6), "included",
       "in block 1, 100 of 30 blocks for 1000 CVN, 8 of 8 minutes of work on top", 100, 30, 8.0},
      {"1000 CVN settles in band 2", 1, kThousandCvn, view(100, 8.0, 29), "settled",
       "in block 1, 100 blocks deep with 8 minutes of network work on top; meets the wallet default policy for "
       "1000 CVN (at least 30 blocks and 8 minutes); no reorganisation deeper than 29 seen in 7 days",
       100, 30, 8.0},
      {"a reorg as deep as the band's blocks prevents settling", 1, kThousandCvn, view(100, 8.0, 30), "included",
       "in block 1, 100 of 30 blocks for 1000 CVN, 8 of 8 minutes of work on top; a reorganisation 30 deep was "
       "seen in the last 7 days, deeper than this band allows",
       100, 30, 8.0},
      {"above 100000 CVN: band 4 and its note", 1000, kAboveHundredThousandCvn, view(1479, 120.0), "settled",
       "in block 1000, 480 blocks deep with 120 minutes of network work on top; meets the wallet default policy for "
       "100000 CVN (at least 480 blocks and 120 minutes); no reorganisation deeper than 0 seen in 7 days; ask the "
       "receiver what they require",
       480, 480, 120.0},
      {"exactly 100000 CVN is band 3", 1, kHundredThousandCvn, view(1, 0.0), "included",
       "in block 1, 1 of 120 blocks for 100000 CVN, 0 of 30 minutes of work on top", 1, 120, 30.0},
      {"amounts show 4 digits, cut", 100, "1234567890123456789", view(100, 0.4), "included",
       "in block 100, 1 of 6 blocks for 1.2345 CVN, 0 of 2 minutes of work on top", 1, 6, 2.0},
      {"a block above the head has depth 0", 101, "1", view(100, 0.0), "included",
       "in block 101, 0 of 6 blocks for 0 CVN, 0 of 2 minutes of work on top", 0, 6, 2.0},
      {"a head 120 s old adds nothing", 100, "1", head_120_old, "included",
       "in block 100, 1 of 6 blocks for 0 CVN, 1 of 2 minutes of work on top", 1, 6, 2.0},
      {"a head 121 s old adds its age", 100, "1", stale_head, "included",
       "in block 100, 1 of 6 blocks for 0 CVN, 1 of 2 minutes of work on top; the node's head is 2 min old", 1, 6,
       2.0},
      {"a head hours old", 100, "1", head_hours_old, "included",
       "in block 100, 1 of 6 blocks for 0 CVN, 1 of 2 minutes of work on top; the node's head is 3 h old", 1, 6,
       2.0},
      {"a settled verdict never mentions the head's age", 1, "1", old_head_settled, "settled",
       "in block 1, 100 blocks deep with 50 minutes of network work on top; meets the wallet default policy for 0 "
       "CVN (at least 6 blocks and 2 minutes); no reorganisation deeper than 0 seen in 7 days",
       100, 6, 2.0},
  };
  // met must be true exactly when the word is "settled". An amount of 1 wei shows as "0 CVN"
  // because the shown amount is cut to four decimals.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const SettlementVerdict verdict = settlement_status(TxIncluded{c.block}, wei(c.amount), c.chain, default_policy());
    EXPECT_EQ(verdict.word, c.word);
    EXPECT_EQ(verdict.why, c.sentence);
    EXPECT_EQ(verdict.depth, c.depth);
    EXPECT_EQ(verdict.met, c.word == "settled");
    EXPECT_EQ(verdict.band_blocks, c.band_blocks);
    EXPECT_EQ(verdict.band_work_minutes, c.band_minutes);
  }
}

// Without a successful block a verdict carries no band fields. Sent and dropped show the time from
// sent_unix to now_unix in its largest whole unit (59 s, 1 min, 59 min, 1 h; 7260 s is "2 h"), and
// a now before the send shows "0 s" instead of wrapping. A reverted block above the head shows
// depth 1, where an included one shows 0.
TEST(SettlementTest, NotInABlockAndFailedVerdicts) {
  struct Case {
    TxState state;
    std::uint64_t now;
    std::string word;
    std::string sentence;
    std::optional<std::uint64_t> depth;
  };
  const std::uint64_t sent = 1'700'000'000;
  const Case cases[] = {
      {TxSubmitted{sent}, sent + 59, "sent", "waiting for a block; sent 59 s ago", std::nullopt},
      {TxSubmitted{sent}, sent + 60, "sent", "waiting for a block; sent 1 min ago", std::nullopt},
      {TxSubmitted{sent}, sent + 3599, "sent", "waiting for a block; sent 59 min ago", std::nullopt},
      {TxSubmitted{sent}, sent + 3600, "sent", "waiting for a block; sent 1 h ago", std::nullopt},
      {TxSubmitted{sent}, sent - 5, "sent", "waiting for a block; sent 0 s ago", std::nullopt},
      {TxDropped{sent}, sent + 7260, "dropped",
       "not in a block and no longer in the pool, sent 2 h ago; the fee was too low or it was replaced", std::nullopt},
      {TxReverted{90}, 0, "failed", "in block 90, 11 deep; the execution failed and the fee was still paid", 11},
      {TxReverted{100}, 0, "failed", "in block 100, 1 deep; the execution failed and the fee was still paid", 1},
      {TxReverted{101}, 0, "failed", "in block 101, 1 deep; the execution failed and the fee was still paid", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    // Every case uses head 100 and 500 minutes of work, so only the state and now_unix decide the
    // sentence. With head 100, block 90 is 11 deep.
    ChainView chain = view(100, 500.0);
    chain.now_unix = c.now;
    const SettlementVerdict verdict = settlement_status(c.state, wei(kTenCvn), chain, default_policy());
    EXPECT_EQ(verdict.word, c.word);
    EXPECT_EQ(verdict.why, c.sentence);
    EXPECT_EQ(verdict.depth, c.depth);
    EXPECT_EQ(verdict.met, std::nullopt);
    EXPECT_EQ(verdict.band_blocks, std::nullopt);
    EXPECT_EQ(verdict.band_work_minutes, std::nullopt);
  }
}

// With bounds 5 and 10 wei, 11 wei meets neither, so the last band (2 blocks) applies even though
// it has a bound. Its note "last" is absent because 1 of 2 blocks leaves the verdict "included".
TEST(SettlementTest, AmountAboveEveryBoundUsesTheLastBand) {
  Policy policy{"tight", "a test", {Band{wei("5"), 1, 0.0, std::nullopt}, Band{wei("10"), 2, 0.0, "last"}}};
  const SettlementVerdict verdict = settlement_status(TxIncluded{1}, wei("11"), view(1, 0.0), policy);
  EXPECT_EQ(verdict.band_blocks, 2u);
  EXPECT_EQ(verdict.why, "in block 1, 1 of 2 blocks for 0 CVN, 0 of 0 minutes of work on top");
}

// Shown minutes round half to even: 0.5 shows "0", 1.5 "2" and 2.5 "2". Anything above a half,
// such as 2.5000001, rounds up.
TEST(SettlementTest, HalvesRoundToTheEvenNeighbour) {
  struct Case {
    double work;
    std::string shown;
  };
  const Case cases[] = {{0.5, "0"}, {1.5, "2"}, {2.5, "2"}, {2.5000001, "3"}, {7.49, "7"}, {0.0, "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.work);
    const SettlementVerdict verdict = settlement_status(TxIncluded{100}, wei("1"), view(100, c.work), default_policy());
    EXPECT_EQ(verdict.why, "in block 100, 1 of 6 blocks for 0 CVN, " + c.shown + " of 2 minutes of work on top");
  }
}

// EXPECT_EXIT runs the call in a child process and requires exit code 101 with a matching message
// on standard error.
TEST(SettlementTest, PolicyWithoutBandsStopsTheProgram) {
  const Policy empty{"empty", "none", {}};
  EXPECT_EXIT((void)settlement_status(TxIncluded{1}, wei("1"), view(1, 0.0), empty), ::testing::ExitedWithCode(101),
              "a policy has at least one band");
}

// An empty list, one header, equal timestamps and a timestamp that goes backwards all give 0, so a
// time that does not move forward is never divided by. The 2^200 case checks that a large U256
// difficulty converts to a double exactly; the first header's zero difficulty is skipped in any
// case.
TEST(SettlementTest, WorkPerSecond) {
  struct Case {
    std::vector<Header> headers;
    double rate;
  };
  const Case cases[] = {
      {{}, 0.0},
      {{Header{from_u64(100), 10}}, 0.0},
      {{Header{from_u64(100), 10}, Header{from_u64(100), 10}}, 0.0},
      {{Header{from_u64(100), 20}, Header{from_u64(100), 10}}, 0.0},
      // the first header's difficulty is not counted: (30 + 50) / (40 - 10)
      {{Header{from_u64(1000), 10}, Header{from_u64(30), 25}, Header{from_u64(50), 40}}, 80.0 / 30.0},
      // 2^200 as a float, over one second
      {{Header{U256{}, 0}, Header{from_quantity("0x100000000000000000000000000000000000000000000000000").value(), 1}},
       1606938044258990275541962092341162602522202993782792835301376.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.size());
    EXPECT_EQ(work_per_second(c.headers), c.rate);
  }
}

// (600 + 1200) at 10 per second is 180 s, or 3 minutes. A rate of 0 or below, or no difficulties,
// gives 0.
TEST(SettlementTest, MinutesOfWork) {
  const std::vector<U256> difficulties = {from_u64(600), from_u64(1200)};
  EXPECT_EQ(minutes_of_work(difficulties, 10.0), 3.0);
  EXPECT_EQ(minutes_of_work(difficulties, 0.0), 0.0);
  EXPECT_EQ(minutes_of_work(difficulties, -1.0), 0.0);
  EXPECT_EQ(minutes_of_work({}, 10.0), 0.0);
}

// to_json writes keys in sorted order ("sent_unix" before "state"). up_to is a hex quantity, so 16
// wei is "0x10", and an absent bound or note is null.
TEST(SettlementTest, JsonForms) {
  EXPECT_EQ(to_json(tx_state_to_json(TxSubmitted{5})), R"({"sent_unix":5,"state":"submitted"})");
  EXPECT_EQ(to_json(tx_state_to_json(TxIncluded{7})), R"({"block":7,"state":"included"})");
  EXPECT_EQ(to_json(tx_state_to_json(TxReverted{8})), R"({"block":8,"state":"reverted"})");
  EXPECT_EQ(to_json(tx_state_to_json(TxDropped{9})), R"({"sent_unix":9,"state":"dropped"})");
  const Policy policy{"p", "s", {Band{wei("16"), 6, 2.5, std::nullopt}, Band{std::nullopt, 7, 1.0, "n"}}};
  const JsonValue json = policy_to_json(policy);
  const JsonValue* bands = json.find("bands");
  ASSERT_NE(bands, nullptr);
  ASSERT_EQ(bands->as_array()->size(), 2u);
  const JsonValue& first = bands->as_array()->at(0);
  const JsonValue& last = bands->as_array()->at(1);
  EXPECT_EQ(to_json(*first.find("up_to")), R"("0x10")");
  EXPECT_TRUE(first.find("note")->is_null());
  EXPECT_EQ(first.find("work_minutes")->as_f64(), 2.5);
  EXPECT_TRUE(last.find("up_to")->is_null());
  EXPECT_EQ(to_json(*last.find("note")), R"("n")");
  EXPECT_EQ(to_json(*json.find("name")), R"("p")");
}

// A whole double keeps ".0" (2.0), while infinity and NaN become null. An absent optional is
// written as null, so every key is always present.
TEST(SettlementTest, ViewAndVerdictJsonForms) {
  const double infinite = std::numeric_limits<double>::infinity();
  EXPECT_EQ(to_json(chain_view_to_json(ChainView{10, 20, 30, 2.0, 1, 3})),
            R"({"deepest_reorg_24h":1,"deepest_reorg_7d":3,"head":10,"head_unix":20,"now_unix":30,)"
            R"("work_minutes_on_top":2.0})");
  EXPECT_EQ(to_json(*chain_view_to_json(ChainView{.work_minutes_on_top = infinite}).find("work_minutes_on_top")),
            "null");

  const struct {
    SettlementVerdict verdict;
    std::string_view json;
  } cases[] = {
      {{"sent", "w", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       R"({"band_blocks":null,"band_work_minutes":null,"depth":null,"met":null,"why":"w","word":"sent"})"},
      {{"settled", "w", 6, true, 6, 2.0},
       R"({"band_blocks":6,"band_work_minutes":2.0,"depth":6,"met":true,"why":"w","word":"settled"})"},
      {{"included", "w", 1, false, 6, 0.0},
       R"({"band_blocks":6,"band_work_minutes":0.0,"depth":1,"met":false,"why":"w","word":"included"})"},
      {{"included", "w", 1, false, 6, std::numeric_limits<double>::quiet_NaN()},
       R"({"band_blocks":6,"band_work_minutes":null,"depth":1,"met":false,"why":"w","word":"included"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(verdict_to_json(c.verdict)), c.json) << c.verdict.word;
}

}  // namespace
}  // namespace core
