/*
 * Tests of FakeNode driven through a real rpc::RpcClient over loopback. Each test scripts standing
 * answers and a sequence, sends JSON-RPC calls, and checks two things: what the client got back,
 * and what the node recorded, including which accepted connection carried each request. Together
 * they cover answer precedence, the down state, and connection reuse with keep_open.
 */
#include "testing/fake_node.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rpc/rpc_client.h"

namespace corvan_testing {
namespace {

using core::JsonValue;

// An empty params array; only the getBalance answer that names its params compares them, so other
// answers here fit whatever is sent.
JsonValue no_params() { return JsonValue::array(); }
JsonValue one_param(std::string text) { return JsonValue::array({JsonValue::string(std::move(text))}); }

// The result as compact JSON, or the failure's message.
std::string outcome(const core::Result<JsonValue>& answer) {
  // Folding success and failure into one string lets each step compare a single expected text; a
  // failure becomes "failed: " and the client's message, as in the last step below.
  return answer ? core::to_json(*answer) : "failed: " + answer.error().message;
}

// Traced: eth_chainId skips both getBalance answers and takes the third. getBalance with 0xbb
// fails the first match's params and falls to the second. The blockNumber answer limited to 2
// serves steps four and six, so step seven falls through to the sequence's "first". eth_gasPrice
// fits no standing answer and takes "second", and then the empty sequence gives the unscripted
// error.
TEST(FakeNodeTest, StandingAnswersComeBeforeTheSequenceInTheOrderTheyWereAdded) {
  FakeNode node;
  node.on({"eth_getBalance", one_param("0xaa")}, result_reply("\"0xa\""));
  node.on({"eth_getBalance", std::nullopt}, result_reply("\"0x0\""));
  node.on({"eth_chainId", std::nullopt}, result_reply("\"0x1\""));
  node.on({"eth_blockNumber", std::nullopt}, result_reply("\"0x5\""), 2);
  node.script(result_reply("\"first\""));
  node.script(result_reply("\"second\""));
  rpc::RpcClient client(node.url());

  struct Step {
    std::string method;
    JsonValue params;
    std::string expected;
  };
  const std::vector<Step> steps = {
      {"eth_chainId", no_params(), "\"0x1\""},
      {"eth_getBalance", one_param("0xaa"), "\"0xa\""},  // params match the first answer
      {"eth_getBalance", one_param("0xbb"), "\"0x0\""},  // any params: the second
      {"eth_blockNumber", no_params(), "\"0x5\""},
      {"eth_chainId", no_params(), "\"0x1\""},           // an unlimited answer stays
      {"eth_blockNumber", no_params(), "\"0x5\""},
      {"eth_blockNumber", no_params(), "\"first\""},     // its two answers are used up
      {"eth_gasPrice", no_params(), "\"second\""},
      {"eth_gasPrice", no_params(), "failed: eth_gasPrice: unscripted request"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.method);
    EXPECT_EQ(outcome(client.request(step.method, step.params)), step.expected);
  }
  // Every step, the failing one included, reaches the node and is recorded once.
  EXPECT_EQ(node.requests().size(), steps.size());
}

// A node that is down answers nothing, but keeps its answers and their counts for when it is up again.
TEST(FakeNodeTest, ADownNodeClosesEveryConnectionAndKeepsItsAnswersForLater) {
  FakeNode node;
  node.on({"eth_chainId", std::nullopt}, result_reply("\"0x1\""), 1);
  node.script(result_reply("\"first\""));
  rpc::RpcClient client(node.url());

  // While down, each connection is closed unanswered, so the client gets no value; the later
  // chainId still getting "0x1" shows its single allowed answer was not used up meanwhile.
  node.set_down(true);
  EXPECT_FALSE(client.request("eth_chainId", no_params()).has_value());
  EXPECT_FALSE(client.request("eth_gasPrice", no_params()).has_value());
  node.set_down(false);
  EXPECT_EQ(outcome(client.request("eth_chainId", no_params())), "\"0x1\"");
  EXPECT_EQ(outcome(client.request("eth_gasPrice", no_params())), "\"first\"");
  // Requests made while down are recorded too: two while down and two after.
  EXPECT_EQ(node.requests().size(), 4u);
}

TEST(FakeNodeTest, ConnectionsCloseAfterEveryAnswerUnlessKeptOpen) {
  struct Case {
    std::string why;
    bool keep_open;
    std::vector<Reply> replies;
    std::vector<std::size_t> connections;  // of each request
  };
  // close_after forces a close even with keep_open, so in the third case the third request needs a
  // new connection: {1, 1, 2}.
  Reply answer_then_close = result_reply("\"0x1\"");
  answer_then_close.close_after = true;
  const Case cases[] = {
      {"default", false, {result_reply("\"0x1\""), result_reply("\"0x1\""), result_reply("\"0x1\"")}, {1, 2, 3}},
      {"kept open", true, {result_reply("\"0x1\""), result_reply("\"0x1\""), result_reply("\"0x1\"")}, {1, 1, 1}},
      {"a scripted close", true, {result_reply("\"0x1\""), answer_then_close, result_reply("\"0x1\"")}, {1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeNode node;
    node.keep_open(c.keep_open);
    for (const Reply& reply : c.replies) node.script(reply);
    rpc::RpcClient client(node.url());
    for (std::size_t i = 0; i < c.replies.size(); ++i) {
      EXPECT_EQ(outcome(client.request("eth_blockNumber", no_params())), "\"0x1\"");
    }
    std::vector<std::size_t> connections;
    for (const Request& request : node.requests()) connections.push_back(request.connection);
    EXPECT_EQ(connections, c.connections);
    // Connections are counted from 1 and every connection here carries a request, so the last
    // request's number equals the count accepted.
    EXPECT_EQ(node.accepted(), c.connections.back());
  }
}

// Requests are answered on one thread, so this checks that the first client's idle kept-open
// connection does not hold up the second client; the record then shows the first connection
// reused: 1, 2, 1, with two accepted.
TEST(FakeNodeTest, KeptConnectionsAreServedSideBySide) {
  FakeNode node;
  node.keep_open(true);
  node.on({"eth_chainId", std::nullopt}, result_reply("\"0x1\""));
  rpc::RpcClient first(node.url());
  rpc::RpcClient second(node.url());
  // The first client's connection stays open, idle, while the second one asks.
  EXPECT_EQ(outcome(first.request("eth_chainId", no_params())), "\"0x1\"");
  EXPECT_EQ(outcome(second.request("eth_chainId", no_params())), "\"0x1\"");
  EXPECT_EQ(outcome(first.request("eth_chainId", no_params())), "\"0x1\"");
  std::vector<std::size_t> connections;
  for (const Request& request : node.requests()) connections.push_back(request.connection);
  EXPECT_EQ(connections, (std::vector<std::size_t>{1, 2, 1}));
  EXPECT_EQ(node.accepted(), 2u);
}

}  // namespace
}  // namespace corvan_testing
