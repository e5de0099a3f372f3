/*
 * Exercises watch_step against a FakeNode whose scripted replies are served in order, and checks
 * the exact requests it sends: eth_chainId and eth_blockNumber, then eth_getBlockByNumber for
 * block 0 when the genesis is needed, for the head and for any stored heights it compares, then
 * eth_getBalance when the wallet has an address. Each case builds a TestEngine over the node's
 * URL, seeds the watch view with stored blocks and reorganisation events, and fixes a FakeClock at
 * kNow. After one step it compares the events, stored blocks, gap time, head, error and network
 * row. The last two tests check the time windows of deepest_reorg and reorg_partial.
 */
#include "engine/chain/chain_watch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chain.h"
#include "core/json.h"
#include "core/u256.h"
#include "engine/engine_state.h"
#include "engine/test_engine_state.h"
#include "testing/fake_node.h"
#include "testing/platform_fakes.h"

namespace {

using corvan_testing::error_reply;
using corvan_testing::FakeNode;
using corvan_testing::Reply;
using corvan_testing::result_reply;
using engine::ReorgEvent;
using engine::SeenBlock;
using engine_test::TestEngine;

constexpr std::uint64_t kNow = 1'000'000;  // the system time of every step here
// The age limit the first test shows: an event exactly kWeek old survives a step, and one a second
// older is pruned.
constexpr std::uint64_t kWeek = 604800;
// Shaped like a block hash, "0x" and 64 hex digits, so it passes as a known genesis.
const std::string kGenesis = "0x" + std::string(64, 'a');

// Renders through U256 in the same way the step's requests do, so expected params match byte for
// byte.
std::string quantity(std::uint64_t n) { return core::to_quantity(core::from_u64(n)); }

// A block as the node sends it, without transactions; timestamp 1000 + number.
Reply block(std::uint64_t number, std::string_view hash, std::string_view parent = "p") {
  // The default parent "p" matches no stored hash, so a parent link holds only where a case passes
  // one; the timestamp is why a head of 5 expects head_unix 1005.
  return result_reply(R"({"hash":")" + std::string(hash) + R"(","number":")" + quantity(number) +
                      R"(","parentHash":")" + std::string(parent) + R"(","timestamp":")" +
                      quantity(1000 + number) + R"("})");
}

// "method params" of every request the node received, in order.
std::vector<std::string> calls(const FakeNode& node) {
  // Joins method and JSON params with a space, e.g. eth_getBlockByNumber ["0x5",false], so whole
  // request lists compare as strings.
  std::vector<std::string> out;
  for (const auto& request : node.requests()) out.push_back(request.method() + " " + core::to_json(request.params()));
  return out;
}

// The false flag asks for the block without its transactions, as every block request in these
// tests does.
std::string get_block(std::uint64_t number) { return "eth_getBlockByNumber [\"" + quantity(number) + "\",false]"; }
const std::string kChainId = "eth_chainId []";
const std::string kBlockNumber = "eth_blockNumber []";

// A state that already knows the node's chain (31337, genesis known), so that a step asks no genesis and
// keeps the network row.
void know_the_chain(engine::EngineState& state) {
  // The held chain id matches the scripted eth_chainId answer of the tests that call this, and the
  // genesis is known, so no block 0 is requested.
  state.watch_view.chain_id = 31337;
  state.watch_view.genesis = kGenesis;
  // A row built from the same id and genesis the step will see, so the step finds no change of row
  // and keeps quotes and stored blocks.
  state.network = core::identify_network(31337, kGenesis);
  state.signer_status = engine_test::signer_status(false);  // no address: no balance asked
}

std::deque<SeenBlock> blocks(std::uint64_t first, std::uint64_t last, std::string_view prefix = "a") {
  std::deque<SeenBlock> out;
  // Inclusive range, oldest first, with hashes made of prefix and number: blocks(4, 5) gives {4,
  // "a4"}, {5, "a5"}; a first above last gives an empty deque.
  for (std::uint64_t n = first; n <= last; ++n) out.push_back({n, std::string(prefix) + std::to_string(n)});
  return out;
}

TEST(WatchStepTest, ComparesTheHeadWithTheStoredBlocks) {
  // kept sits exactly at the week limit and stays; stale is one second older and is pruned unless
  // a case sets pruned to false.
  const ReorgEvent kept{kNow - kWeek, 2};
  const ReorgEvent stale{kNow - kWeek - 1, 3};
  struct Case {
    std::string name;
    std::deque<SeenBlock> stored;
    // The answer to eth_blockNumber.
    std::uint64_t head;
    std::vector<Reply> blocks;  // the answers after eth_blockNumber
    // The eth_getBlockByNumber requests expected after eth_chainId and eth_blockNumber, in order.
    std::vector<std::string> block_calls;
    std::vector<ReorgEvent> new_events;  // after the kept one
    std::deque<SeenBlock> after;
    // 1000 plus the head's number, from block(); 0 where the head block is not an object or cannot
    // be read.
    std::uint64_t head_unix;
    bool pruned = true;  // the week-old event is gone
    bool gap = false;    // the step could not see every block it should have compared
  };
  // An expected event's depth counts from the higher of the head and the newest stored block down
  // to the highest block the node still holds: head 6 over stored 3 to 5, with 5 replaced and 4
  // held, gives 6 - 4 = 2; a walk past a replaced oldest block 3 counts to 2, giving 4. A head
  // exactly one above the newest stored block is fetched twice and its parentHash compared with
  // that block's hash; a head further above has only the newest stored block checked, and the
  // heights between count as a gap.
  const Case cases[] = {
      {"a head that does not move", blocks(4, 5), 5, {block(5, "a5")}, {get_block(5)}, {}, blocks(4, 5), 1005},
      {"the same height with another hash", blocks(4, 5), 5, {block(5, "b5"), block(4, "a4")},
       {get_block(5), get_block(4)}, {{kNow, 1}}, {{4, "a4"}, {5, "b5"}}, 1005},
      {"a head two below the newest, replaced", blocks(2, 5), 3, {block(3, "b3"), block(2, "a2")},
       {get_block(3), get_block(2)}, {{kNow, 3}}, {{2, "a2"}, {3, "b3"}}, 1003},
      {"a revert of 9 blocks seen only at its two ends", {{10, "a10"}, {19, "a19"}}, 19,
       {block(19, "b19"), block(10, "a10")}, {get_block(19), get_block(10)}, {{kNow, 9}},
       {{10, "a10"}, {19, "b19"}}, 1019},
      {"a lower head with the same hash", blocks(2, 5), 3, {block(3, "a3")}, {get_block(3)}, {}, blocks(2, 5), 1003},
      {"a lower head that was never stored, above a stored block the node still holds", {{2, "a2"}, {5, "a5"}}, 4,
       {block(4, "b4"), block(2, "a2")}, {get_block(4), get_block(2)}, {}, {{2, "a2"}, {5, "a5"}}, 1004},
      {"a lower head that was never stored, above a replaced stored block", {{2, "a2"}, {3, "a3"}, {5, "a5"}}, 4,
       {block(4, "b4"), block(3, "b3"), block(2, "a2")}, {get_block(4), get_block(3), get_block(2)}, {{kNow, 3}},
       {{2, "a2"}, {4, "b4"}}, 1004},
      {"a head below every stored block", blocks(4, 5), 2, {block(2, "b2")}, {get_block(2)}, {}, blocks(4, 5), 1002},
      {"the next block on the stored chain", blocks(4, 5), 6, {block(6, "a6", "a5"), block(6, "a6", "a5")},
       {get_block(6), get_block(6)}, {}, blocks(4, 6), 1006},
      {"the next block whose parent has no hash", blocks(4, 5), 6, {block(6, "a6", ""), block(6, "a6", "")},
       {get_block(6), get_block(6)}, {}, blocks(4, 6), 1006},
      {"one above, only the newest stored block replaced", blocks(3, 5), 6,
       {block(6, "b6", "b5"), block(6, "b6", "b5"), block(4, "a4")}, {get_block(6), get_block(6), get_block(4)},
       {{kNow, 2}}, {{3, "a3"}, {4, "a4"}, {6, "b6"}}, 1006},
      {"more than one above: the newest stored block still held, the blocks between a gap", blocks(4, 5), 7,
       {block(7, "b7", "b6"), block(5, "a5")}, {get_block(7), get_block(5)}, {}, {{4, "a4"}, {5, "a5"}, {7, "b7"}},
       1007, true, true},
      {"more than one above: the newest stored block replaced", blocks(3, 5), 8,
       {block(8, "b8", "b7"), block(5, "b5"), block(4, "a4")}, {get_block(8), get_block(5), get_block(4)},
       {{kNow, 2}}, {{3, "a3"}, {4, "a4"}, {8, "b8"}}, 1008, true, true},
      {"a walk past the oldest stored block", blocks(3, 5), 6,
       {block(6, "b6", "b5"), block(6, "b6", "b5"), block(4, "b4"), block(3, "b3")},
       {get_block(6), get_block(6), get_block(4), get_block(3)}, {{kNow, 4}}, {{6, "b6"}}, 1006, true, true},
      {"a walk over a hole in the stored numbers goes on to the next stored block", {{2, "a2"}, {4, "a4"}, {5, "a5"}},
       6, {block(6, "b6", "b5"), block(6, "b6", "b5"), block(4, "b4"), block(2, "a2")},
       {get_block(6), get_block(6), get_block(4), get_block(2)}, {{kNow, 4}}, {{2, "a2"}, {6, "b6"}}, 1006},
      {"a walk that finds block 0 replaced", blocks(0, 2), 3,
       {block(3, "b3", "b2"), block(3, "b3", "b2"), block(1, "b1"), block(0, "b0")},
       {get_block(3), get_block(3), get_block(1), get_block(0)}, {{kNow, 4}}, {{3, "b3"}}, 1003},
      {"a walk cut short by a failed fetch", blocks(3, 5), 6,
       {block(6, "b6", "b5"), block(6, "b6", "b5"), error_reply("gone")}, {get_block(6), get_block(6), get_block(4)},
       {{kNow, 2}}, {{3, "a3"}, {4, "a4"}, {6, "b6"}}, 1006, true, true},
      {"a walk cut short by a block the node lacks", blocks(3, 5), 6,
       {block(6, "b6", "b5"), block(6, "b6", "b5"), result_reply("null")}, {get_block(6), get_block(6), get_block(4)},
       {{kNow, 2}}, {{3, "a3"}, {4, "a4"}, {6, "b6"}}, 1006, true, true},
      {"the head fetched again is gone: no check", blocks(4, 5), 6, {block(6, "b6", "b5"), result_reply("null")},
       {get_block(6), get_block(6)}, {}, {{4, "a4"}, {5, "a5"}, {6, "b6"}}, 1006},
      {"the 257th block pushes out the oldest", blocks(0, 255), 257, {block(257, "a257"), block(255, "a255")},
       {get_block(257), get_block(255)}, {},
       [] {
         // Block 257 joins a store already holding 256 entries, 0 to 255, so block 0 is dropped;
         // block 256 was never seen, hence the gap.
         auto after = blocks(1, 255);
         after.push_back({257, "a257"});
         return after;
       }(),
       1257, true, true},
      {"a head block that is not an object", blocks(4, 5), 7, {result_reply("[1]"), block(5, "a5")},
       {get_block(7), get_block(5)}, {}, {{4, "a4"}, {5, "a5"}, {7, ""}}, 0, true, true},
      {"a head block the node lacks: nothing stored, nothing pruned", blocks(4, 5), 6, {result_reply("null")},
       {get_block(6)}, {}, blocks(4, 5), 0, false},
      {"a head block that cannot be read", blocks(4, 5), 6, {error_reply("busy")}, {get_block(6)}, {},
       blocks(4, 5), 0, false},
      {"an empty store: the head is stored", {}, 9, {block(9, "a9")}, {get_block(9)}, {}, {{9, "a9"}}, 1009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    // The chain id answer the known chain matches, so no genesis is asked.
    node.script(result_reply("\"0x7a69\""));
    node.script(result_reply("\"" + quantity(c.head) + "\""));
    // Block replies are consumed in the order the step requests blocks.
    for (const Reply& reply : c.blocks) node.script(reply);
    TestEngine engine(node.url());
    engine::EngineState& state = engine.state;
    know_the_chain(state);
    state.watch_view.recent_blocks = c.stored;
    // Stored oldest first; the stale event must go and the kept one stay.
    state.watch_view.reorg_events = {stale, kept};
    corvan_testing::FakeClock clock;
    clock.unix = kNow;

    engine::watch_step(state, {clock});

    // Every case expects neither a genesis nor a balance request, since the chain is known and the
    // signer has no address.
    std::vector<std::string> expected_calls{kChainId, kBlockNumber};
    expected_calls.insert(expected_calls.end(), c.block_calls.begin(), c.block_calls.end());
    EXPECT_EQ(calls(node), expected_calls);
    // The expected events: the stale one first only where pruning is off, then the kept one, then
    // the case's new ones in order.
    std::vector<ReorgEvent> events;
    if (!c.pruned) events.push_back(stale);
    events.push_back(kept);
    events.insert(events.end(), c.new_events.begin(), c.new_events.end());
    EXPECT_EQ(state.watch_view.reorg_events, events);
    EXPECT_EQ(state.watch_view.recent_blocks, c.after);
    // A gap records the clock's time, kNow; a step without one leaves 0.
    EXPECT_EQ(state.watch_view.last_gap_unix, c.gap ? kNow : 0);
    // Failed, missing or unreadable block fetches leave the node marked healthy with an empty
    // error.
    EXPECT_TRUE(state.watch_view.node_ok);
    EXPECT_EQ(state.watch_view.last_error, "");
    EXPECT_EQ(state.watch_view.head, c.head);
    EXPECT_EQ(state.watch_view.head_unix, c.head_unix);
    // The row stays, as neither the chain id nor the genesis changed.
    EXPECT_EQ(state.network.name, "anvil (local)");
  }
}

TEST(WatchStepTest, AFailedChainIdOrBlockNumberResetsTheViewButKeepsTheChainsRecord) {
  struct Case {
    std::string name;
    Reply chain_id;
    Reply block_number;
    std::string error;
  };
  // In each case both requests are made, as the expected calls show, and when both fail the chain
  // id's error is the one reported.
  const Case cases[] = {
      {"chain id refused", error_reply("down"), result_reply("\"0x5\""), "node: eth_chainId: down"},
      {"block number refused", result_reply("\"0x7a69\""), error_reply("slow"), "node: eth_blockNumber: slow"},
      {"both refused: the chain id's error", error_reply("a"), error_reply("b"), "node: eth_chainId: a"},
      {"a chain id beyond 64 bits", result_reply("\"0x10000000000000000\""), result_reply("\"0x5\""),
       "node: chain id does not fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    node.script(c.chain_id);
    node.script(c.block_number);
    TestEngine engine(node.url());
    engine::EngineState& state = engine.state;
    know_the_chain(state);
    // A view filled as by an earlier good step, so the reset of each field can be seen.
    state.watch_view.head = 5;
    state.watch_view.head_unix = 1005;
    state.watch_view.node_ok = true;
    state.watch_view.balance = core::from_u64(7);
    state.watch_view.recent_blocks = blocks(4, 5);
    state.watch_view.reorg_events = {{kNow, 1}};
    // Kept aside to show that the failed step leaves the network row as it was.
    const core::Network network = state.network;
    corvan_testing::FakeClock clock;
    clock.unix = kNow;

    engine::watch_step(state, {clock});

    EXPECT_EQ(calls(node), (std::vector<std::string>{kChainId, kBlockNumber}));
    const engine::WatchView& view = state.watch_view;
    EXPECT_FALSE(view.node_ok);
    EXPECT_EQ(view.last_error, c.error);
    // The chain id and genesis are cleared, so the next good step asks the genesis again.
    EXPECT_EQ(view.chain_id, 0u);
    EXPECT_EQ(view.genesis, "");
    EXPECT_EQ(view.head, 0u);
    EXPECT_EQ(view.head_unix, 0u);
    EXPECT_FALSE(view.balance.has_value());
    // Stored blocks and events survive the failure.
    EXPECT_EQ(view.recent_blocks, blocks(4, 5));
    EXPECT_EQ(view.reorg_events, (std::vector<ReorgEvent>{{kNow, 1}}));
    EXPECT_EQ(state.network, network);
  }
}

TEST(WatchStepTest, AsksTheGenesisOnlyForANewChainIdOrAnUnknownGenesis) {
  const std::string other = "0x" + std::string(64, 'b');
  struct Case {
    std::string name;
    std::uint64_t held_chain_id;
    std::string held_genesis;
    std::optional<Reply> genesis;  // none: not asked
    std::string genesis_after;
    std::string network;
  };
  // The genesis is asked when the answered chain id differs from the held one or no genesis is
  // held; an unreadable or absent block 0 leaves it empty, and an upper-case hash is stored in
  // lower case.
  const Case cases[] = {
      {"the same chain id and a known genesis", 9, kGenesis, std::nullopt, kGenesis, "chain 9"},
      {"another chain id", 8, kGenesis, block(0, other), other, "chain 9"},
      {"no genesis known yet", 9, "", block(0, other), other, "chain 9"},
      {"a genesis in upper case", 8, "", block(0, "0xABCD"), "0xabcd", "chain 9"},
      {"a genesis that cannot be read", 8, kGenesis, error_reply("no"), "", "chain 9"},
      {"a node without block 0", 8, kGenesis, result_reply("null"), "", "chain 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    // Chain id and head height; the head block is scripted after any genesis reply, matching the
    // request order.
    node.script(result_reply("\"0x9\""));
    node.script(result_reply("\"0x1\""));
    if (c.genesis) node.script(*c.genesis);
    node.script(block(1, "a1"));
    TestEngine engine(node.url());
    engine::EngineState& state = engine.state;
    // No address in the signer status, so no balance request follows the head block.
    state.signer_status = engine_test::signer_status(false);
    state.watch_view.chain_id = c.held_chain_id;
    state.watch_view.genesis = c.held_genesis;
    corvan_testing::FakeClock clock;
    clock.unix = kNow;

    engine::watch_step(state, {clock});

    std::vector<std::string> expected{kChainId, kBlockNumber};
    if (c.genesis) expected.push_back(get_block(0));
    expected.push_back(get_block(1));
    EXPECT_EQ(calls(node), expected);
    EXPECT_TRUE(state.watch_view.node_ok);
    EXPECT_EQ(state.watch_view.last_error, "");
    EXPECT_EQ(state.watch_view.genesis, c.genesis_after);
    EXPECT_EQ(state.watch_view.chain_id, 9u);
    // An empty genesis stands for none in the expected row.
    const std::optional<std::string> row_genesis =
        c.genesis_after.empty() ? std::nullopt : std::optional<std::string>(c.genesis_after);
    EXPECT_EQ(state.network, core::unknown_network(9, row_genesis));
  }
}

// The wallet's balance at "latest", from the watch-only address first, else the signer's address.
TEST(WatchStepTest, AsksTheBalanceOfTheWalletsAddressWhenThereIsOne) {
  const std::string address = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
  const std::string watched = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
  struct Case {
    std::string name;
    core::JsonValue status_address;
    std::optional<std::string> watch;
    std::optional<Reply> balance;  // none: not asked
    std::optional<std::string> asked_for;
    std::optional<core::U256> after;
  };
  // The watch-only address wins over the signer's; a status address that does not parse, or none,
  // means no request.
  const Case cases[] = {
      {"the signer's address", core::JsonValue::string(address), std::nullopt, result_reply("\"0x10\""), address,
       core::from_u64(16)},
      {"the watch-only address first", core::JsonValue::string(address), watched, result_reply("\"0x11\""), watched,
       core::from_u64(17)},
      {"no address", core::JsonValue(), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"an address that does not read", core::JsonValue::string("0x12"), std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {"a refused balance", core::JsonValue::string(address), std::nullopt, error_reply("no"), address, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    node.script(result_reply("\"0x7a69\""));
    node.script(result_reply("\"0x5\""));
    node.script(block(5, "a5"));
    if (c.balance) node.script(*c.balance);
    TestEngine engine(node.url());
    engine::EngineState& state = engine.state;
    know_the_chain(state);
    state.signer_status.set("address", c.status_address);
    // A watch file holding the watched address, which then is the one asked for.
    if (c.watch) state.watch = engine::WatchFile{true, core::parse_address(*c.watch).value(), 1};
    // A prior balance of 99, so the cases that ask nothing or are refused show it cleared to none
    // rather than kept.
    state.watch_view.balance = core::from_u64(99);
    corvan_testing::FakeClock clock;

    engine::watch_step(state, {clock});

    std::vector<std::string> expected{kChainId, kBlockNumber, get_block(5)};
    // The address appears in the request in the same mixed case as the text given.
    if (c.asked_for) expected.push_back("eth_getBalance [\"" + *c.asked_for + "\",\"latest\"]");
    EXPECT_EQ(calls(node), expected);
    EXPECT_EQ(state.watch_view.balance, c.after);
    // A refused balance does not mark the node as failing.
    EXPECT_TRUE(state.watch_view.node_ok);
    EXPECT_EQ(state.watch_view.last_error, "");
  }
}

// A node of another chain must not have its blocks compared with those stored from the previous one:
// that would record reorganisations that never happened and hold every payment back for a week.
TEST(WatchStepTest, ANodeOfAnotherChainReplacesTheRowDropsTheQuotesAndForgetsThePreviousChainsBlocks) {
  const std::string g1 = "0x" + std::string(64, '1');
  const std::string g2 = "0x" + std::string(64, '2');
  struct Case {
    std::string name;
    core::Network held;            // the row before the step
    std::string view_genesis;      // the view's genesis before the step (its chain id is the held row's)
    std::uint64_t chain_id;        // what the node answers now
    std::optional<Reply> genesis;  // none: not asked
    core::Network after;
    bool forgets;
  };
  // Blocks and events are forgotten when the chain id or a known genesis changes. An unreadable
  // genesis still changes the row, dropping quotes, but keeps the blocks, so stored block 5 is
  // compared with b5. A genesis that differs only by case and surrounding spaces is the same one:
  // row and quotes stay.
  const Case cases[] = {
      {"another chain id", core::identify_network(31337, std::nullopt), "", 5, block(0, g1),
       core::unknown_network(5, g1), true},
      {"chain 7315 back after a failed step with another genesis", core::identify_network(7315, g1), "", 7315,
       block(0, g2), core::identify_network(7315, g2), true},
      {"the same chain whose genesis cannot be read", core::identify_network(7315, g1), "", 7315, error_reply("no"),
       core::identify_network(7315, std::nullopt), false},
      {"a genesis that differs only by case and spaces", core::identify_network(7315, g1), "", 7315,
       block(0, " 0x" + std::string(64, '1') + " "), core::identify_network(7315, g1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    // The view holds chain id 0, so the answered id differs from it and the genesis is asked in
    // every case.
    node.script(result_reply("\"" + quantity(c.chain_id) + "\""));
    node.script(result_reply("\"0x5\""));
    if (c.genesis) node.script(*c.genesis);
    node.script(block(5, "b5"));  // another hash at a stored height: a reorganisation if compared
    TestEngine engine(node.url());
    engine::EngineState& state = engine.state;
    state.signer_status = engine_test::signer_status(false);
    state.network = c.held;
    state.watch_view.chain_id = 0;  // a failed step came before, or start-up
    state.watch_view.genesis = c.view_genesis;
    state.watch_view.recent_blocks = blocks(3, 5);
    state.watch_view.reorg_events = {{kNow - 10, 2}};
    // One quote, to see whether the step drops them.
    state.quotes["q"] = engine::Quote{};
    corvan_testing::FakeClock clock;
    clock.unix = kNow;

    engine::watch_step(state, {clock});

    EXPECT_EQ(state.network, c.after);
    EXPECT_EQ(state.quotes.empty(), c.held != c.after) << "quotes go with every change of the row, and only then";
    if (c.forgets) {
      EXPECT_TRUE(state.watch_view.reorg_events.empty());
      // Only the head is stored and no event is recorded, though b5 differs from the stored a5.
      EXPECT_EQ(state.watch_view.recent_blocks, (std::deque<SeenBlock>{{5, "b5"}}));
    } else {
      // Compared: b5 replaces the stored a5, a depth-1 event after the earlier one.
      EXPECT_EQ(state.watch_view.reorg_events, (std::vector<ReorgEvent>{{kNow - 10, 2}, {kNow, 1}}));
      EXPECT_EQ(state.watch_view.recent_blocks, (std::deque<SeenBlock>{{3, "a3"}, {4, "a4"}, {5, "b5"}}));
    }
  }
}

TEST(WatchStepTest, ANodeThatNeverAnswersLeavesTheTimeOutInTheViewAndTheNextStepGoesOn) {
  FakeNode node;
  Reply silent = result_reply("\"0x7a69\"");
  silent.head_delay = std::chrono::minutes(2);  // until the client hangs up
  node.script(silent);
  // Consumed by the first step, which still asks the block number after the chain id times out.
  node.script(result_reply("\"0x5\""));
  TestEngine engine(node.url());
  engine::EngineState& state = engine.state;
  know_the_chain(state);
  corvan_testing::FakeClock clock;
  // Both limits are far below the reply's two-minute delay, so the eth_chainId request times out.
  const rpc::RpcLimits limits{std::chrono::milliseconds(2000), std::chrono::milliseconds(300)};

  engine::watch_step(state, {clock, limits});
  EXPECT_FALSE(state.watch_view.node_ok);
  EXPECT_TRUE(state.watch_view.last_error.starts_with("node: eth_chainId: ")) << state.watch_view.last_error;
  EXPECT_NE(state.watch_view.last_error.find("timed out"), std::string::npos) << state.watch_view.last_error;

  // The second step, on the same state and node, gets prompt answers.
  node.script(result_reply("\"0x7a69\""));
  node.script(result_reply("\"0x6\""));
  node.script(result_reply("null"));  // the genesis: the failed step forgot it
  node.script(block(6, "a6"));
  engine::watch_step(state, {clock, limits});
  // A null genesis does not fail the step.
  EXPECT_TRUE(state.watch_view.node_ok) << state.watch_view.last_error;
  EXPECT_EQ(state.watch_view.head, 6u);
}

// deepest_reorg gives the greatest depth among events at or after now minus the window, the start
// clamped to 0: now 2000 and window 1000 count the events at 1000 and 1500, giving 4; now 2001
// counts only 1500, giving 2; no events give 0.
TEST(DeepestReorgTest, CountsTheEventsInsideTheWindow) {
  engine::WatchView view;
  view.reorg_events = {{100, 9}, {1000, 4}, {1500, 2}};
  EXPECT_EQ(engine::deepest_reorg(view, 2000, 1000), 4u) << "an event exactly at the window's start counts";
  EXPECT_EQ(engine::deepest_reorg(view, 2001, 1000), 2u);
  EXPECT_EQ(engine::deepest_reorg(view, 50, 1000), 9u) << "a window that reaches before 1970 starts at 0";
  EXPECT_EQ(engine::deepest_reorg(engine::WatchView{}, 2000, 1000), 0u);
}

// reorg_partial asks whether last_gap_unix lies at or after now minus the window, the start
// clamped to 0: a gap at 1000 counts for now 2000 and window 1000 but not for now 2001.
TEST(ReorgPartialTest, SaysWhetherAGapFellInsideTheWindow) {
  engine::WatchView view;
  EXPECT_FALSE(engine::reorg_partial(view, 2000, 1000)) << "no gap ever";
  view.last_gap_unix = 1000;
  EXPECT_TRUE(engine::reorg_partial(view, 2000, 1000)) << "a gap exactly at the window's start counts";
  EXPECT_FALSE(engine::reorg_partial(view, 2001, 1000));
  EXPECT_TRUE(engine::reorg_partial(view, 50, 100000)) << "a window that reaches before 1970 starts at 0";
}


}  // namespace
