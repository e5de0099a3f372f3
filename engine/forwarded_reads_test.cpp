#include "engine/forwarded_reads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Upward, test only: the reads are forwarded as websites ask them, through the website methods.
#include "engine/bridge/test_bridge_fixture.h"
#include "testing/fake_node.h"

namespace {

using corvan_testing::FakeNode;
using corvan_testing::Reply;
using engine_test::error_answer;
using engine_test::result_answer;

// The connections the node's requests of `method` came on, in order.
std::vector<std::size_t> connections(const FakeNode& node, std::string_view method) {
  std::vector<std::size_t> numbers;
  for (const auto& request : node.requests()) {
    if (request.method() == method) numbers.push_back(request.connection);
  }
  return numbers;
}

// Through the bridge: a website's reads on the engine's kept connection, on the node the settings name at
// the time of each request, and a transaction a website forwards on a connection of its own.
class ForwardedReadsTest : public engine_test::BridgeFixture {
 protected:
  ForwardedReadsTest() { open_state("http://127.0.0.1:9/"); }

  static void serve(FakeNode& node, std::string_view block) {
    node.keep_open(true);
    node.on({"eth_blockNumber", std::nullopt}, corvan_testing::result_reply("\"" + std::string(block) + "\""));
  }
  std::string block_number() { return call(R"({"id":1,"method":"eth_blockNumber","params":[]})"); }
};

TEST_F(ForwardedReadsTest, ReadsKeepTheirConnectionAndFollowTheNodeUrl) {
  FakeNode first;
  FakeNode second;
  serve(first, "0x1");
  serve(second, "0x2");
  lock()->settings.rpc = first.url();
  EXPECT_EQ(block_number(), result_answer(R"("0x1")"));
  EXPECT_EQ(block_number(), result_answer(R"("0x1")"));
  EXPECT_EQ(connections(first, "eth_blockNumber"), (std::vector<std::size_t>{1, 1}));

  lock()->settings.rpc = second.url();
  EXPECT_EQ(block_number(), result_answer(R"("0x2")"));
  EXPECT_EQ(block_number(), result_answer(R"("0x2")"));
  EXPECT_EQ(connections(second, "eth_blockNumber"), (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(first.requests().size(), 2u) << "a read after the change went to the old node";
}

// The node drops, unanswered, the connection that brings the first transaction. On a kept connection
// libcurl would send it again on a new one; the forwarded transaction must arrive once and fail, on a
// connection of its own, while the reads keep theirs.
TEST_F(ForwardedReadsTest, ATransactionGoesOnAConnectionOfItsOwnAndIsSentOnce) {
  FakeNode node;
  serve(node, "0x1");
  node.on({"eth_sendRawTransaction", std::nullopt}, Reply{.close = true}, 1);
  node.on({"eth_sendRawTransaction", std::nullopt}, corvan_testing::result_reply(R"("0xab")"));
  lock()->settings.rpc = node.url();
  const std::string send = R"({"id":1,"method":"eth_sendRawTransaction","params":["0x02"]})";
  EXPECT_EQ(block_number(), result_answer(R"("0x1")"));
  EXPECT_EQ(call(send), error_answer(-32000, "node: eth_sendRawTransaction: Empty reply from server"));
  EXPECT_EQ(call(send), result_answer(R"("0xab")"));
  EXPECT_EQ(block_number(), result_answer(R"("0x1")"));
  EXPECT_EQ(connections(node, "eth_sendRawTransaction"), (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(connections(node, "eth_blockNumber"), (std::vector<std::size_t>{1, 1}));
}

// The node answers site A's eth_getBalance, then 100 ms later sends a second answer nobody asked for on
// the same kept connection, carrying the id of the kept client's next request. Site B's reads that follow
// each get their own answer, and site A got its own.
TEST_F(ForwardedReadsTest, AnUnaskedAnswerOnTheKeptConnectionShiftsNoSitesAnswer) {
  FakeNode node;
  node.keep_open(true);
  Reply balance = corvan_testing::result_reply(R"("0xa")");
  balance.unasked_body = R"({"id":2,"jsonrpc":"2.0","result":"0xdead"})";
  balance.unasked_after = std::chrono::milliseconds(100);
  node.on({"eth_getBalance", std::nullopt}, balance);
  struct Read {
    std::string method;
    std::string answer;
  };
  const Read reads[] = {{"eth_blockNumber", R"("0x10")"},
                        {"web3_clientVersion", R"("corvan-test/1.0")"},
                        {"eth_gasPrice", R"("0x3b9aca00")"},
                        {"eth_getCode", R"("0x6080")"},
                        {"eth_maxPriorityFeePerGas", R"("0x1")"}};
  for (const Read& read : reads) node.on({read.method, std::nullopt}, corvan_testing::result_reply(read.answer));
  lock()->settings.rpc = node.url();

  const std::string site_a = "https://a.example";
  const std::string site_b = "https://b.example";
  const std::string get_balance =
      R"({"id":1,"method":"eth_getBalance","params":["0x00000000000000000000000000000000000000aa","latest"]})";
  EXPECT_EQ(call(get_balance, site_a), result_answer(R"("0xa")"));
  // Long after the unasked answer came.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  for (int i = 0; i < 50; ++i) {
    const Read& read = reads[static_cast<std::size_t>(i) % std::size(reads)];
    SCOPED_TRACE(std::to_string(i) + " " + read.method);
    EXPECT_EQ(call(R"({"id":1,"method":")" + read.method + R"(","params":[]})", site_b), result_answer(read.answer));
  }
  const auto asked = node.requests();
  ASSERT_EQ(asked.size(), 51u);
  EXPECT_EQ(asked.front().connection, 1u);
  EXPECT_EQ(asked.back().connection, 2u);
}

// The unasked answer (a copy of site A's) arrives while site B's read is already on its way: B is told the
// node answered another request, never given A's answer, and its next read is right.
TEST_F(ForwardedReadsTest, AnUnaskedAnswerDuringAnotherSitesReadFailsThatReadOnly) {
  FakeNode node;
  node.keep_open(true);
  Reply balance = corvan_testing::result_reply(R"("0xa")");
  balance.unasked_body = R"({"id":1,"jsonrpc":"2.0","result":"0xa"})";
  balance.unasked_after = std::chrono::milliseconds(100);
  node.on({"eth_getBalance", std::nullopt}, balance, 1);
  node.on({"eth_blockNumber", std::nullopt}, corvan_testing::result_reply(R"("0x10")"));
  lock()->settings.rpc = node.url();
  EXPECT_EQ(call(R"({"id":1,"method":"eth_getBalance","params":["0x00000000000000000000000000000000000000aa","latest"]})",
                 "https://a.example"),
            result_answer(R"("0xa")"));
  EXPECT_EQ(block_number(), error_answer(-32000, "node: eth_blockNumber: the node answered another request"));
  EXPECT_EQ(block_number(), result_answer(R"("0x10")"));
  EXPECT_EQ(block_number(), result_answer(R"("0x10")"));
}

// A forwarded result goes to the website as the node wrote it, and is never built into a value: more
// values than any answer the engine builds for itself pass, as do the node's spacing and member order.
TEST_F(ForwardedReadsTest, AResultGoesOnAsTheNodeWroteIt) {
  std::string many = "[";
  for (int i = 0; i < 600'000; ++i) many += i == 0 ? "[]" : ",[]";
  many += "]";
  FakeNode node;
  node.on({"eth_getLogs", std::nullopt}, corvan_testing::result_reply(many));
  node.on({"eth_getBlockByNumber", std::nullopt}, corvan_testing::result_reply("{ \"b\" : 1,\n\"a\":[1.50,\"\\u00e9\"] }"));
  lock()->settings.rpc = node.url();
  EXPECT_TRUE(call(R"({"id":1,"method":"eth_getLogs","params":[{}]})") == result_answer(many));
  EXPECT_EQ(call(R"({"id":1,"method":"eth_getBlockByNumber","params":["latest",false]})"),
            result_answer("{ \"b\" : 1,\n\"a\":[1.50,\"\\u00e9\"] }"));
}

TEST(OnlyReadsTest, EveryForwardedMethodButTheTransactionOnlyReads) {
  for (std::string_view method : {"eth_blockNumber", "eth_call", "eth_getLogs", "eth_getBlockByNumber"}) {
    EXPECT_TRUE(engine::only_reads(method)) << method;
  }
  for (std::string_view method : {"eth_sendRawTransaction", "eth_sendTransaction", "personal_sign", ""}) {
    EXPECT_FALSE(engine::only_reads(method)) << method;
  }
}

}  // namespace
