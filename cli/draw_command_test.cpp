/*
 * Tests run_draw against a scripted node whose eight answers are queued in the order the draw asks
 * for them. Answers holds the default replies, which each case edits, and run wires string writers
 * into a WalletIo and parses the output. member reads one dotted path from the report, so the
 * table cases check only the members they change. The cases check either those members, or an
 * error text together with empty output. The last two tests check the requests made before a chain
 * without a registry is refused, and the built program's exit status and streams.
 */
#include "cli/draw_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/test_output.h"
#include "core/json.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "testing/fake_node.h"
#include "testing/wallet_process.h"

namespace cli {
namespace {

using core::JsonValue;
using corvan_testing::error_reply;
using corvan_testing::FakeNode;
using corvan_testing::Reply;
using corvan_testing::result_reply;
using testing::StringWriter;

// The identity key of the secret 9d61b1...7f60: its lot of try 0 at height 101, under a seed of zeros,
// begins 1b2d, which round 13 is the first to draw with an expected of 1.
constexpr std::string_view kKey = "0x8cebdd6cb9e1d452083c0f1ca61f24d13a041206ddf731d8765a01582745a8b9";
// The registry record's last word. The report shows this mixed-case form back as "bond_now.exit".
constexpr std::string_view kExit = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
constexpr std::string_view kRegistry = "0x0000000000000000000000000000000000001d01";
constexpr std::string_view kAccount = "0x1111111111111111111111111111111111111111";
constexpr std::string_view kSigner = "0x2222222222222222222222222222222222222222222222222222222222222222";

// A parse failure is recorded as a test failure, but a default JsonValue is returned so the case
// can go on.
JsonValue json(std::string_view text) {
  auto value = core::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : JsonValue();
}

// Left-pads hex digits to one 64-digit word; the 40 digits of kAccount get 24 zeros.
std::string word(std::string_view hex_digits) {
  return std::string(64 - hex_digits.size(), '0') + std::string(hex_digits);
}

// What the node answers, one member a request of the draw.
struct Answers {
  std::string chain_id = "\"0x1c93\"";  // 7315, with a genesis of its own: "Corvan devnet5"
  // "eligibleRound" 13 equals the round the draw computes, so "agrees_with_node" is true;
  // "snapshotBlock" 90 becomes "0x5a" in the requests. There is no "seed" member, so the report
  // shows "0x0".
  JsonValue sortition = json(R"({"params":{"Expected":1,"MaxRound":16,"UnbondedRound":17,"Delta":20,)"
                             R"("EpochBlocks":5760},"head":100,"next":101,"snapshotBlock":90,"bondKey":")" +
                             std::string(kKey) + R"(","epoch":3,"active":true,"eligibleRound":13})");
  // A Reply rather than text, so cases can put error_reply in its place; the same holds for
  // `registry`.
  Reply authority = result_reply(R"({"active":true})");
  // Used for both corvan_bondOf answers.
  std::string bond = R"({"amount":"0x3635c9adc5dea00000","account":")" + std::string(kAccount) + R"(","signer":")" +
                     std::string(kSigner) + R"(","bonded":true})";  // 1000 CVN
  // The registry's record: the key, the account, the amount and the exit, a word each.
  Reply registry = result_reply("\"0x" + std::string(kKey.substr(2)) + word(kAccount.substr(2)) +
                                word("3635c9adc5dea00000") + word(kExit.substr(2)) + "\"");
  std::string total = "\"0x3635c9adc5dea000000000\"";  // 65 536 000 CVN
};

struct DrawRun {
  core::Result<void> result;
  std::string out;
  JsonValue report;  // null unless the run succeeded
  std::vector<corvan_testing::Request> requests;
};

// The queue order must follow the draw's request order. The second answer gives block 0 a hash of
// all 'a's for chain_identity.
void script(FakeNode& node, const Answers& answers) {
  node.script(result_reply(answers.chain_id));
  node.script(result_reply(R"({"hash":"0x)" + std::string(64, 'a') + "\"}"));
  node.script(result_reply(core::to_json(answers.sortition)));
  node.script(answers.authority);
  node.script(result_reply(answers.bond));
  node.script(result_reply(answers.bond));
  node.script(answers.registry);
  node.script(result_reply(answers.total));
}

// Each run gets a new FakeNode, so no case sees answers left over from another.
DrawRun run(const Answers& answers, const Draw& command = {}) {
  FakeNode node;
  script(node, answers);
  rpc::RpcClient client(node.url());
  StringWriter out;
  StringWriter err;  // draw writes nothing there; its program test says so
  platform::PosixFileSystem files;
  const platform::SystemClock clock;
  WalletIo io{files, clock, -1, out, err};
  DrawRun draw{run_draw(command, client, io), out.text, JsonValue(), node.requests()};
  // The output is parsed only on success; on failure the report stays null.
  if (draw.result) draw.report = json(draw.out);
  return draw;
}

// The member at a dotted path ("draw.units") as compact JSON; "<absent>" when there is none.
std::string member(const JsonValue& report, std::string_view path) {
  // Walks one name per dot: "draw.units" finds "draw", then "units". A missing step ends the walk
  // with null, which gives "<absent>". An empty path gives the whole report.
  const JsonValue* at = &report;
  while (at != nullptr && !path.empty()) {
    const std::size_t dot = path.find('.');
    at = at->find(path.substr(0, dot));
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return at != nullptr ? core::to_json(*at) : "<absent>";
}

void remove_member(JsonValue& object, std::string_view name) {
  // Removes every member with this name; `object` must hold a JSON object.
  std::erase_if(*object.as_object(), [&](const core::JsonMember& m) { return m.name == name; });
}

// The output is checked byte for byte, including the sorted keys and the final newline.
TEST(DrawTest, TheWholeReportAndTheRequestsInOrder) {
  const DrawRun draw = run(Answers{});
  ASSERT_TRUE(draw.result.has_value()) << core::error_text(draw.result.error());
  const std::string k(kKey);
  EXPECT_EQ(draw.out, R"~({
  "agrees_with_node": true,
  "bond_now": {
    "account": "0x1111111111111111111111111111111111111111",
    "amount_cvn": "1000",
    "bonded": true,
    "exit": "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
    "signer": "0x2222222222222222222222222222222222222222222222222222222222222222"
  },
  "chain": "Corvan devnet5",
  "draw": {
    "round0_chance": 1.52587890625e-05,
    "round0_heights_per_epoch": 0.087890625,
    "share": 1.52587890625e-05,
    "share_percent": "0.0015",
    "units": 1
  },
  "eligible_round": 13,
  "eligible_words": "eligible at round 13 of height 101 (260 s after the parent at the earliest)",
  "height": 101,
  "key": ")~" + k + R"~(",
  "node_reading": 13,
  "note": "the share is bond over the bonded total at the snapshot (the last block of epoch e minus 2); a bond posted now enters the draw two epochs on; a key is paid only when its block is sealed, and hashing decides only who is paid (the frozen rule set)",
  "registry": ")~" + std::string(kRegistry) + R"~(",
  "rule": {
    "authority_active": true,
    "delta_secs": 20,
    "epoch_blocks": 5760,
    "expected": 1,
    "max_round": 16,
    "sortition_active": true,
    "unbonded_round": 17
  },
  "snapshot": {
    "block": 90,
    "bond_cvn": "1000",
    "epoch": 3,
    "seed": "0x0",
    "total_cvn": "65536000"
  }
}
)~");
  const std::string registry = "\"" + std::string(kRegistry) + "\"";
  // eth_call carries the key's hex as its data and asks at "pending"; both bond and balance
  // requests at the snapshot use "0x5a".
  const std::vector<std::string> expected = {
      R"(eth_chainId [])",
      R"(eth_getBlockByNumber ["0x0",false])",
      R"(corvan_sortition [])",
      R"(corvan_authority [])",
      R"(corvan_bondOf [")" + k + R"(","latest"])",
      R"(corvan_bondOf [")" + k + R"(","0x5a"])",
      R"(eth_call [{"data":")" + k + R"(","to":)" + registry + R"(},"pending"])",
      R"(eth_getBalance [)" + registry + R"(,"0x5a"])",
  };
  std::vector<std::string> sent;
  for (const auto& request : draw.requests) sent.push_back(request.method() + " " + core::to_json(request.params()));
  EXPECT_EQ(sent, expected);
}

TEST(DrawTest, WhatTheNodesAnswersChange) {
  using Change = std::function<void(Answers&)>;
  // Replaces the whole params object, so any field it does not name falls back to its default:
  // with {"Expected":-1,"MaxRound":12}, expected stays 1.
  const auto params = [](std::string_view text) {
    return [p = std::string(text)](Answers& a) { a.sortition.set("params", json(p)); };
  };
  const auto reply_member = [](std::string name, std::string value) {
    return [name, value](Answers& a) { a.sortition.set(name, json(value)); };
  };
  // The changes are listed as heights 10 then 5. At head 20 both apply in array order and the
  // later one, 50, wins. At head 7 only height 5 is reached, giving 50. At head 3 neither is
  // reached, giving 5760.
  const auto epoch_changes_at = [](std::uint64_t head) {
    return [head](Answers& a) {
      a.sortition.set("head", JsonValue::number(head));
      a.sortition.find("params")->set(
          "EpochChanges", json(R"([{"Height":10,"EpochBlocks":100},{"Height":5,"EpochBlocks":50}])"));
    };
  };
  struct Case {
    std::string why;
    Change change;
    Draw command;
    std::vector<std::pair<std::string, std::string>> members;  // path, compact JSON
    // When this is non-empty the run must fail with this text and write nothing.
    std::string error = {};                                    // the run fails with this text instead
  };
  const std::string upper_key = "0x8CEBDD6CB9E1D452083C0F1CA61F24D13A041206DDF731D8765A01582745A8B9";
  // An Expected of 98304 is beyond the 65 536 lots, so the round-0 chance is 1.0, heights per
  // epoch is 5760 and the round is 0. A total of zero gives units 0 and the unbonded round 17.
  const Case cases[] = {
      {"no params: the defaults", [](Answers& a) { remove_member(a.sortition, "params"); }, {},
       {{"rule.expected", "1"}, {"rule.max_round", "16"}, {"rule.unbonded_round", "17"}, {"rule.delta_secs", "20"},
        {"rule.epoch_blocks", "5760"}}},
      {"a negative Expected", params(R"({"Expected":-1,"MaxRound":12})"), {},
       {{"rule.expected", "1"}, {"rule.max_round", "12"}}},
      {"a fraction for Expected", params(R"({"Expected":1.5})"), {}, {{"rule.expected", "1"}}},
      {"Expected beyond the lot space", params(R"({"Expected":98304})"), {},
       {{"draw.round0_chance", "1.0"}, {"draw.round0_heights_per_epoch", "5760.0"}, {"eligible_round", "0"},
        {"eligible_words", R"~("eligible at round 0 of height 101 (0 s after the parent at the earliest)")~"}}},
      {"epoch changes in array order, head 20", epoch_changes_at(20), {}, {{"rule.epoch_blocks", "50"}}},
      {"epoch changes in array order, head 7", epoch_changes_at(7), {}, {{"rule.epoch_blocks", "50"}}},
      {"epoch changes not reached, head 3", epoch_changes_at(3), {}, {{"rule.epoch_blocks", "5760"}}},
      {"an epoch change without EpochBlocks",
       [](Answers& a) {
         // Entries without "Height" or "EpochBlocks", and the bare number 7, leave the {5, 50}
         // change in force.
         a.sortition.find("params")->set("EpochChanges",
                                          json(R"([{"Height":5,"EpochBlocks":50},{"Height":6},7,{"EpochBlocks":9}])"));
       },
       {}, {{"rule.epoch_blocks", "50"}}},
      {"--at", {}, Draw{std::nullopt, 101},
       {{"eligible_round", "13"}, {"node_reading", "null"}, {"agrees_with_node", "null"}}},
      {"a bondKey without 0x", reply_member("bondKey", "\"" + std::string(kKey.substr(2)) + "\""), {},
       {{"key", "\"" + std::string(kKey) + "\""}, {"eligible_round", "13"}, {"node_reading", "null"}}},
      {"a bondKey in upper case", reply_member("bondKey", "\"" + upper_key + "\""), {},
       {{"node_reading", "13"}, {"agrees_with_node", "true"}}},
      {"the node reads another round", reply_member("eligibleRound", "12"), {},
       {{"node_reading", "12"}, {"agrees_with_node", "false"}}},
      {"--key of another key", {}, Draw{"0x" + std::string(64, '1'), std::nullopt},
       {{"key", "\"0x" + std::string(64, '1') + "\""}, {"node_reading", "null"}}},
      {"not drawn by max_round",
       [](Answers& a) {
         // With MaxRound 10, the round of 11 drawn at height 102 lies past it.
         a.sortition.find("params")->set("MaxRound", JsonValue::number(std::uint64_t{10}));
         a.sortition.set("next", JsonValue::number(std::uint64_t{102}));
       },
       {},
       {{"eligible_round", "11"},
        {"eligible_words",
         R"~("not drawn by round 10 at height 102: only the unbonded round 17 (340 s after the parent) is open to it")~"}}},
      {"a share of 0.123456",
       [](Answers& a) {
         // 0x1e240 is 123456 and 0xf4240 is 1000000, which gives a share of 0.123456. This bond
         // has no "account", so the report shows null.
         a.bond = R"({"amount":"0x1e240"})";
         a.total = "\"0xf4240\"";
       },
       {}, {{"draw.share_percent", R"("12.3456")"}, {"draw.share", "0.123456"}, {"bond_now.account", "null"}}},
      {"a bonded total of 0", [](Answers& a) { a.total = "\"0x0\""; }, {},
       {{"draw.share", "0.0"}, {"draw.units", "0"}, {"draw.round0_chance", "0.0"}, {"eligible_round", "17"},
        {"snapshot.total_cvn", "\"0\""}}},
      {"a seed of 31 bytes", reply_member("seed", "\"0x" + std::string(62, 'f') + "\""), {},
       {{"eligible_round", "13"}, {"snapshot.seed", "\"0x" + std::string(62, 'f') + "\""}}},
      {"corvan_authority fails", [](Answers& a) { a.authority = error_reply("the method does not exist"); }, {},
       {{"rule.authority_active", "null"}, {"rule.sortition_active", "true"}}},
      {"the registry's record cannot be read", [](Answers& a) { a.registry = error_reply("execution reverted"); }, {},
       {{"bond_now.exit", "null"}, {"bond_now.amount_cvn", R"("1000")"}}},
      {"no key anywhere", [](Answers& a) { remove_member(a.sortition, "bondKey"); }, {}, {},
       "node: the node has no bond key of its own; pass --key"},
      {"a max_round with no round after it", params(R"({"MaxRound":18446744073709551615})"), {}, {},
       "node: the node's max_round 18446744073709551615 is out of range"},
      {"a total that is no quantity", [](Answers& a) { a.total = "\"0xzz\""; }, {}, {},
       "not a hex digit: z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Answers answers;
    if (c.change) c.change(answers);
    const DrawRun draw = run(answers, c.command);
    // A failing case must also leave the output empty, because the report is written last.
    if (!c.error.empty()) {
      ASSERT_FALSE(draw.result.has_value());
      EXPECT_EQ(core::error_text(draw.result.error()), c.error);
      EXPECT_EQ(draw.out, "");
      continue;
    }
    ASSERT_TRUE(draw.result.has_value()) << core::error_text(draw.result.error());
    for (const auto& [path, value] : c.members) EXPECT_EQ(member(draw.report, path), value) << path;
  }
}

// Both corvan_bondOf calls are made before a network without a registry is refused, and nothing after.
TEST(DrawTest, ANetworkWithoutRegistryStillAsksForBothBonds) {
  Answers answers;
  // In the expected error chain_identity names 0x7a69 "anvil (local)", which has no registry; the
  // request list must stop after the two corvan_bondOf calls.
  answers.chain_id = "\"0x7a69\"";
  const DrawRun draw = run(answers);
  ASSERT_FALSE(draw.result.has_value());
  EXPECT_EQ(core::error_text(draw.result.error()), "anvil (local) carries no bond registry");
  std::vector<std::string> methods;
  for (const auto& request : draw.requests) methods.push_back(request.method());
  EXPECT_EQ(methods, (std::vector<std::string>{"eth_chainId", "eth_getBlockByNumber", "corvan_sortition",
                                               "corvan_authority", "corvan_bondOf", "corvan_bondOf"}));
}

// The built program: the report on standard output and nothing on standard error when it draws, whatever
// the node could not say; one error line and status 1 when it cannot.
TEST(DrawTest, TheProgramsStatusesAndStreams) {
  struct Case {
    std::string why;
    std::function<void(Answers&)> change;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"a full answer", {}, 0, ""},
      {"no authority and no registry record",
       [](Answers& a) {
         a.authority = error_reply("the method does not exist");
         a.registry = error_reply("execution reverted");
       },
       0, ""},
      {"a max_round with no round after it",
       [](Answers& a) { a.sortition.find("params")->set("MaxRound", json("18446744073709551615")); }, 1,
       "corvan-wallet: node: the node's max_round 18446744073709551615 is out of range\n"},
      {"a chain without registry", [](Answers& a) { a.chain_id = "\"0x7a69\""; }, 1,
       "corvan-wallet: anvil (local) carries no bond registry\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Answers answers;
    if (c.change) c.change(answers);
    FakeNode node;
    script(node, answers);
    // Runs the built program against this node. Its error lines carry the "corvan-wallet: "
    // prefix, and its status is 1 on failure.
    const corvan_testing::WalletExit exit = corvan_testing::run_wallet({{"--rpc", node.url(), "draw"}});
    EXPECT_EQ(exit.status, c.status);
    EXPECT_EQ(exit.err, c.err);
    // On success standard output must parse as JSON; on failure it must be empty.
    if (c.status == 0) {
      EXPECT_TRUE(core::parse_json(exit.out).has_value()) << exit.out;
    } else {
      EXPECT_EQ(exit.out, "");
    }
  }
}

}  // namespace
}  // namespace cli
