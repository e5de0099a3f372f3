#include "engine/forwarded_reads.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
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

TEST(OnlyReadsTest, EveryForwardedMethodButTheTransactionOnlyReads) {
  for (std::string_view method : {"eth_blockNumber", "eth_call", "eth_getLogs", "eth_getBlockByNumber"}) {
    EXPECT_TRUE(engine::only_reads(method)) << method;
  }
  for (std::string_view method : {"eth_sendRawTransaction", "eth_sendTransaction", "personal_sign", ""}) {
    EXPECT_FALSE(engine::only_reads(method)) << method;
  }
}

}  // namespace
