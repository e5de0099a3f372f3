/*
 * Tests settlement_report and the wallet's settlement and chain commands against a scripted
 * FakeNode. The unit cases check the reported state, the verdict word, the note, and the exact
 * order and block numbers of every request. They also check that each node fault ends the report
 * with the expected error text. The program cases run the whole wallet and check the pretty JSON
 * on standard output, the empty standard error, the refusal of bad hashes before any request, and
 * bounded memory for an oversized answer. serve_chain, header_requests and range build the
 * scripted chain and the expected request lists.
 */
#include "cli/chain_reports.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/test_wallet_node.h"
#include "core/address.h"
#include "core/u256.h"
#include "testing/fake_node.h"
#include "testing/platform_fakes.h"
#include "testing/wallet_process.h"

namespace cli {
namespace {

using core::JsonValue;
using corvan_testing::FakeNode;
using corvan_testing::Reply;
using corvan_testing::result_reply;
using corvan_testing::run_wallet;
using corvan_testing::WalletExit;
using testing::json;

// The fake clock's time: a transaction without a receipt is expected to report it as sent_unix,
// and serve_chain places the head block 10 seconds before it.
constexpr std::uint64_t kNow = 1'700'000'000;
// The hex text of the 32-byte hash filled with 0xaa that the cases pass in; the node must receive
// it in this form.
const std::string kHash = "0x" + std::string(64, 'a');
constexpr std::string_view kNote =
    "reorganisation depth is 0 here: the CLI keeps no header history; the engine measures it";

// A number as the node's hex quantity text, built through from_u64 and to_quantity.
std::string quantity(std::uint64_t n) { return core::to_quantity(core::from_u64(n)); }

// A chain whose head is `head`: blocks 0 to head, `seconds` apart, each of `difficulty` (a JSON member
// text, or empty for none); the head block's timestamp is kNow - 10.
struct ChainScript {
  // These defaults give the program test its recent_difficulty_per_second of 1.0 and its 2.0 work
  // minutes on top of block 95.
  std::uint64_t head = 100;
  std::string difficulty = R"("0x18")";
  std::uint64_t seconds = 24;
};

// Answers eth_blockNumber with the head and each block by number with [quantity, false]; a block n
// carries timestamp kNow - 10 - (head - n) * seconds. With the defaults, block 95 gets kNow - 130.
void serve_chain(FakeNode& node, const ChainScript& chain) {
  node.on({"eth_blockNumber", std::nullopt}, result_reply("\"" + quantity(chain.head) + "\""));
  for (std::uint64_t n = 0; n <= chain.head; ++n) {
    std::string block = R"({"number":")" + quantity(n) + R"(","timestamp":")" +
                        quantity(kNow - 10 - (chain.head - n) * chain.seconds) + "\"";
    // With empty text the block has no difficulty member at all; the "blocks without difficulty"
    // case instead sends "0x0".
    if (!chain.difficulty.empty()) block += R"(,"difficulty":)" + chain.difficulty;
    node.on({"eth_getBlockByNumber", JsonValue::array({JsonValue::string(quantity(n)), JsonValue::boolean(false)})},
            result_reply(block + "}"));
  }
}

// The block numbers of the header requests the node received after the first four calls.
std::vector<std::uint64_t> header_requests(const FakeNode& node) {
  std::vector<std::uint64_t> numbers;
  const auto requests = node.requests();
  // The first four requests are eth_blockNumber, the head block, the transaction and the receipt,
  // as the table test asserts, so any block asked for after them is a header of a walk.
  for (std::size_t i = 4; i < requests.size(); ++i) {
    if (requests[i].method() != "eth_getBlockByNumber") continue;
    const auto number = core::from_quantity(*requests[i].params().as_array()->at(0).as_string());
    // A block number that is not a quantity is recorded as 0, so the comparison fails instead of
    // the helper crashing.
    numbers.push_back(number ? *core::to_u64(*number) : 0);
  }
  return numbers;
}

// Both ends are included, so range(96, 100) holds five numbers; a first above the last gives an
// empty list.
std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> numbers;
  for (std::uint64_t n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

TEST(SettlementReportTest, StatesVerdictsAndTheBlocksAsked) {
  struct Case {
    std::string why;
    ChainScript chain;
    std::string transaction;  // the node's answers, as JSON
    std::string receipt;
    std::string state;  // compact JSON
    std::string word;
    std::vector<std::uint64_t> headers;  // the header requests expected
    std::function<void(const JsonValue&)> more;
  };
  const auto nothing_more = [](const JsonValue&) {};
  const std::string payment = R"({"value":"0x14d1120d7b160000"})";
  // Each row scripts a transaction and receipt. A receipt at block 95 under head 100 walks 96 to
  // 100. A receipt that is not an object counts as block 0 and walks 1 to 100. Under head 400, the
  // walk stops at 256 blocks, 101 to 356.
  const Case cases[] = {
      {"an unknown hash", {}, "null", "null", R"({"sent_unix":1700000000,"state":"dropped"})", "dropped", {},
       nothing_more},
      {"known, no receipt", {}, payment, "null", R"({"sent_unix":1700000000,"state":"submitted"})", "sent", {},
       nothing_more},
      {"status 0x0", {}, payment, R"({"blockNumber":"0x5f","status":"0x0"})", R"({"block":95,"state":"reverted"})",
       "failed", range(96, 100), nothing_more},
      {"no status", {}, payment, R"({"blockNumber":"0x5f"})", R"({"block":95,"state":"included"})", "settled",
       range(96, 100), nothing_more},
      {"a receipt that is not an object", {}, payment, R"("0x1")", R"({"block":0,"state":"included"})", "settled",
       range(1, 100), nothing_more},
      {"in the head block", {}, payment, R"({"blockNumber":"0x64","status":"0x1"})",
       R"({"block":100,"state":"included"})", "included", {},
       [](const JsonValue& report) {
         // The transaction sits in the head block, so no block lies on top of it and the work is
         // zero.
         EXPECT_EQ(core::to_json(*report.find("observations")->find("work_minutes_on_top")), "0.0");
       }},
      {"a head below 32", {.head = 10}, payment, R"({"blockNumber":"0xa","status":"0x1"})",
       R"({"block":10,"state":"included"})", "included", {}, nothing_more},
      {"blocks without difficulty", {.difficulty = R"("0x0")"}, payment, R"({"blockNumber":"0x5f","status":"0x1"})",
       R"({"block":95,"state":"included"})", "included", range(96, 100),
       [](const JsonValue& report) {
         // A difficulty of zero gives a rate of 0.0, and the verdict stays "included" rather than
         // "settled".
         EXPECT_EQ(core::to_json(*report.find("recent_difficulty_per_second")), "0.0");
       }},
      {"upper-case quantities", {}, payment, R"({"blockNumber":"0X5F","status":"0x1"})",
       R"({"block":95,"state":"included"})", "settled", range(96, 100), nothing_more},
      {"a block far below the head", {.head = 400}, payment, R"({"blockNumber":"0x64","status":"0x1"})",
       R"({"block":100,"state":"included"})", "settled", range(101, 356), nothing_more},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeNode node;
    // Keeping the connection open lets every call of one report share it; accepted() == 1 below
    // checks that.
    node.keep_open(true);
    node.on({"eth_getTransactionByHash", std::nullopt}, result_reply(c.transaction));
    node.on({"eth_getTransactionReceipt", std::nullopt}, result_reply(c.receipt));
    serve_chain(node, c.chain);
    rpc::RpcClient client(node.url());
    corvan_testing::FakeClock clock;
    clock.unix = kNow;
    // Every byte is 0xaa, so the hash the node receives must read as kHash.
    const core::Hash32 hash = [] {
      core::Hash32 h{};
      h.fill(0xaa);
      return h;
    }();
    const auto report = settlement_report(client, hash, clock);
    ASSERT_TRUE(report.has_value()) << core::error_text(report.error());
    EXPECT_EQ(core::to_json(*report->find("state")), c.state);
    EXPECT_EQ(*report->find("view")->find("word")->as_string(), c.word) << core::to_json(*report);
    EXPECT_EQ(*report->find("note")->as_string(), kNote);
    const auto requests = node.requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0].method(), "eth_blockNumber");
    // The second call asks for the head block by the number the first call returned, without full
    // transactions.
    EXPECT_EQ(core::to_json(requests[1].params()), "[\"" + quantity(c.chain.head) + "\",false]");
    EXPECT_EQ(core::to_json(requests[2].params()), "[\"" + kHash + "\"]");
    EXPECT_EQ(requests[3].method(), "eth_getTransactionReceipt");
    std::vector<std::uint64_t> headers = c.headers;
    // A state with a block also asks for the last 33 blocks after the walk. Head 100 gives 68 to
    // 100, and head 10 gives 0 to 10.
    if (c.state.find("\"block\"") != std::string::npos) {
      const auto window = range(c.chain.head > 32 ? c.chain.head - 32 : 0, c.chain.head);
      headers.insert(headers.end(), window.begin(), window.end());
    }
    EXPECT_EQ(header_requests(node), headers);
    EXPECT_EQ(node.accepted(), 1u);
    c.more(*report);
  }
}

TEST(SettlementReportTest, NodeFaultsEndTheReport) {
  struct Case {
    std::string why;
    std::function<void(FakeNode&)> script;
    std::string error;
  };
  const Case cases[] = {
      {"no head block",
       [](FakeNode& node) {
         // The head number is answered but every block is null, so the head block itself is
         // missing.
         node.on({"eth_blockNumber", std::nullopt}, result_reply("\"0x5\""));
         node.on({"eth_getBlockByNumber", std::nullopt}, result_reply("null"));
       },
       "node: no head block"},
      {"a failing header request",
       [](FakeNode& node) {
         // Block 0x60 is 96, the first block of the walk above the receipt's block 0x5f; the test
         // expects this error to end the report.
         node.on({"eth_getBlockByNumber", json(R"(["0x60",false])")}, corvan_testing::error_reply("header gone"));
         node.on({"eth_getTransactionByHash", std::nullopt}, result_reply("{}"));
         node.on({"eth_getTransactionReceipt", std::nullopt}, result_reply(R"({"blockNumber":"0x5f"})"));
         serve_chain(node, {});
       },
       "node: eth_getBlockByNumber: header gone"},
      {"a timestamp that is no quantity",
       [](FakeNode& node) {
         // Every block's timestamp is "0xzz", so reading the head block's timestamp fails with
         // from_quantity's error.
         node.on({"eth_blockNumber", std::nullopt}, result_reply("\"0x5\""));
         node.on({"eth_getBlockByNumber", std::nullopt}, result_reply(R"({"timestamp":"0xzz"})"));
       },
       "not a hex digit: z"},
      // Refused before any walk: the walks would otherwise run on to the edge of 64 bits.
      {"the largest head",
       [](FakeNode& node) { node.on({"eth_blockNumber", std::nullopt}, result_reply("\"0xffffffffffffffff\"")); },
       "the node's head block 18446744073709551615 is beyond any real chain (2^63 or more)"},
      {"a head of 2^63",
       [](FakeNode& node) { node.on({"eth_blockNumber", std::nullopt}, result_reply("\"0x8000000000000000\"")); },
       "the node's head block 9223372036854775808 is beyond any real chain (2^63 or more)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeNode node;
    c.script(node);
    rpc::RpcClient client(node.url());
    const corvan_testing::FakeClock clock;
    const auto report = settlement_report(client, core::Hash32{}, clock);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(core::error_text(report.error()), c.error);
  }
}

TEST(SettlementProgramTest, ASettledPaymentReportedWhole) {
  FakeNode node;
  node.keep_open(true);
  node.on({"eth_getTransactionByHash", std::nullopt}, result_reply(R"({"value":"0x14d1120d7b160000"})"));
  node.on({"eth_getTransactionReceipt", std::nullopt}, result_reply(R"({"blockNumber":"0x5f","status":"0x1"})"));
  serve_chain(node, {});
  // Three spellings of one hash: lower case, upper-case prefix and digits, and surrounding spaces
  // and a newline; each must give the same report.
  for (const std::string& hash : {kHash, "0X" + std::string(64, 'A'), "  " + kHash + "\n"}) {
    SCOPED_TRACE(hash);
    const WalletExit exit = run_wallet({{"--rpc", node.url(), "settlement", hash}});
    ASSERT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(exit.err, "");
    const auto report = core::parse_json(exit.out);
    ASSERT_TRUE(report.has_value()) << exit.out;
    // The output must be exactly the pretty, key-sorted form of the report with one trailing
    // newline.
    EXPECT_EQ(exit.out, core::to_json_pretty(*report) + "\n");
    // now_unix comes from the real clock of the wallet process, so it is only bounded below and
    // then reused in the expected text.
    const std::uint64_t now = *report->find("observations")->find("now_unix")->as_u64();
    EXPECT_GE(now, kNow);
    EXPECT_EQ(core::to_json(*report),
              R"({"note":")" + std::string(kNote) +
                  R"(","observations":{"deepest_reorg_24h":0,"deepest_reorg_7d":0,"head":100,"head_unix":1699999990,)"
                  R"("now_unix":)" + std::to_string(now) +
                  R"(,"work_minutes_on_top":2.0},"recent_difficulty_per_second":1.0,)"
                  R"("state":{"block":95,"state":"included"},"view":{"band_blocks":6,"band_work_minutes":2.0,)"
                  R"("depth":6,"met":true,"why":"in block 95, 6 blocks deep with 2 minutes of network work on top; )"
                  R"(meets the wallet default policy for 1.5 CVN (at least 6 blocks and 2 minutes); no )"
                  R"(reorganisation deeper than 0 seen in 7 days","word":"settled"}})");
  }
  // Each of the three runs opens its own connection to the kept-open node.
  EXPECT_EQ(node.accepted(), 3u) << "one connection a run";
}

TEST(SettlementProgramTest, TheHashMustBe32Bytes) {
  FakeNode node;
  // Hashes of 31 and 33 bytes fail the length check, and an odd digit count fails hex decoding
  // first.
  for (const auto& [hash, error] : std::vector<std::pair<std::string, std::string>>{
           {"0x" + std::string(62, 'a'), "a hash has 32 bytes"},
           {"0x" + std::string(66, 'a'), "a hash has 32 bytes"},
           {"0x123", "hex of odd length (3)"}}) {
    SCOPED_TRACE(hash);
    const WalletExit exit = run_wallet({{"--rpc", node.url(), "settlement", hash}});
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.out, "");
    EXPECT_EQ(exit.err, "corvan-wallet: " + error + "\n");
  }
  // Every refusal happens before the node is contacted.
  EXPECT_TRUE(node.requests().empty());
}

TEST(ChainProgramTest, NamesTheNetworkOfTheNode) {
  struct Case {
    std::string why;
    std::string chain_id;
    std::string genesis;
    std::string expected;  // compact, "{rpc}" for the node's URL
  };
  const std::string foreign = "0x" + std::string(64, 'd');
  const std::string registry = core::checksum_text(*core::parse_address("0x0000000000000000000000000000000000001d01"));
  // Chain 1 gets a generic name and no registry. 0x1c93 (7315) is pinned to devnet5 even with a
  // foreign genesis. 0x7a69 (31337) reports a null genesis whatever the node answers.
  const Case cases[] = {
      {"a chain the table does not know", "0x1", foreign,
       R"({"authority":null,"chain_id":1,"genesis":")" + foreign +
           R"(","head":16,"name":"chain 1","pinned":false,"registry":null,"rpc":"{rpc}"})"},
      {"devnet5 with a genesis of its own", "0x1c93", foreign,
       R"({"authority":{"registry":")" + registry + R"(","registry_version":3,"sortition":true},"chain_id":7315,)"
           R"("genesis":")" + foreign + R"(","head":16,"name":"Corvan devnet5","pinned":true,"registry":")" +
           registry + R"(","rpc":"{rpc}"})"},
      {"the local row has no genesis", "0x7a69", foreign,
       R"j({"authority":null,"chain_id":31337,"genesis":null,"head":16,"name":"anvil (local)","pinned":false,)j"
       R"("registry":null,"rpc":"{rpc}"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeNode node;
    node.on({"eth_chainId", std::nullopt}, result_reply("\"" + c.chain_id + "\""));
    // Every block request gets the same hash, so the genesis the report shows is always this one.
    node.on({"eth_getBlockByNumber", std::nullopt}, result_reply(R"({"hash":")" + c.genesis + "\"}"));
    // A head of 0x10, reported as 16 in each expected object.
    node.on({"eth_blockNumber", std::nullopt}, result_reply("\"0x10\""));
    // The URL exactly as given, not as libcurl would normalise it.
    const std::string url = "http://127.0.0.1:" + std::to_string(node.port());
    const WalletExit exit = run_wallet({{"--rpc", url, "chain"}});
    ASSERT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(exit.err, "");
    const auto report = core::parse_json(exit.out);
    ASSERT_TRUE(report.has_value()) << exit.out;
    EXPECT_EQ(exit.out, core::to_json_pretty(*report) + "\n");
    std::string expected = c.expected;
    // The expected text holds "{rpc}" (five characters) where the exact URL given on the command
    // line must appear.
    expected.replace(expected.find("{rpc}"), 5, url);
    EXPECT_EQ(core::to_json(*report), expected);
  }
}

// A node that answers with 300 MB: the program stops reading at the node client's limit and says so, and
// its memory stays far below the answer's size (the answer is streamed, never held by the node either).
TEST(ChainProgramTest, AnAnswerOverTheLimitEndsTheCommandInBoundedMemory) {
  FakeNode node;
  Reply huge = result_reply("\"0x7a69\"");
  // Padding the answer with 300 MB of spaces keeps it valid JSON while putting it far over the
  // client's limit.
  huge.trailing_spaces = std::uint64_t{300} * 1000 * 1000;
  node.on({"eth_chainId", std::nullopt}, huge);
  const WalletExit exit = run_wallet({{"--rpc", node.url(), "chain"}});
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(exit.err, "corvan-wallet: node: eth_chainId: the answer is over the limit of 8 MiB\n");
  // The wallet runs as a child process; RUSAGE_CHILDREN reports the peak resident set of the
  // children this test process has waited for.
  rusage children{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
  // Far below the answer's 300 MB, with room for a sanitizer build's own memory (about 90 MiB there).
  EXPECT_LT(children.ru_maxrss, 128 * 1024) << "peak resident set of the program in KiB";
}

}  // namespace
}  // namespace cli
