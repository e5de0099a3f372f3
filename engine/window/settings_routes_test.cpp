// The window's settings, website and receipt routes as the window meets them, through the built engine.
#include "engine/window/settings_routes.h"

#include <sodium.h>

#include <array>
#include <filesystem>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "authority/receipts.h"
#include "core/hex.h"
#include "core/json.h"
#include "engine/data_records.h"
#include "engine/test_window_host.h"

namespace {

using engine_test::json;

// Adds nothing to the host fixture: each test runs the built engine with start, talks to it
// through post and call, and checks what it leaves under data_file.
class SettingsRoutesTest : public engine_test::WindowHostTest {};

// The cases run in order against one engine, so each expectation builds on the state the earlier
// cases left.
TEST_F(SettingsRoutesTest, TakesTextsAndWholeNumbersOnlyAndWritesTheFileEveryTime) {
  start();
  // The expected settings start from the defaults, with rpc set to the fake node's address that
  // the host is started with.
  engine::Settings expected = engine::default_settings();
  expected.rpc = node_.url();
  struct Case {
    std::string body;
    std::optional<std::string> rpc, theme;
    std::optional<std::uint64_t> idle;
  };
  // The first six idle values are refused silently: a fraction, a negative, a text, 7.0 and 7e0
  // (not whole-number literals), and 18446744073709551616, one past the largest 64-bit value. Each
  // of them still gets a 200 answer and a rewritten file. -0 is taken as 0. Wrong types (rpc 1,
  // theme null) leave a field alone, and bridge_on and tokens are not taken by this route. "{}",
  // "[]" and an empty body change nothing.
  const Case cases[] = {
      {R"({"idle_lock_min": 5.5})"},
      {R"({"idle_lock_min": -1})"},
      {R"({"idle_lock_min": "7"})"},
      {R"({"idle_lock_min": 7.0})"},
      {R"({"idle_lock_min": 7e0})"},
      {R"({"idle_lock_min": 18446744073709551616})"},
      {R"({"idle_lock_min": 0})", {}, {}, 0},
      {R"({"idle_lock_min": 7})", {}, {}, 7},
      {R"({"idle_lock_min": -0})", {}, {}, 0},
      {R"({"idle_lock_min": 18446744073709551615})", {}, {}, 18446744073709551615u},
      {R"({"rpc": "", "theme": "dark"})", "", "dark"},
      {R"({"rpc": 1, "theme": null, "bridge_on": false, "tokens": [1]})"},
      {R"({"rpc": "http://127.0.0.1:1/", "theme": "", "idle_lock_min": 3})", "http://127.0.0.1:1/", "", 3},
      {"{}"},
      {"[]"},
      {""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Only the fields a case names change. For example, after the max-value case, the case that
    // sets rpc "" and theme "dark" keeps idle_lock_min at 18446744073709551615.
    if (c.rpc) expected.rpc = *c.rpc;
    if (c.theme) expected.theme = *c.theme;
    if (c.idle) expected.idle_lock_min = *c.idle;
    // Removed first: an answer without a write would leave no file.
    ASSERT_TRUE(std::filesystem::remove(data_file("settings.json")));
    // One answer serves both the POST and the later GET, which shows that memory and file agree.
    const std::string answer = core::to_json(engine::settings_json(expected));
    EXPECT_EQ(post("api/settings", c.body), ok(answer));
    // Compared byte for byte with settings_text, so the file's layout is fixed as well as its
    // values.
    EXPECT_EQ(corvan_testing::read_file(data_file("settings.json")), engine::settings_text(expected));
    EXPECT_EQ(call("GET", "api/settings"), ok(answer));
  }
  // The restart reads settings.json back. Theme "" and idle 3 from the last case with values must
  // survive it.
  start();
  expected.rpc = node_.url();  // the host's --rpc replaces the saved node
  EXPECT_EQ(call("GET", "api/settings").body, core::to_json(engine::settings_json(expected))) << "kept across a start";
}

// Only a JSON false turns websites off. A text, 0, an absent member and an array body all turn
// them on.
TEST_F(SettingsRoutesTest, WebsitesAreOnUnlessOnIsFalse) {
  start();
  struct Case {
    std::string body;
    bool on;
  };
  // Each true case comes right after a false one, so every answer that turns websites on is seen
  // flipping the stored value back.
  const Case cases[] = {
      {R"({"on": false})", false}, {R"({"on": "on"})", true},  {R"({"on": false})", false},
      {"{}", true},                {R"({"on": false})", false}, {R"({"on": 0})", true},
      {R"({"on": false})", false}, {"[false]", true},          {R"({"on": true})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(post("api/bridge/on", c.body), ok(c.on ? R"({"on":true})" : R"({"on":false})"));
    // The saved file is parsed back, so each answer must come with its own write.
    const auto saved = engine::parse_settings(corvan_testing::read_file(data_file("settings.json")));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->bridge_on, c.on);
  }
}

// The file is seeded before start so the engine loads it. Two entries share an origin exactly, and
// one differs only in letter case.
TEST_F(SettingsRoutesTest, RemovesConnectedSitesByExactOriginAndRewritesTheList) {
  ASSERT_TRUE(corvan_testing::write_file(
      data_file("sites.json"),
      R"([["https://a.example",1,2],["https://A.example",3,4],["https://a.example",5,6]])"));
  start();
  // A body without an origin is refused before the list is touched.
  EXPECT_EQ(post("api/bridge/sites/remove", "{}"), refused("missing origin"));
  const std::vector<engine::Site> all = {
      {"https://a.example", 1, 2}, {"https://A.example", 3, 4}, {"https://a.example", 5, 6}};
  // An origin that matches nothing still answers the whole list and rewrites the file.
  EXPECT_EQ(post("api/bridge/sites/remove", R"({"origin": "https://b.example"})"),
            ok(R"({"sites":)" + core::to_json(engine::sites_json(all)) + "}"));
  EXPECT_EQ(corvan_testing::read_file(data_file("sites.json")), engine::sites_text(all)) << "rewritten all the same";

  EXPECT_EQ(post("api/bridge/sites/remove", R"({"origin": "https://a.example"})"),
            ok(R"({"sites":[{"connected_unix":3,"last_seen_unix":4,"origin":"https://A.example"}]})"));
  EXPECT_EQ(corvan_testing::read_file(data_file("sites.json")),
            engine::sites_text(std::vector<engine::Site>{{"https://A.example", 3, 4}}));
  // api/activity answers ok whatever body it gets.
  EXPECT_EQ(post("api/activity", R"({"anything": [1]})"), ok(R"({"ok":true})"));
}

// The sites file is seeded so that the remove case has an entry to take away.
TEST_F(SettingsRoutesTest, AWriteThatFailsIsReportedTheOldFileStaysAndTheChangeLivesInMemory) {
  ASSERT_TRUE(corvan_testing::write_file(data_file("sites.json"), R"([["https://a.example",1,2]])"));
  start();
  const std::string settings_before = corvan_testing::read_file(data_file("settings.json"));
  const std::string sites_before = corvan_testing::read_file(data_file("sites.json"));
  // A folder where the temporary file would go fails every write of that file, even for root.
  for (const char* name : {"settings.json.tmp", "sites.json.tmp", "watch.json.tmp"}) {
    std::filesystem::create_directories(data_file(name) + "/in-the-way");
  }
  // Every failed write must answer a text ending in "(os error N)", whatever the message before
  // it.
  const std::regex io_error(R"re(\{"error":".* \(os error [0-9]+\)"\})re");
  struct Case {
    std::string rest, body;
  };
  // Four routes, each needing a write: settings.json for theme and for bridge_on, sites.json for
  // the removal, and watch.json for the watch import.
  const Case cases[] = {
      {"api/settings", R"({"theme": "dark"})"},
      {"api/bridge/on", R"({"on": false})"},
      {"api/bridge/sites/remove", R"({"origin": "https://a.example"})"},
      {"api/import", R"({"mode": "watch", "data": "0x9858EfFD232B4033E47d90003D41EC34EcaEda94"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    const corvan_testing::HttpAnswer answer = post(c.rest, c.body);
    // A failed write answers 400, even though the change itself was taken.
    EXPECT_EQ(answer.status, 400);
    EXPECT_TRUE(std::regex_match(answer.body, io_error)) << answer.body;
  }
  // The old files are left byte for byte, and no watch.json appears.
  EXPECT_EQ(corvan_testing::read_file(data_file("settings.json")), settings_before);
  EXPECT_EQ(corvan_testing::read_file(data_file("sites.json")), sites_before);
  EXPECT_FALSE(std::filesystem::exists(data_file("watch.json")));

  // The changes still live in memory: theme dark and websites off, though neither reached the
  // file.
  const core::JsonValue settings = json(call("GET", "api/settings").body);
  EXPECT_EQ(core::to_json(*settings.find("theme")), "\"dark\"");
  EXPECT_EQ(core::to_json(*settings.find("bridge_on")), "false");
  // Once writes work again, the next one brings the files in line with what the state kept.
  for (const char* name : {"settings.json.tmp", "sites.json.tmp"}) std::filesystem::remove_all(data_file(name));
  EXPECT_EQ(post("api/bridge/sites/remove", R"({"origin": "x"})"), ok(R"({"sites":[]})"));
  EXPECT_EQ(corvan_testing::read_file(data_file("sites.json")), "[]");
  // An empty settings change is enough to write the kept theme and bridge_on to the file.
  EXPECT_EQ(post("api/settings", "{}").status, 200);
  const auto saved = engine::parse_settings(corvan_testing::read_file(data_file("settings.json")));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->theme, "dark");
  EXPECT_FALSE(saved->bridge_on);
  // The watch record was not kept: the wallet is no watch-only one.
  EXPECT_EQ(post("api/reveal", "{}"), refused("missing password"));
}

// hex_encode's text without its first two characters, the form the receipt lines carry. It is also
// used for the keys.
std::string digits(std::span<const std::uint8_t> bytes) { return core::hex_encode(bytes).substr(2); }

// Three chained receipts with weights 5, 3 and 4 give running totals 5, 8 and 12. The third has a
// broken signature, so two verify and 8 is counted. last_digest is the second digest, the last
// good one.
TEST_F(SettingsRoutesTest, VerifiesAPoolsReceiptsAndAnswersTheReportWithSortedKeys) {
  // A pool that signs with libsodium, as a pool would.
  ASSERT_GE(sodium_init(), 0);
  // A fixed seed gives the same pool key pair on every run.
  std::array<std::uint8_t, 32> seed;
  seed.fill(0x42);
  std::array<std::uint8_t, 32> pool_public{};
  std::array<std::uint8_t, 64> pool_secret{};
  crypto_sign_seed_keypair(pool_public.data(), pool_secret.data(), seed.data());
  // The member's key is 32 bytes of 0x22. Every receipt names it.
  core::Hash32 member;
  member.fill(0x22);
  const std::string member_key = digits(member);
  std::string lines;
  std::vector<std::string> digests;
  const std::uint64_t weights[] = {5, 3, 4};
  std::uint64_t total = 0;
  // An all-zero prev goes into the first digest, while the first line writes its prev as an empty
  // text.
  core::Hash32 prev{};
  for (std::uint64_t seq = 1; seq <= 3; ++seq) {
    total += weights[seq - 1];
    core::Hash32 share;
    // Shares are filled with 0x11, 0x12 and 0x13 for seq 1 to 3, so each verdict can rebuild its
    // share hash.
    share.fill(static_cast<std::uint8_t>(0x10 + seq));
    const core::Hash32 digest = authority::receipt_digest(seq, share, member, weights[seq - 1], total, prev);
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), pool_secret.data());
    if (seq == 3) sig[0] ^= 1;  // the last one is not the pool's
    lines += "{\"seq\":" + std::to_string(seq) + ",\"share_hash\":\"" + digits(share) + "\",\"key\":\"" + member_key +
             "\",\"weight\":" + std::to_string(weights[seq - 1]) + ",\"total\":" + std::to_string(total) +
             ",\"digest\":\"" + digits(digest) + "\",\"prev\":\"" + (seq == 1 ? "" : digits(prev)) +
             "\",\"pool_key\":\"\",\"sig\":\"" + digits(sig) + "\"}\n";
    digests.push_back(digits(digest));
    prev = digest;
  }
  // Builds one expected verdict with keys in sorted order. An empty reason means ok true.
  const auto verdict = [&](std::uint64_t seq, std::string_view reason, std::uint64_t weight, std::uint64_t running) {
    core::Hash32 share;
    share.fill(static_cast<std::uint8_t>(0x10 + seq));
    return "{\"ok\":" + std::string(reason.empty() ? "true" : "false") + ",\"reason\":\"" + std::string(reason) +
           "\",\"seq\":" + std::to_string(seq) + ",\"share_hash\":\"" + digits(share) +
           "\",\"total\":" + std::to_string(running) + ",\"weight\":" + std::to_string(weight) + "}";
  };
  const std::string pool_key = digits(pool_public);
  // pool_key is sent with a 0x prefix and member_key without one, and the report answers both in
  // the unprefixed form. pool_key in each line is empty, so only the body's key is used.
  const std::string body = "{\"lines\":" + core::json_quote(lines) + ",\"pool_key\":\"0x" + pool_key +
                           "\",\"member_key\":\"" + member_key + "\"}";

  start();
  // pool_total is 8, not 12: only the verified receipts' running total counts.
  EXPECT_EQ(post("api/receipts/verify", body),
            ok("{\"bad\":1,\"last_digest\":\"" + digests[1] + "\",\"member_key\":\"" + member_key +
               "\",\"pool_key\":\"" + pool_key + "\",\"pool_total\":8,\"receipts\":3,\"verdicts\":[" +
               verdict(1, "", 5, 5) + "," + verdict(2, "", 3, 8) + "," +
               verdict(3, "the signature does not verify under the pool key", 4, 12) +
               "],\"verified\":2,\"weight_counted\":8}"));

  const std::string not_json_text = core::error_text(core::parse_json("not json").error());
  // The fourth line is not JSON, and its error comes first, though the body has no keys: the lines
  // are parsed before the keys are checked.
  EXPECT_EQ(post("api/receipts/verify", "{\"lines\":" + core::json_quote(lines + "not json\n") + "}"),
            refused("line 4: " + not_json_text)) << "the lines are read before the keys";
  // With no lines, the checks run in order: pool_key present, then member_key present, then the
  // key length, where "00" is 1 byte.
  EXPECT_EQ(post("api/receipts/verify", "{\"lines\":\"\"}"), refused("missing pool_key"));
  EXPECT_EQ(post("api/receipts/verify", "{\"lines\":\"\",\"pool_key\":\"00\"}"), refused("missing member_key"));
  EXPECT_EQ(post("api/receipts/verify", "{\"lines\":\"\",\"pool_key\":\"00\",\"member_key\":\"" + member_key + "\"}"),
            refused("pool key has 1 bytes, not 32"));
}

}  // namespace
