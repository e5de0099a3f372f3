/*
 * Drives draw_route against a scripted node and checks the draw view it builds. serve registers
 * one answer per node method from a NodeScript, and DrawFixture pairs that node with a test engine
 * set to the Corvan devnet5 row. Each table-driven test builds a fresh fixture per case, so no
 * answer or recorded request carries over between cases. Views are probed member by member through
 * dotted paths and compared as shown_json text, failures by their error text, and one test checks
 * the exact order and parameters of the node requests.
 */
#include "engine/chain/draw_view.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "authority/sortition.h"
#include "core/chain.h"
#include "core/hex.h"
#include "core/registry.h"
#include "core/shown_text.h"
#include "core/u256.h"
#include "engine/engine_state.h"
#include "engine/test_engine_state.h"
#include "testing/fake_node.h"
#include "testing/platform_fakes.h"

namespace {

using corvan_testing::error_reply;
using corvan_testing::FakeNode;
using corvan_testing::result_reply;
using engine_test::TestEngine;

// A 32-byte identity key; the scripts hand it out as the node's bondKey, and serve scripts the
// bond reads only under exactly this text.
const std::string kKey = "0x" + std::string(64, '1');
// 32 bytes so that it parses as a seed; the malformed-seed case uses a 2-byte text instead.
const std::string kSeed = "0x" + std::string(64, '2');
const std::string kExit = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
// 65536 CVN bonded in all: one CVN is one draw unit.
const std::string kTotal = "\"0xde0b6b3a76400000000\"";
// The cases expect amount_cvn and bond_cvn "1" from this amount, and round_three_height relies on
// it counting as one draw unit.
constexpr std::string_view kOneCvn = "0xde0b6b3a7640000";

// Dereferences without a check: meant only for the well-formed constants above.
core::Hash32 hash_of(std::string_view text) { return *core::parse_identity_key(text); }

// What the node says: its sortition answer, the key's bond now and at the snapshot, the registry's read
// and the registry's balance at the snapshot. Empty texts leave a method unanswered (the fake's error).
struct NodeScript {
  // Head 300 makes the default height 301, and snapshot block 40 is why serve's default snapshot
  // quantity is "0x28".
  std::string sortition = R"({"head":300,"snapshotBlock":40,"bondKey":")" + kKey + R"(","seed":")" + kSeed + "\"}";
  // A zero bond now and at the snapshot: zero draw units, so only the unbonded round is open.
  std::string bond_now = R"({"amount":"0x0"})";
  std::string bond_then = R"({"amount":"0x0"})";
  // An empty return by default; setting it to std::nullopt makes serve script a refusal of the
  // read call instead.
  std::optional<std::string> read = "\"0x\"";  // none: the node refuses the read call
  // The default total is the 65536 CVN of kTotal.
  std::string balance = kTotal;
};

// `snapshot` must be the quantity of the script's snapshotBlock, or the bond read at the snapshot
// finds no scripted answer.
void serve(FakeNode& node, const NodeScript& script, std::string_view snapshot = "0x28") {
  if (!script.sortition.empty()) node.on({"corvan_sortition", std::nullopt}, result_reply(script.sortition));
  // The bond reads are scripted only for kKey and these exact params, so a view asked for another
  // key would get the node's unscripted-request error.
  node.on({"corvan_bondOf", core::parse_json("[\"" + kKey + "\",\"latest\"]").value()},
          result_reply(script.bond_now));
  node.on({"corvan_bondOf", core::parse_json("[\"" + kKey + "\",\"" + std::string(snapshot) + "\"]").value()},
          result_reply(script.bond_then));
  // The read call and the balance are answered whatever their params, so these cases do not pin
  // them; AsksTheNodeInItsOrder does.
  node.on({"eth_call", std::nullopt}, script.read ? result_reply(*script.read) : error_reply("execution refused"));
  node.on({"eth_getBalance", std::nullopt}, result_reply(script.balance));
}

struct DrawFixture {
  FakeNode node;
  // The test engine's settings point at the scripted node's url.
  TestEngine engine{node.url()};
  corvan_testing::FakeClock clock;
  engine::WindowContext window{clock};

  // This row carries a bond registry; without one the view refuses before asking anything, as the
  // last test shows.
  DrawFixture() { engine.state.network = *core::network_by_name("Corvan devnet5"); }
  core::Result<core::JsonValue> draw(std::string_view body) {
    // value() throws on malformed JSON, so every case body must be valid JSON.
    const core::JsonValue parsed = core::parse_json(body).value();
    return engine::draw_route(engine.state, engine::RouteCall{parsed, "", window});
  }
};

// The member at a dotted path, as JSON text; "<absent>" when a step is missing.
std::string at_path(const core::JsonValue& value, std::string_view path) {
  const core::JsonValue* here = &value;
  // Each pass takes one dotted step; a step that find cannot resolve leaves here null and ends the
  // walk, so "a.b" on {"a":1} gives "<absent>".
  while (here != nullptr) {
    const std::size_t dot = path.find('.');
    here = here->find(path.substr(0, dot));
    // The last step has no dot: stop with here on the member found.
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return here != nullptr ? core::to_json(*here) : "<absent>";
}

// Keeps head 300, snapshot 40, the key and the seed, so a case changes only the members it names.
std::string sortition_with(std::string_view members) {
  return R"({"head":300,"snapshotBlock":40,"bondKey":")" + kKey + R"(","seed":")" + kSeed + "\"," +
         std::string(members) + "}";
}

// A 128-byte registry answer: the key, the account, the amount and the exit as words.
std::string registry_answer(std::string_view exit) {
  // Left-pads the 20-byte address to one 32-byte word: 24 zero digits plus 40 hex digits, with
  // hex_encode's "0x" dropped.
  const std::string word_of_address = std::string(24, '0') + core::hex_encode(core::parse_address(exit)->bytes).substr(2);
  // Four 64-digit words: all '1' for the key, the address as account, 63 zeros and a 1 for the
  // amount, and the address again as exit.
  return "\"0x" + std::string(64, '1') + word_of_address + std::string(63, '0') + "1" + word_of_address + "\"";
}

// A height at which a key with one draw unit and "Expected" 4096 is first drawn in round 3.
std::uint64_t round_three_height() {
  const authority::SortitionParams params{4096, 16, 17, 20};
  // No upper bound: the loop ends only when sortition_round gives 3, and value() throws if a call
  // fails.
  for (std::uint64_t height = 1;; ++height) {
    if (authority::sortition_round(params, hash_of(kSeed), hash_of(kKey), 1, height).value() == 3) return height;
  }
}

TEST(SortitionViewTest, ReadsTheNodesAnswerMemberByMember) {
  // Computed before the table, since one case's body and expected words are built from it.
  const std::uint64_t round_three = round_three_height();
  const std::string one_cvn = "{\"amount\":\"" + std::string(kOneCvn) + "\"}";
  struct Case {
    std::string why;
    std::string body;
    NodeScript script;
    std::vector<std::pair<std::string, std::string>> expected;  // dotted path, JSON text
    // Serve's snapshot quantity; only the no-params case, whose answer has no snapshotBlock, needs
    // "0x0".
    std::string snapshot = "0x28";
  };
  // Worked numbers: with head 300, the change at 100 applies and the one at 500 does not, so 7200;
  // with head 500 both apply and the later wins, 9000, at height 501. A bond of 1 against a total
  // of 8 is 12.5 percent, shown as "12.5000" with zero units; a zero total gives "0.0000" and
  // chance 0.0. Round 3 with delta 20 waits 3 × 20 = 60 s.
  const std::vector<Case> cases = {
      {"no params: the default rule and epoch length",
       "{}",
       {.sortition = R"({"bondKey":")" + kKey + "\"}"},
       {{"rule.expected", "1"},
        {"rule.max_round", "16"},
        {"rule.unbonded_round", "17"},
        {"rule.delta_secs", "20"},
        {"draw.epoch_blocks", "5760"},
        {"head", "0"},
        {"height", "1"},
        {"snapshot.block", "0"}},
       "0x0"},
      {"epoch changes up to the head apply; the last applicable one wins",
       "{}",
       {.sortition = sortition_with(
            R"("params":{"EpochChanges":[{"Height":100,"EpochBlocks":7200},{"Height":500,"EpochBlocks":9000}]})")},
       {{"draw.epoch_blocks", "7200"}}},
      {"a change at the head applies",
       "{}",
       {.sortition = R"({"head":500,"snapshotBlock":40,"bondKey":")" + kKey +
                     R"(","params":{"EpochChanges":[{"Height":100,"EpochBlocks":7200},{"Height":500,"EpochBlocks":9000}]}})"},
       {{"draw.epoch_blocks", "9000"}, {"height", "501"}}},
      {"an entry without a height never applies",
       "{}",
       {.sortition = sortition_with(R"("params":{"EpochBlocks":100,"EpochChanges":[{"EpochBlocks":7},{"Height":-1,"EpochBlocks":8},3]})")},
       {{"draw.epoch_blocks", "100"}}},
      {"a negative max round takes the default",
       "{}",
       {.sortition = sortition_with(R"("params":{"MaxRound":-1,"Expected":1.0,"Delta":"5"})")},
       {{"rule.max_round", "16"}, {"rule.expected", "1"}, {"rule.delta_secs", "20"}}},
      {"a fractional max round takes the default",
       "{}",
       {.sortition = sortition_with(R"("params":{"MaxRound":16.5,"UnbondedRound":30})")},
       {{"rule.max_round", "16"}, {"rule.unbonded_round", "30"}}},
      {"the node's next height when no height is asked",
       R"({"at":-1})",
       {.sortition = sortition_with(R"("next":77)")},
       {{"height", "77"}}},
      {"a fractional height counts as absent",
       R"({"at":1.5})",
       {},
       {{"height", "301"}}},
      {"an asked height wins over the node's next",
       R"({"at":5})",
       {.sortition = sortition_with(R"("next":77)")},
       {{"height", "5"}}},
      {"a refused registry read still answers, without exit",
       "{}",
       {.read = std::nullopt},
       {{"bond_now.exit", "null"}}},
      {"the registry's exit is shown",
       "{}",
       {.read = registry_answer(kExit)},
       {{"bond_now.exit", "\"" + kExit + "\""}}},
      {"a short registry answer is no bond",
       "{}",
       {.read = "\"0x" + std::string(62, '0') + "\""},
       {{"bond_now.exit", "null"}}},
      {"a missing seed is no error",
       "{}",
       {.sortition = R"({"head":300,"snapshotBlock":40,"bondKey":")" + kKey + "\"}"},
       {{"eligible_round", "17"}}},
      {"a malformed seed is no error",
       "{}",
       {.sortition = R"({"head":300,"snapshotBlock":40,"seed":"0x12","bondKey":")" + kKey + "\"}"},
       {{"eligible_round", "17"}}},
      {"no bond: only the unbonded round",
       "{}",
       {},
       {{"eligible_round", "17"},
        {"eligible_words", "\"not drawn by round 16 at height 301: only the unbonded round 17 is open to it\""},
        {"draw.units", "0"},
        {"draw.share_percent", "\"0.0000\""}}},
      {"round 3 waits three rounds of delta",
       R"({"at":)" + std::to_string(round_three) + "}",
       {.sortition = sortition_with(R"("params":{"Expected":4096,"Delta":20})"), .bond_then = one_cvn},
       {{"eligible_round", "3"},
        {"eligible_words",
         "\"eligible at round 3 of height " + std::to_string(round_three) + " (60 s after the parent at the earliest)\""},
        {"draw.units", "1"},
        {"snapshot.bond_cvn", "\"1\""},
        {"snapshot.total_cvn", "\"65536\""}}},
      {"a bond of one eighth of the total",
       "{}",
       {.bond_then = R"({"amount":"0x1"})", .balance = "\"0x8\""},
       {{"draw.share_percent", "\"12.5000\""}, {"draw.units", "0"}}},
      {"a zero total",
       "{}",
       {.bond_then = one_cvn, .balance = "\"0x0\""},
       {{"draw.share_percent", "\"0.0000\""}, {"draw.round0_chance", "0.0"}}},
      {"a balance that is no text counts as zero",
       "{}",
       {.balance = "17"},
       {{"snapshot.total_cvn", "\"0\""}}},
      {"copied members keep the node's values, objects sorted",
       "{}",
       {.sortition = sortition_with(R"("active":true,"epoch":{"z":1,"n":[2]})"),
        .bond_now = R"({"amount":"0xde0b6b3a7640000","account":"0xabc","bonded":false,"signer":{"b":1,"a":null}})"},
       {{"rule.sortition_active", "true"},
        {"snapshot.epoch", R"({"n":[2],"z":1})"},
        {"bond_now.account", "\"0xabc\""},
        {"bond_now.bonded", "false"},
        {"bond_now.signer", R"({"a":null,"b":1})"},
        {"bond_now.amount_cvn", "\"1\""}}},
      {"copied members' texts come escaped, member names too",
       "{}",
       {.sortition = sortition_with(R"("active":"on\u202e","epoch":{"e\u200b":"\u0085"})"),
        .bond_now = R"({"amount":"0x0","account":"0xab\u001b[2J","signer":["\r\n"]})"},
       {{"rule.sortition_active", R"("on\\u202e")"},
        {"snapshot.epoch", R"({"e\\u200b":"\\u0085"})"},
        {"bond_now.account", R"("0xab\\u001b[2J")"},
        {"bond_now.signer", R"(["\\r\\n"])"}}},
      {"copied members absent are null",
       "{}",
       {.bond_now = "{}"},
       {{"rule.sortition_active", "null"},
        {"snapshot.epoch", "null"},
        {"bond_now.account", "null"},
        {"bond_now.bonded", "null"},
        {"bond_now.signer", "null"},
        {"bond_now.amount_cvn", "\"0\""}}},
      {"the view names its chain, key and registry",
       R"({"key":")" + kKey + "\"}",
       {.sortition = R"({"head":300,"snapshotBlock":40})"},
       {{"chain", "\"Corvan devnet5\""},
        {"key", "\"" + kKey + "\""},
        {"registry", "\"" + core::checksum_text(core::network_by_name("Corvan devnet5")->registry->address) + "\""}}},
  };
  // A fresh fixture per case, so recorded requests and scripted answers never leak between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    DrawFixture fixture;
    serve(fixture.node, c.script, c.snapshot);
    auto view = fixture.draw(c.body);
    // ASSERT ends the test at the first case whose view fails, printing that error.
    ASSERT_TRUE(view.has_value()) << core::error_text(view.error());
    // Compared as shown_json writes them, so that a failure's output does not act on the screen.
    for (const auto& [path, json] : c.expected) {
      EXPECT_EQ(core::shown_json(at_path(*view, path)), core::shown_json(json)) << path;
    }
  }
}

TEST(SortitionViewTest, AsksTheNodeInItsOrder) {
  DrawFixture fixture;
  // The default script: a zero bond, an empty registry return and the 65536 CVN total.
  serve(fixture.node, {});
  ASSERT_TRUE(fixture.draw("{}").has_value());
  const auto requests = fixture.node.requests();
  std::vector<std::string> asked;
  // Method and params joined into one text, so any change in order or params shows as a single
  // mismatch.
  for (const auto& request : requests) asked.push_back(request.method() + " " + core::to_json(request.params()));
  // The registry appears in checksum case in both the read call and the balance request.
  const std::string registry = core::checksum_text(fixture.engine.state.network.registry->address);
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "corvan_sortition []",
                       "corvan_bondOf [\"" + kKey + "\",\"latest\"]",
                       "corvan_bondOf [\"" + kKey + "\",\"0x28\"]",
                       "eth_call [{\"data\":\"" + kKey + "\",\"to\":\"" + registry + "\"},\"pending\"]",
                       "eth_getBalance [\"" + registry + "\",\"0x28\"]",
                   }));
}

TEST(SortitionViewTest, Failures) {
  // Taken from from_quantity itself, so the expected text follows that function's own wording.
  const std::string bad_quantity = core::error_text(core::from_quantity("zz").error());
  struct Case {
    std::string why;
    std::string body;
    NodeScript script;
    std::string error;
  };
  // The short keys: 62 hex digits are 31 bytes and "0x1234" is 2; an empty key counts as absent,
  // so with no bondKey from the node the view has no key.
  const std::vector<Case> cases = {
      {"no key anywhere", "{}", {.sortition = R"({"head":3})"}, "node: the node has no bond key of its own; name one"},
      {"an empty key counts as absent",
       R"({"key":""})",
       {.sortition = R"({"head":3})"},
       "node: the node has no bond key of its own; name one"},
      {"a short key", R"({"key":"0x)" + std::string(62, '1') + "\"}", {}, "an identity key has 32 bytes, not 31"},
      {"a short node key",
       "{}",
       {.sortition = R"({"bondKey":"0x1234"})"},
       "an identity key has 32 bytes, not 2"},
      {"a snapshot amount that is no quantity", "{}", {.bond_then = R"({"amount":"zz"})"}, bad_quantity},
      {"a latest amount that is no quantity", "{}", {.bond_now = R"({"amount":"zz"})"}, bad_quantity},
      {"a balance that is no quantity", "{}", {.balance = "\"zz\""}, bad_quantity},
      {"a max round without a not-drawn answer",
       "{}",
       {.sortition = sortition_with(R"("params":{"MaxRound":18446744073709551615})")},
       "node: the node's max_round 18446744073709551615 is out of range"},
      {"the node refuses the sortition", "{}", {.sortition = ""}, "node: corvan_sortition: unscripted request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    DrawFixture fixture;
    serve(fixture.node, c.script);
    auto view = fixture.draw(c.body);
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(core::error_text(view.error()), c.error);
  }
}

// Each of the node's reads but the registry's fails the view with the node's own error.
TEST(SortitionViewTest, NodeErrorsPassThrough) {
  // The registry's read call is left out: its refusal only leaves exit null.
  for (const std::string method : {"corvan_bondOf", "eth_getBalance"}) {
    SCOPED_TRACE(method);
    DrawFixture fixture;
    // Registered before serve's own answers for the same method; the test expects this error to be
    // the answer given.
    fixture.node.on({method, std::nullopt}, error_reply("no such state"));
    serve(fixture.node, {});
    auto view = fixture.draw("{}");
    ASSERT_FALSE(view.has_value());
    // The node's error passes through with its "node: " and method prefix.
    EXPECT_EQ(core::error_text(view.error()), "node: " + method + ": no such state");
  }
}

TEST(SortitionViewTest, RefusesWithoutRegistryAndWithTheNodeDown) {
  {
    DrawFixture fixture;
    // A row without a bond registry: the view must fail before the node is asked anything.
    fixture.engine.state.network = *core::network_by_name("anvil (local)");
    auto view = fixture.draw("{}");
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(core::error_text(view.error()), "anvil (local) carries no bond registry");
    EXPECT_TRUE(fixture.node.requests().empty());
  }
  {
    DrawFixture fixture;
    // An endpoint where the connection fails, so the first request fails with an Rpc error.
    fixture.engine.state.settings.rpc = "http://127.0.0.1:9/";
    auto view = fixture.draw("{}");
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error().kind, core::ErrorKind::Rpc);
    // Even a failing view leaves the state's quotes untouched: the view stores nothing.
    EXPECT_TRUE(fixture.engine.state.quotes.empty());
  }
}

}  // namespace
