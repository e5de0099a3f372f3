/*
 * Tests the node-script parser and the fake-node program built on it. In-process tests parse a
 * script, apply it to a FakeNode and drive it with an RpcClient. They check each answer in order,
 * a delay, every refusal message and the shape of a recorded request line. Two program tests start
 * the fake-node binary with a script file and a record file, read the URL it prints, and check its
 * exit code and the recorded lines.
 */
#include "testing/node_script.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "rpc/rpc_client.h"
#include "testing/files.h"
#include "testing/temp_folder.h"

namespace corvan_testing {
namespace {

using core::JsonValue;

// Only for texts known to be valid JSON; value() throws otherwise.
JsonValue json(std::string_view text) { return core::parse_json(text).value(); }

// The result as compact JSON, or the failure's text.
std::string outcome(const core::Result<JsonValue>& answer) {
  return answer ? core::to_json(*answer) : core::error_text(answer.error());
}

TEST(NodeScriptTest, AScriptFileGivesTheNodeItsStandingAnswersAndItsSequence) {
  const auto script = parse_node_script(R"({
    "answers": [
      {"method": "eth_chainId", "result": "0x7a69"},
      {"method": "eth_getBalance", "params": ["0xaa", "latest"], "result": "0x5", "times": 1}
    ],
    "sequence": [
      {"error": "busy"},
      {"status": 503, "body": "down"},
      {"result": null, "close_after": true},
      {"body": "{\"id\":6,\"jsonrpc\":\"2.0\",\"result\":[1]}"},
      {"close": true}
    ]
  })");
  ASSERT_TRUE(script.has_value()) << core::error_text(script.error());
  FakeNode node;
  apply_node_script(node, *script);
  rpc::RpcClient client(node.url());
  const JsonValue balance = json(R"(["0xaa","latest"])");
  EXPECT_EQ(outcome(client.request("eth_chainId", JsonValue::array())), "\"0x7a69\"");
  // This standing answer has times 1 and matching params. The first request uses it up, so the
  // second falls to the first sequence entry, "busy".
  EXPECT_EQ(outcome(client.request("eth_getBalance", balance)), "\"0x5\"");
  EXPECT_EQ(outcome(client.request("eth_getBalance", balance)), "node: eth_getBalance: busy") << "used up";
  // Status 503 with body "down" fails in the client; only the message's prefix is checked.
  EXPECT_EQ(outcome(client.request("eth_gasPrice", JsonValue::array())).rfind("node: eth_gasPrice: ", 0), 0u);
  // result null with close_after: the answer arrives, and only then is the connection dropped.
  EXPECT_EQ(outcome(client.request("eth_gasPrice", JsonValue::array())), "null");
  // The raw body is answered as given; its id is 6, and this is the client's sixth request.
  EXPECT_EQ(outcome(client.request("eth_gasPrice", JsonValue::array())), "[1]");
  EXPECT_EQ(outcome(client.request("eth_gasPrice", JsonValue::array())).rfind("node: eth_gasPrice: ", 0), 0u)
      << "hung up";
  // After the sequence is used up, the unlimited chainId answer still applies.
  EXPECT_EQ(outcome(client.request("eth_chainId", JsonValue::array())), "\"0x7a69\"") << "a standing answer stays";
  // Eight requests reached the node, including the ones that failed.
  EXPECT_EQ(node.requests().size(), 8u);
}

TEST(NodeScriptTest, ADelayHoldsTheAnswerBack) {
  const auto script = parse_node_script(R"({"sequence": [{"result": "0x1", "delay_ms": 60000}]})");
  ASSERT_TRUE(script.has_value()) << core::error_text(script.error());
  FakeNode node;
  apply_node_script(node, *script);
  // The client's limits of 5 s and 200 ms are both far below the 60,000 ms delay, so the request
  // must time out instead of waiting a minute.
  rpc::RpcClient client(node.url(), rpc::RpcLimits{std::chrono::seconds(5), std::chrono::milliseconds(200)});
  const auto answer = client.request("eth_chainId", JsonValue::array());
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(core::error_text(answer.error()).find("timed out"), std::string::npos) << core::error_text(answer.error());
}

TEST(NodeScriptTest, RefusesWhatItDoesNotKnowAndSaysWhere) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each case gives the exact Input error text. Top-level members are placed at "the script", and
  // list entries at "answers[i]" or "sequence[i]", with their members after a dot.
  const Case cases[] = {
      {"[]", "a node script is a JSON object"},
      {R"({"answer": []})", "the script: unknown member \"answer\""},
      {R"({"keep_open": 1})", "the script.keep_open: true or false"},
      {R"({"answers": {}})", "answers: a list of answers"},
      {R"({"answers": [1]})", "answers[0]: an object"},
      {R"({"answers": [{"result": 1}]})", "answers[0].method: the method's name, a text"},
      {R"({"answers": [{"method": "m", "reslt": 1}]})", "answers[0]: unknown member \"reslt\""},
      {R"({"answers": [{"method": "m", "times": -1}]})", "answers[0].times: a whole number of 0 or more"},
      {R"({"sequence": [{}, {"result": 1, "error": "e"}]})", "sequence[1]: at most one of result, error and body"},
      {R"({"sequence": [{"method": "m"}]})", "sequence[0]: unknown member \"method\""},
      {R"({"sequence": [{"error": 5}]})", "sequence[0].error: a text"},
      {R"({"sequence": [{"body": null}]})", "sequence[0].body: a text"},
      {R"({"sequence": [{"status": 99}]})", "sequence[0].status: from 100 to 599"},
      {R"({"sequence": [{"status": "200"}]})", "sequence[0].status: a whole number of 0 or more"},
      {R"({"sequence": [{"delay_ms": 1.5}]})", "sequence[0].delay_ms: a whole number of 0 or more"},
      {R"({"sequence": [{"delay_ms": 3600001}]})", "sequence[0].delay_ms: at most an hour"},
      {R"({"sequence": [{"close": "yes"}]})", "sequence[0].close: true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto script = parse_node_script(c.text);
    ASSERT_FALSE(script.has_value());
    // The comparison is against a freshly built error, so both the kind and the whole text must
    // match.
    EXPECT_EQ(script.error(), core::fail(core::ErrorKind::Input, c.error).error());
  }
  // Unfinished JSON gives the Json kind of error, not Input.
  const auto not_json = parse_node_script("{");
  ASSERT_FALSE(not_json.has_value());
  EXPECT_EQ(not_json.error().kind, core::ErrorKind::Json);
}

TEST(NodeScriptTest, RecordsARequestOnOneLine) {
  Request request;
  request.connection = 3;
  request.body = R"({"id":7,"jsonrpc":"2.0","method":"eth_call","params":[{"to":"0x04"},"latest"]})";
  EXPECT_EQ(record_line(request), R"({"connection":3,"method":"eth_call","params":[{"to":"0x04"},"latest"]})");
  request.body = "GET me";
  EXPECT_EQ(record_line(request), R"({"connection":3,"method":"","params":null})");
}

// Found the same way as engine-host: a compile-time path, else under CORVAN_BUILD_DIR or the
// current directory.
std::string fake_node_program() {
#ifdef CORVAN_FAKE_NODE_PROGRAM
  return CORVAN_FAKE_NODE_PROGRAM;
#else
  const char* build = std::getenv("CORVAN_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/testing/fake-node";
#endif
}

TEST(FakeNodeProgramTest, PrintsItsUrlAnswersFromTheFileRecordsAndEndsWithItsInput) {
  TempFolder folder;
  ASSERT_TRUE(write_file(folder.file("script.json"), R"({"answers": [{"method": "eth_chainId", "result": "0x7"}]})"));
  // The child is started with an empty environment and inherits standard error.
  auto child = platform::ChildProcess::start(
      {fake_node_program(), {folder.file("script.json"), folder.file("record")}, {},
       platform::ChildSpec::ErrorStream::Inherit});
  ASSERT_TRUE(child.has_value()) << core::error_text(child.error());
  const auto line = child->output().read_line();
  ASSERT_TRUE(line.has_value() && line->has_value());
  // The only output line is a loopback URL ending in "/" and a line break; the next line strips
  // the break.
  ASSERT_TRUE((*line)->starts_with("http://127.0.0.1:") && (*line)->ends_with("/\n")) << **line;

  rpc::RpcClient client((*line)->substr(0, (*line)->size() - 1));
  EXPECT_EQ(outcome(client.request("eth_chainId", JsonValue::array())), "\"0x7\"");
  // With no sequence in the script, a request without a standing answer is refused as unscripted.
  EXPECT_EQ(outcome(client.request("eth_blockNumber", JsonValue::array())), "node: eth_blockNumber: unscripted request");

  child->close_input();
  const auto exit = child->wait();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, (platform::ChildExit{0, std::nullopt}));
  // Each request arrived on its own connection, numbered from 1. Each became one line in the
  // record file, complete once the program has exited.
  EXPECT_EQ(read_file(folder.file("record")),
            "{\"connection\":1,\"method\":\"eth_chainId\",\"params\":[]}\n"
            "{\"connection\":2,\"method\":\"eth_blockNumber\",\"params\":[]}\n");
}

TEST(FakeNodeProgramTest, RefusesAScriptItCannotReadOrUse) {
  TempFolder folder;
  ASSERT_TRUE(write_file(folder.file("bad.json"), R"({"answers": [{}]})"));
  // The three runs are: no arguments, a script file that does not exist, and a script whose answer
  // lacks its method. Each must print no URL, exit 2 and explain on standard error.
  const std::vector<std::vector<std::string>> runs = {
      {}, {folder.file("missing.json"), folder.file("record")}, {folder.file("bad.json"), folder.file("record")}};
  for (const auto& args : runs) {
    auto child = platform::ChildProcess::start(
        {fake_node_program(), args, {}, platform::ChildSpec::ErrorStream::Capture});
    ASSERT_TRUE(child.has_value()) << core::error_text(child.error());
    const auto line = child->output().read_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_FALSE(line->has_value()) << "no URL: " << **line;
    const auto exit = child->wait();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(*exit, (platform::ChildExit{2, std::nullopt}));
    const auto said = child->read_error_stream();
    ASSERT_TRUE(said.has_value());
    EXPECT_FALSE(said->empty());
  }
}

}  // namespace
}  // namespace corvan_testing
