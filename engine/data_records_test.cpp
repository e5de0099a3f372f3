/*
 * Tests the data-record functions with gtest, mostly as tables of cases run under SCOPED_TRACE.
 * Each case either must parse to an expected record or must fail. Separate tests pin the exact
 * error texts, the exact pretty file texts and the compact window JSON. Round trips check that
 * what the writers produce reads back equal, and a last test covers remove_sites by the origins
 * left.
 */
#include "engine/data_records.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"

namespace {

using engine::Settings;
using engine::Sent;
using engine::Site;
using engine::WatchFile;
using namespace std::string_literals;

// The third built-in network's first node URL, as published for it.
constexpr std::string_view kDefaultRpc = "https://rpc1.devnet5.corvan-labs.invalid";
// An address with its published EIP-55 checksum, the same in lower case, and with one letter's case wrong.
constexpr std::string_view kChecksummed = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
// Parses to the same address as kChecksummed; every writer is expected to give it back in
// checksummed form.
constexpr std::string_view kLowerCase = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
// Differs from kChecksummed only in the case of its last character, so the checksum fails and any
// record holding it is rejected.
constexpr std::string_view kBadChecksum = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD";

// .value() throws if parsing fails, so this helper is used only on the good address texts.
core::Address address(std::string_view text) { return core::parse_address(text).value(); }

// Builds expected token values straight from JSON text, without going through read_tokens.
core::JsonValue json(std::string_view text) { return core::parse_json(text).value(); }

// Fills Settings in member order; bridge_on and tokens default to the values a file may leave out.
Settings settings(std::string rpc, std::uint64_t idle, std::string theme, bool bridge_on = true,
                  std::vector<core::JsonValue> tokens = {}) {
  return Settings{std::move(rpc), idle, std::move(theme), bridge_on, std::move(tokens)};
}

TEST(DefaultSettingsTest, AreTheThirdNetworksNodeFiveMinutesSystemThemeBridgeOnNoTokens) {
  // The size check stands apart from the equality below, so a changed constant fails on its own
  // line as well.
  EXPECT_EQ(kDefaultRpc.size(), 40u);
  EXPECT_EQ(engine::default_settings(), settings(std::string(kDefaultRpc), 5, "system"));
}

TEST(ParseSettingsTest, ReadsEitherFormOrFailsTheWholeFile) {
  struct Case {
    std::string why, text;
    std::optional<Settings> expected;  // none: the file gives the defaults
  };
  // The three required members, spliced between braces by several cases and followed by extra
  // members in others.
  const std::string three = R"("rpc": "http://n", "idle_lock_min": 7, "theme": "dark")";
  // Among the accepted cases: unknown members are skipped even when nested, token objects come
  // back sorted at every depth, and 18446744073709551615 is accepted. Among the rejected: one more
  // than that, 1.5 and 7e0, array forms of 0, 2 and 6 values, and a repeated theme.
  const Case cases[] = {
      {"three members: bridge on, no tokens", "{" + three + "}", settings("http://n", 7, "dark")},
      {"any order, unknown members skipped, tokens kept with sorted members",
       R"({"tokens": [1, "a", {"b": 2, "a": {"d": 1, "c": 2}}], "extra": {"x": [1, {"y": null}]}, "theme": "",
           "bridge_on": false, "idle_lock_min": 0, "rpc": ""})",
       settings("", 0, "", false, {json("1"), json("\"a\""), json(R"({"a":{"c":2,"d":1},"b":2})")})},
      {"array of three values", R"(["http://n", 7, "dark"])", settings("http://n", 7, "dark")},
      {"array of five values", R"(["http://n", 7, "dark", false, [null]])",
       settings("http://n", 7, "dark", false, {json("null")})},
      {"JSON white space around the value", " \t\r\n{" + three + "}\n\r\t ", settings("http://n", 7, "dark")},
      {"the largest idle time", R"({"rpc": "", "idle_lock_min": 18446744073709551615, "theme": ""})",
       settings("", 18446744073709551615u, "")},
      {"no theme", R"({"rpc": "http://n", "idle_lock_min": 7})", std::nullopt},
      {"no rpc", R"({"idle_lock_min": 7, "theme": "dark"})", std::nullopt},
      {"negative idle time", R"({"rpc": "http://n", "idle_lock_min": -1, "theme": "dark"})", std::nullopt},
      {"fractional idle time", R"({"rpc": "http://n", "idle_lock_min": 1.5, "theme": "dark"})", std::nullopt},
      {"idle time with an exponent", R"({"rpc": "http://n", "idle_lock_min": 7e0, "theme": "dark"})", std::nullopt},
      {"idle time beyond 64 bits", R"({"rpc": "", "idle_lock_min": 18446744073709551616, "theme": ""})",
       std::nullopt},
      {"idle time as text", R"({"rpc": "http://n", "idle_lock_min": "7", "theme": "dark"})", std::nullopt},
      {"bridge_on as text", "{" + three + R"(, "bridge_on": "true"})", std::nullopt},
      {"bridge_on null", "{" + three + R"(, "bridge_on": null})", std::nullopt},
      {"tokens not an array", "{" + three + R"(, "tokens": {}})", std::nullopt},
      {"rpc null", R"({"rpc": null, "idle_lock_min": 7, "theme": "dark"})", std::nullopt},
      {"array of six values", R"(["http://n", 7, "dark", true, [], 1])", std::nullopt},
      {"array of two values", R"(["http://n", 7])", std::nullopt},
      {"empty array", "[]", std::nullopt},
      {"a member given twice", "{" + three + R"(, "theme": "light"})", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{" + three + "}", std::nullopt},
      {"text after the value", "{" + three + "} x", std::nullopt},
      {"a second value", "{" + three + "}{}", std::nullopt},
      {"not UTF-8", R"({"rpc": "http://n)" "\xff" R"(", "idle_lock_min": 7, "theme": "dark"})", std::nullopt},
      {"empty file", "", std::nullopt},
      {"not a record", "\"http://n\"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto read = engine::parse_settings(c.text);
    // Whatever the Case comment says, a case without an expected value must fail, and its error
    // must be of kind Json.
    if (!c.expected) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, core::ErrorKind::Json);
      continue;
    }
    // On an unexpected failure, the message prints error_text to show which field broke.
    ASSERT_TRUE(read.has_value()) << core::error_text(read.error());
    EXPECT_EQ(*read, *c.expected);
  }
}

TEST(ParseDataFileTest, SaysWhyAFileCannotBeRead) {
  struct Case {
    std::string why, text, error;
  };
  const Case cases[] = {
      {"not UTF-8", "[\"\xc3\"]", "not UTF-8"},
      {"the parser's fault with its position", "[] []", "trailing characters at line 1 column 4"},
      {"a record fault with its position", "[\n  {\"origin\": \"o\", \"origin\": \"p\"}\n]",
       "duplicate field `origin` at line 2 column 26"},
      {"a list that is not an array", "{}", "invalid type: map, expected a sequence at line 1 column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Every case here is expected to fail, so only the text of the error is compared.
    const auto read = engine::parse_sites(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(core::error_text(read.error()), c.error);
  }
}

TEST(ParseHistoryTest, ReadsEveryEntryOrNone) {
  // A hash in the expected form, "0x" and 64 hex digits, shared by every object-form entry.
  const std::string hash = "0x" + std::string(64, 'a');
  // to_member carries its own trailing ", " so that a case can drop the to member by passing "".
  // value_member can append from and nonce after the value.
  const auto entry = [&](std::string to_member, std::string value_member) {
    return R"({"hash": ")" + hash + "\", " + to_member + value_member + R"(, "sent_unix": 5, "sentences": ["Send 1 CVN"]})";
  };
  const std::string to = R"("to": ")" + std::string(kChecksummed) + "\", ";
  // The expected entry: 1000 units, sent_unix 5, one sentence, and from and nonce absent.
  const Sent thousand{hash, address(kChecksummed), core::from_u64(1000), 5, {"Send 1 CVN"}};
  struct Case {
    std::string why, text;
    std::optional<std::vector<Sent>> expected;  // none: the file gives an empty history
  };
  // "1000", "0x3e8" and "0X3E8" all read as 1000 (3·256 + 14·16 + 8). "0x1" followed by 64 zeros
  // is 2^256, one past the largest amount, and fails, as does an amount given as a JSON number.
  // The array forms with 5 and 7 values both read.
  const Case cases[] = {
      {"empty", "[]", std::vector<Sent>{}},
      {"decimal and hex texts of one amount", "[" + entry(to, R"("value": "1000")") + ", " +
                                                  entry(to, R"("value": "0x3e8")") + ", " +
                                                  entry(to, R"("value": "0X3E8")") + "]",
       std::vector<Sent>{thousand, thousand, thousand}},
      {"lower-case address, array-form entry",
       "[[\"h\", \"" + std::string(kLowerCase) + "\", \"0x0\", 0, []]]",
       std::vector<Sent>{Sent{"h", address(kChecksummed), core::U256{}, 0, {}}}},
      {"with the sender and nonce", "[" + entry(to, R"("value": "1000", "from": ")" + std::string(kLowerCase) +
                                                     R"(", "nonce": 3)") + "]",
       std::vector<Sent>{Sent{hash, address(kChecksummed), core::from_u64(1000), 5, {"Send 1 CVN"},
                              address(kChecksummed), 3}}},
      {"array-form entry with the sender and nonce",
       "[[\"h\", \"" + std::string(kLowerCase) + "\", \"0x0\", 0, [], \"" + std::string(kLowerCase) + "\", 7]]",
       std::vector<Sent>{Sent{"h", address(kChecksummed), core::U256{}, 0, {}, address(kChecksummed), 7}}},
      {"a nonce that is no number", "[" + entry(to, R"("value": "1", "nonce": "3")") + "]", std::nullopt},
      {"to null", "[" + entry(R"("to": null, )", R"("value": "1")") + "]", std::nullopt},
      {"to missing", "[" + entry("", R"("value": "1")") + "]", std::nullopt},
      {"value a JSON number", "[" + entry(to, R"("value": 1000)") + "]", std::nullopt},
      {"value beyond 256 bits", "[" + entry(to, R"("value": "0x1)" + std::string(64, '0') + "\"") + "]",
       std::nullopt},
      {"to with a wrong checksum", "[" + entry(R"("to": ")" + std::string(kBadChecksum) + "\", ", R"("value": "1")") +
                                       "]",
       std::nullopt},
      {"one bad entry after a good one", "[" + entry(to, R"("value": "1")") + ", " + entry(to, R"("value": 1)") + "]",
       std::nullopt},
      {"an entry that is not a record", "[\"0x3e8\"]", std::nullopt},
      {"not an array", entry(to, R"("value": "1")"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto read = engine::parse_history(c.text);
    if (!c.expected) {
      // Failing cases here check only that nothing is returned, not the error kind.
      EXPECT_FALSE(read.has_value());
      continue;
    }
    ASSERT_TRUE(read.has_value()) << core::error_text(read.error());
    EXPECT_EQ(*read, *c.expected);
  }
}

// A record with watch_only false still reads, since the value is only stored. A lower-case address
// compares equal to the checksummed one.
TEST(ParseWatchFileTest, AnyPresentRecordWithAGoodAddress) {
  const auto record = [](std::string_view watch_only, std::string_view text) {
    return "{\"watch_only\": " + std::string(watch_only) + ", \"address\": \"" + std::string(text) +
           "\", \"created_unix\": 1700000000}";
  };
  struct Case {
    std::string why, text;
    std::optional<WatchFile> expected;  // none: no watch record
  };
  const Case cases[] = {
      {"as the import writes it", record("true", kChecksummed), WatchFile{true, address(kChecksummed), 1700000000}},
      {"watch_only false", record("false", kChecksummed), WatchFile{false, address(kChecksummed), 1700000000}},
      {"lower-case address", record("true", kLowerCase), WatchFile{true, address(kChecksummed), 1700000000}},
      {"array form", "[true, \"" + std::string(kChecksummed) + "\", 1]", WatchFile{true, address(kChecksummed), 1}},
      {"mixed case with a wrong checksum", record("true", kBadChecksum), std::nullopt},
      {"watch_only as text", record("\"true\"", kChecksummed), std::nullopt},
      {"no created_unix", "{\"watch_only\": true, \"address\": \"" + std::string(kChecksummed) + "\"}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto read = engine::parse_watch_file(c.text);
    if (!c.expected) {
      EXPECT_FALSE(read.has_value());
      continue;
    }
    ASSERT_TRUE(read.has_value()) << core::error_text(read.error());
    EXPECT_EQ(*read, *c.expected);
  }
}

// Object and array forms may be mixed in one list. The second call fails because its object lacks
// last_seen_unix, even though the entry before it is good.
TEST(ParseSitesTest, ReadsEveryEntryOrNone) {
  const auto sites = engine::parse_sites(
      R"([{"last_seen_unix": 2, "origin": "https://a.example", "connected_unix": 1}, ["https://b.example", 3, 4]])");
  ASSERT_TRUE(sites.has_value()) << core::error_text(sites.error());
  EXPECT_EQ(*sites, (std::vector<Site>{{"https://a.example", 1, 2}, {"https://b.example", 3, 4}}));
  EXPECT_FALSE(
      engine::parse_sites(R"([["https://a.example", 1, 2], {"origin": "b", "connected_unix": 3}])").has_value());
}

// The defaults give the exact pretty text, with an empty tokens array written inline as "[]".
TEST(DataFileTextTest, SettingsAreWrittenInMemberOrderWithSortedTokenMembers) {
  EXPECT_EQ(engine::settings_text(engine::default_settings()),
            "{\n"
            "  \"rpc\": \"https://rpc1.devnet5.corvan-labs.invalid\",\n"
            "  \"idle_lock_min\": 5,\n"
            "  \"theme\": \"system\",\n"
            "  \"bridge_on\": true,\n"
            "  \"tokens\": []\n"
            "}");
  // Read from the array form. The theme checks escaping of the quote and backslash while é is
  // written as is, and the token object comes back with address, decimals and symbol sorted.
  const auto read = engine::parse_settings(
      R"(["http://n", 0, "dark \"q\" \\ é", false, [{"symbol": "X", "address": "0x1", "decimals": 18}, []]])");
  ASSERT_TRUE(read.has_value()) << core::error_text(read.error());
  EXPECT_EQ(engine::settings_text(*read),
            "{\n"
            "  \"rpc\": \"http://n\",\n"
            "  \"idle_lock_min\": 0,\n"
            "  \"theme\": \"dark \\\"q\\\" \\\\ é\",\n"
            "  \"bridge_on\": false,\n"
            "  \"tokens\": [\n"
            "    {\n"
            "      \"address\": \"0x1\",\n"
            "      \"decimals\": 18,\n"
            "      \"symbol\": \"X\"\n"
            "    },\n"
            "    []\n"
            "  ]\n"
            "}");
}

// The file lists members in reverse, yet the output follows record order. The amount becomes
// lower-case hex "0x3e8", the address comes out checksummed and the tab is escaped.
TEST(DataFileTextTest, HistorySitesAndWatchRecordAreWrittenInMemberOrder) {
  const auto history = engine::parse_history(
      "[{\"sentences\": [\"Send 1000 units\", \"tab\\there\"], \"sent_unix\": 9, \"value\": \"1000\", \"to\": \"" +
      std::string(kLowerCase) + "\", \"hash\": \"0xab\"}]");
  ASSERT_TRUE(history.has_value()) << core::error_text(history.error());
  EXPECT_EQ(engine::history_text(*history),
            "[\n"
            "  {\n"
            "    \"hash\": \"0xab\",\n"
            "    \"to\": \"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\",\n"
            "    \"value\": \"0x3e8\",\n"
            "    \"sent_unix\": 9,\n"
            "    \"sentences\": [\n"
            "      \"Send 1000 units\",\n"
            "      \"tab\\there\"\n"
            "    ]\n"
            "  }\n"
            "]");
  // from and nonce come last, and only because they are set. The zero address is written as 0x and
  // 40 zeros, the zero amount as "0x0".
  EXPECT_EQ(engine::history_text(std::vector<Sent>{Sent{"0x2", core::Address{}, core::U256{}, 0, {},
                                                        address(kLowerCase), 12}}),
            "[\n"
            "  {\n"
            "    \"hash\": \"0x2\",\n"
            "    \"to\": \"0x0000000000000000000000000000000000000000\",\n"
            "    \"value\": \"0x0\",\n"
            "    \"sent_unix\": 0,\n"
            "    \"sentences\": [],\n"
            "    \"from\": \"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\",\n"
            "    \"nonce\": 12\n"
            "  }\n"
            "]");
  EXPECT_EQ(engine::history_text({}), "[]");
  EXPECT_EQ(engine::history_text(std::vector<Sent>{Sent{"0x1", core::Address{}, core::U256{}, 0, {}}}),
            "[\n"
            "  {\n"
            "    \"hash\": \"0x1\",\n"
            "    \"to\": \"0x0000000000000000000000000000000000000000\",\n"
            "    \"value\": \"0x0\",\n"
            "    \"sent_unix\": 0,\n"
            "    \"sentences\": []\n"
            "  }\n"
            "]");

  EXPECT_EQ(engine::sites_text({}), "[]");
  EXPECT_EQ(engine::sites_text(std::vector<Site>{{"https://a.example", 1, 2}}),
            "[\n"
            "  {\n"
            "    \"origin\": \"https://a.example\",\n"
            "    \"connected_unix\": 1,\n"
            "    \"last_seen_unix\": 2\n"
            "  }\n"
            "]");

  EXPECT_EQ(engine::serialize_watch_file(WatchFile{true, address(kLowerCase), 1700000000}),
            "{\n"
            "  \"watch_only\": true,\n"
            "  \"address\": \"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\",\n"
            "  \"created_unix\": 1700000000\n"
            "}");
}

// Round trips through edge values: a control character, a quote, a backslash and a non-ASCII
// character in rpc, the largest 64-bit idle time, and tokens with negative and fractional numbers.
// History adds the largest amount, an empty hash and nonce 0, which is kept because presence
// decides writing.
TEST(DataFileTextTest, WhatIsWrittenReadsBackTheSame) {
  const Settings odd = settings("\x01 \"\\ ☃", 18446744073709551615u, "", false,
                                {json(R"({"a":[1,-2,1.5,"x"],"b":{}})"), json("true")});
  EXPECT_EQ(engine::parse_settings(engine::settings_text(odd)), odd);
  const std::vector<Sent> history{Sent{"h", address(kChecksummed), core::u256_max(), 1, {"", "\n"}},
                                  Sent{"", core::Address{}, core::from_u64(1), 2, {}},
                                  Sent{"n", core::Address{}, core::from_u64(1), 2, {}, address(kChecksummed), 0}};
  EXPECT_EQ(engine::parse_history(engine::history_text(history)), history);
  const std::vector<Site> sites{{"https://a.example", 1, 2}, {"", 0, 18446744073709551615u}};
  EXPECT_EQ(engine::parse_sites(engine::sites_text(sites)), sites);
  const WatchFile watch{false, address(kChecksummed), 0};
  EXPECT_EQ(engine::parse_watch_file(engine::serialize_watch_file(watch)), watch);
}

// Compact to_json output; the token is built by json() with b before a and still comes out with a
// first.
TEST(WindowJsonTest, SettingsAndSitesAreObjectsWithSortedMembers) {
  EXPECT_EQ(core::to_json(engine::settings_json(engine::default_settings())),
            R"({"bridge_on":true,"idle_lock_min":5,"rpc":"https://rpc1.devnet5.corvan-labs.invalid",)"
            R"("theme":"system","tokens":[]})");
  EXPECT_EQ(core::to_json(engine::settings_json(settings("r", 1, "t", false, {json(R"({"b":1,"a":2})")}))),
            R"({"bridge_on":false,"idle_lock_min":1,"rpc":"r","theme":"t","tokens":[{"a":2,"b":1}]})");
  // The list keeps b before a while each object's members are sorted.
  EXPECT_EQ(core::to_json(engine::sites_json(std::vector<Site>{{"https://b.example", 1, 2}, {"a", 3, 4}})),
            R"([{"connected_unix":1,"last_seen_unix":2,"origin":"https://b.example"},)"
            R"({"connected_unix":3,"last_seen_unix":4,"origin":"a"}])");
  EXPECT_EQ(core::to_json(engine::sites_json({})), "[]");
}

TEST(RemoveSitesTest, RemovesEveryExactMatchAndKeepsTheOrder) {
  struct Case {
    std::string why, origin;
    std::vector<std::string> left;
  };
  // Both lower-case a entries go in the first case. The upper-case origin matches nothing, because
  // comparison is byte for byte, and an absent origin leaves all four.
  const Case cases[] = {
      {"connected twice", "https://a.example", {"https://b.example", "https://A.example"}},
      {"differs only in case", "https://A.EXAMPLE", {"https://a.example", "https://b.example", "https://a.example",
                                                     "https://A.example"}},
      {"not connected", "https://c.example", {"https://a.example", "https://b.example", "https://a.example",
                                              "https://A.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh list for each case, holding two identical origins and one that differs only in
    // letter case.
    std::vector<Site> sites{{"https://a.example", 1, 1}, {"https://b.example", 2, 2}, {"https://a.example", 3, 3},
                            {"https://A.example", 4, 4}};
    engine::remove_sites(sites, c.origin);
    std::vector<std::string> left;
    for (const Site& site : sites) left.push_back(site.origin);
    EXPECT_EQ(left, c.left);
  }
}

}  // namespace
