#include "rpc/rpc_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rpc/node_calls.h"
#include "testing/fake_node.h"
#include "testing/temp_folder.h"
#include "testing/tls_node.h"

namespace rpc {
namespace {

using core::ErrorKind;
using core::JsonValue;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using corvan_testing::FakeNode;
using corvan_testing::Reply;

JsonValue empty_params() { return JsonValue::array(); }

TEST(RpcClientTest, FirstRequestBodyAndHeaders) {
  FakeNode node;
  node.script(corvan_testing::result_reply("\"0x7\""));
  RpcClient client(node.url());
  ASSERT_TRUE(client.request("eth_chainId", empty_params()).has_value());

  const auto requests = node.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "POST / HTTP/1.1");
  EXPECT_EQ(requests[0].body, R"({"id":1,"jsonrpc":"2.0","method":"eth_chainId","params":[]})");
  EXPECT_EQ(requests[0].count("content-type"), 1u);
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].count("expect"), 0u);
  EXPECT_EQ(requests[0].count("proxy-authorization"), 0u);
}

TEST(RpcClientTest, IdsAdvanceOnEveryCallFailedOnesToo) {
  FakeNode node;
  node.script(corvan_testing::error_reply("boom"));            // node error
  node.script(Reply{.close = true});                    // transport failure
  node.script(corvan_testing::body_reply("not json"));         // bad JSON
  node.script(corvan_testing::result_reply("\"0x1\""));        // success
  RpcClient client(node.url());
  JsonValue call = JsonValue::object();
  call.set("to", JsonValue::string("0x00000000000000000000000000000000000000aa"));
  call.set("data", JsonValue::string("0x"));
  EXPECT_FALSE(client.request("eth_call", JsonValue::array({call, JsonValue::string("latest")})).has_value());
  EXPECT_FALSE(client.request("eth_blockNumber", empty_params()).has_value());
  EXPECT_FALSE(client.request("eth_blockNumber", empty_params()).has_value());
  EXPECT_TRUE(client.request("eth_blockNumber", empty_params()).has_value());

  const auto requests = node.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Objects inside the params come out with their members sorted too.
  EXPECT_EQ(requests[0].body,
            R"({"id":1,"jsonrpc":"2.0","method":"eth_call","params":[{"data":"0x","to":"0x00000000000000000000000000000000000000aa"},"latest"]})");
  EXPECT_EQ(requests[1].body, R"({"id":2,"jsonrpc":"2.0","method":"eth_blockNumber","params":[]})");
  EXPECT_EQ(requests[2].body, R"({"id":3,"jsonrpc":"2.0","method":"eth_blockNumber","params":[]})");
  EXPECT_EQ(requests[3].body, R"({"id":4,"jsonrpc":"2.0","method":"eth_blockNumber","params":[]})");
}

TEST(RpcClientTest, AnswersAndTheirOutcomes) {
  struct Case {
    std::string body;
    std::string result;   // compact JSON of the result; empty when the call must fail
    std::string failure;  // the message, or its beginning when it ends in "..."
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"result":null})", "null", ""},
      {R"({"jsonrpc":"2.0","id":1,"result":{"b":[1,{"d":2,"c":3}],"a":"x"}})", R"({"a":"x","b":[1,{"c":3,"d":2}]})", ""},
      {"{\"result\":false,\"id\":1}\n  \t\r\n", "false", ""},
      // jsonrpc of the answer is not compared with anything
      {R"({"jsonrpc":"1.0","id":1,"result":"0x1"})", R"("0x1")", ""},
      // an answer belongs to the request whose id it carries, written as the request wrote it
      {R"({"jsonrpc":"2.0","id":99,"result":"0x1"})", "", "eth_test: the node answered another request"},
      {R"({"jsonrpc":"2.0","result":"0x1"})", "", "eth_test: the node answered another request"},
      {R"({"jsonrpc":"2.0","id":null,"result":"0x1"})", "", "eth_test: the node answered another request"},
      {R"({"jsonrpc":"2.0","id":"1","result":"0x1"})", "", "eth_test: the node answered another request"},
      {R"({"jsonrpc":"2.0","id":1.0,"result":"0x1"})", "", "eth_test: the node answered another request"},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"result":"0x1"})", "", "eth_test: the node answered another request"},
      {R"({"jsonrpc":"2.0","id":2,"id":1,"result":"0x1"})", R"("0x1")", ""},
      {R"({"id":2,"error":{"code":-32000,"message":"execution reverted"}})", "", "eth_test: the node answered another request"},
      {R"({"error":{"code":-32000,"message":"execution reverted"}})", "", "eth_test: the node answered another request"},
      {"{}", "", "eth_test: the node answered another request"},
      {R"({"jsonrpc":"2.0","id":1,"error":null,"result":"0x1"})", "", "eth_test: error"},
      {R"({"id":1,"error":{"code":-32000,"message":"execution reverted"},"result":"0x1"})", "", "eth_test: execution reverted"},
      {R"({"id":1,"error":{"code":-32000,"message":7}})", "", "eth_test: error"},
      {R"({"id":1,"error":{"code":-32000,"message":["a"]}})", "", "eth_test: error"},
      {R"({"id":1,"error":{"code":-32000}})", "", "eth_test: error"},
      {R"({"id":1,"error":"plain text"})", "", "eth_test: error"},
      {R"({"id":1,"error":{"message":""}})", "", "eth_test: "},
      {R"({"id":1,"error":{"message":"first","message":"last \u00e9"}})", "", "eth_test: last \u00e9"},
      {"[]", "", "eth_test: no result"},
      {R"({"id":1})", "", "eth_test: no result"},
      {R"({"id":1,"x":{"result":1}})", "", "eth_test: no result"},
      {R"([{"jsonrpc":"2.0","id":1,"result":"0x1"}])", "", "eth_test: no result"},
      {R"("0x1")", "", "eth_test: no result"},
      {"null", "", "eth_test: no result"},
      {R"({"id":1,"result":1} x)", "", "eth_test: bad JSON: Failed to read JSON: ..."},
      {R"({"id":1,"result":1}{"result":2})", "", "eth_test: bad JSON: Failed to read JSON: ..."},
      {"<html>bad gateway</html>", "", "eth_test: bad JSON: Failed to read JSON: ..."},
      {"", "", "eth_test: bad JSON: Failed to read JSON: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeNode node;
    node.script(corvan_testing::body_reply(c.body));
    RpcClient client(node.url());
    const auto result = client.request("eth_test", empty_params());
    if (c.failure.empty()) {
      ASSERT_TRUE(result.has_value()) << core::error_text(result.error());
      EXPECT_EQ(core::to_json(*result), c.result);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Rpc);
    if (c.failure.ends_with("...")) {
      EXPECT_THAT(result.error().message, StartsWith(c.failure.substr(0, c.failure.size() - 3)));
      EXPECT_GT(result.error().message.size(), c.failure.size() - 3);  // the reader says what is wrong
    } else {
      EXPECT_EQ(result.error().message, c.failure);
    }
    EXPECT_EQ(core::error_text(result.error()), "node: " + result.error().message);
  }
}

TEST(RpcClientTest, HttpErrorStatusFailsWithTheClientsTextNotTheNodes) {
  for (int status : {400, 404, 500, 503}) {
    SCOPED_TRACE(status);
    FakeNode node;
    Reply reply = corvan_testing::error_reply("the node's own message");
    reply.status = status;
    node.script(reply);
    RpcClient client(node.url());
    const auto result = client.request("eth_chainId", empty_params());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Rpc);
    EXPECT_THAT(result.error().message, StartsWith("eth_chainId: "));
    EXPECT_THAT(result.error().message, HasSubstr(std::to_string(status)));
    EXPECT_THAT(result.error().message, Not(HasSubstr("the node's own message")));
    EXPECT_THAT(result.error().message, Not(HasSubstr("bad JSON")));
  }
}

TEST(RpcClientTest, TransportFailures) {
  {
    SCOPED_TRACE("connection closed without an answer");
    FakeNode node;
    node.script(Reply{.close = true});
    RpcClient client(node.url());
    const auto result = client.request("eth_chainId", empty_params());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Rpc);
    EXPECT_EQ(result.error().message, "eth_chainId: Empty reply from server");
  }
  {
    // Once the head is in, a failure to read the body is a failure to read JSON; only the time-out keeps
    // its own description.
    SCOPED_TRACE("connection closed in the middle of the body");
    FakeNode node;
    Reply reply = corvan_testing::result_reply("\"0x0000000000000000000000000000000000000000000000000000000000000001\"");
    reply.cut_body = true;
    node.script(reply);
    RpcClient client(node.url());
    const auto result = client.request("eth_chainId", empty_params());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Rpc);
    EXPECT_THAT(result.error().message, StartsWith("eth_chainId: bad JSON: Failed to read JSON: "));
  }
  {
    SCOPED_TRACE("connection refused");
    std::string url;
    { url = FakeNode().url(); }  // the port is closed once the node is gone
    RpcClient client(url);
    const auto result = client.request("eth_chainId", empty_params());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Rpc);
    EXPECT_THAT(result.error().message, StartsWith("eth_chainId: Failed to connect to 127.0.0.1 port "));
  }
  {
    SCOPED_TRACE("a URL that is no URL");
    RpcClient client("not a url at all");
    const auto result = client.request("eth_chainId", empty_params());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Rpc);
    EXPECT_THAT(result.error().message, StartsWith("eth_chainId: "));
  }
  {
    SCOPED_TRACE("https to a server that speaks plain HTTP");
    FakeNode node;
    RpcClient client("https://127.0.0.1:" + std::to_string(node.port()) + "/");
    const auto result = client.request("eth_chainId", empty_params());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Rpc);
    EXPECT_THAT(result.error().message, StartsWith("eth_chainId: "));
    EXPECT_THAT(result.error().message, Not(HasSubstr("bad JSON")));
  }
}

TEST(RpcClientTest, CertificateNotSignedByATrustedRootIsRefused) {
  corvan_testing::SelfSignedTlsNode node;
  // The handshake counts against the connect limit, and loading the system's roots can take seconds in a
  // sanitizer build on a busy machine: wide limits keep the refusal, not the clock, under test.
  RpcClient client(node.url(), RpcLimits{std::chrono::seconds(60), std::chrono::seconds(60)});
  const auto result = client.request("eth_chainId", empty_params());
  ASSERT_FALSE(result.has_value()) << core::to_json(*result);
  EXPECT_EQ(result.error().kind, ErrorKind::Rpc);
  EXPECT_THAT(result.error().message, StartsWith("eth_chainId: "));
  EXPECT_THAT(result.error().message, HasSubstr("certificate"));
  EXPECT_EQ(node.connections(), 1);
  EXPECT_EQ(node.handshakes(), 0);
}

TEST(RpcClientTest, TimeOutBeforeTheHeadAndWhileReadingTheBodyHaveDifferentTexts) {
  {
    SCOPED_TRACE("slow head");
    // The node holds back its answer until the client gives up, however late the limit strikes.
    FakeNode node;
    Reply reply = corvan_testing::result_reply("\"0x1\"");
    reply.head_delay = std::chrono::minutes(5);
    node.script(reply);
    RpcClient client(node.url(), RpcLimits{std::chrono::milliseconds(5000), std::chrono::milliseconds(3000)});
    const auto result = client.request("eth_chainId", empty_params());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Rpc);
    EXPECT_THAT(result.error().message, StartsWith("eth_chainId: Operation timed out after "));
  }
  {
    SCOPED_TRACE("stalled body");
    // The limit must strike after the head has arrived, which takes milliseconds on an idle machine and
    // may take seconds on a loaded one under the sanitizers: a limit that struck before the head is tried
    // again, longer.
    std::string message;
    for (const auto limit : {std::chrono::seconds(3), std::chrono::seconds(15), std::chrono::seconds(60)}) {
      FakeNode node;
      Reply reply = corvan_testing::result_reply("\"0x0000000000000000000000000000000000000000000000000000000000000001\"");
      reply.stall_body = true;
      node.script(reply);
      RpcClient client(node.url(), RpcLimits{std::chrono::milliseconds(5000), limit});
      const auto result = client.request("eth_chainId", empty_params());
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, ErrorKind::Rpc);
      message = result.error().message;
      if (!message.starts_with("eth_chainId: Operation timed out after ")) break;
    }
    EXPECT_THAT(message, StartsWith("eth_chainId: bad JSON: Operation timed out after "));
  }
}

TEST(RpcClientTest, ConnectTimeOutOnAFullAcceptQueue) {
  corvan_testing::FullListener listener;
  RpcClient client(listener.url(), RpcLimits{std::chrono::milliseconds(200), std::chrono::seconds(120)});
  const auto started = std::chrono::steady_clock::now();
  const auto result = client.request("eth_chainId", empty_params());
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::Rpc);
  EXPECT_THAT(result.error().message, StartsWith("eth_chainId: "));
  EXPECT_THAT(result.error().message, Not(HasSubstr("bad JSON")));
  // The connect limit struck, not the whole-request one, with room for a loaded machine.
  EXPECT_LT(waited, std::chrono::seconds(60));
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RpcClientTest, ProxyVariablesOfTheEnvironmentAreNotUsed) {
  for (const char* variable : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    SCOPED_TRACE(variable);
    FakeNode proxy;
    FakeNode node;
    node.script(corvan_testing::result_reply("\"0x7\""));
    const ScopedEnv env(variable, proxy.url());
    const ScopedEnv no_exceptions("no_proxy", "");

    RpcClient plain(node.url());
    const auto answer = plain.request("eth_chainId", empty_params());
    EXPECT_TRUE(answer.has_value()) << core::error_text(answer.error());
    EXPECT_EQ(node.requests().size(), 1u);

    // An https URL would go through the proxy with CONNECT; it goes straight to the (plain) server and
    // fails its handshake there instead.
    RpcClient tls("https://127.0.0.1:" + std::to_string(node.port()) + "/");
    EXPECT_FALSE(tls.request("eth_chainId", empty_params()).has_value());

    EXPECT_TRUE(proxy.requests().empty()) << proxy.requests()[0].request_line;
  }
}

TEST(RpcClientTest, OnlyHttpAndHttpsAreSpoken) {
  const corvan_testing::TempFolder folder;
  const std::string path = (folder.path() / "answer.json").string();
  std::ofstream(path) << R"({"jsonrpc":"2.0","id":1,"result":"0x1"})";

  FakeNode node;
  const std::string port = std::to_string(node.port());
  for (const std::string& url : {std::string("file://") + path, "ftp://127.0.0.1:" + port + "/",
                                "dict://127.0.0.1:" + port + "/", "gopher://127.0.0.1:" + port + "/",
                                "telnet://127.0.0.1:" + port + "/"}) {
    SCOPED_TRACE(url);
    RpcClient client(url);
    const auto result = client.request("eth_chainId", empty_params());
    ASSERT_FALSE(result.has_value()) << core::to_json(*result);
    EXPECT_EQ(result.error().kind, ErrorKind::Rpc);
    EXPECT_THAT(result.error().message, StartsWith("eth_chainId: "));
  }
  EXPECT_TRUE(node.requests().empty());
}

TEST(RpcClientTest, RedirectsAreNotFollowed) {
  FakeNode elsewhere;
  elsewhere.script(corvan_testing::result_reply("\"0x1\""));
  FakeNode node;
  Reply redirect;
  redirect.status = 307;
  redirect.headers = {"Location: " + elsewhere.url()};
  node.script(redirect);
  RpcClient client(node.url());
  const auto result = client.request("eth_chainId", empty_params());
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message, StartsWith("eth_chainId: bad JSON: Failed to read JSON: "));
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(RpcClientTest, DeeplyNestedAnswersAreRead) {
  // A node's call trace nests far deeper than the signer's requests may.
  std::string nested = "1";
  for (int i = 0; i < 200; ++i) nested = "[" + nested + "]";
  FakeNode node;
  node.script(corvan_testing::result_reply(nested));
  std::string too_deep = "1";
  for (int i = 0; i < 300; ++i) too_deep = "[" + too_deep + "]";
  node.script(corvan_testing::result_reply(too_deep));
  RpcClient client(node.url());
  const auto deep = client.request("debug_traceCall", empty_params());
  ASSERT_TRUE(deep.has_value()) << core::error_text(deep.error());
  EXPECT_EQ(core::to_json(*deep), nested);
  const auto deeper = client.request("debug_traceCall", empty_params());
  ASSERT_FALSE(deeper.has_value());
  EXPECT_THAT(deeper.error().message, StartsWith("debug_traceCall: bad JSON: Failed to read JSON: "));
  EXPECT_THAT(deeper.error().message, HasSubstr("recursion limit exceeded"));
}

// Whether a failed call may still have been acted on: the caller of a transaction must not forget one
// that the node may hold; and whether the node itself refused it. Each case's node (or URL) is made for it
// alone.
TEST(RpcClientTest, MayHaveReachedTellsFailuresBeforeTheRequestFromThoseAfterIt) {
  struct Case {
    std::string why;
    std::function<void(FakeNode&)> script;  // empty when the URL below is used instead of the node's
    std::function<std::string()> url;       // empty: the node's URL
    bool succeeds;
    bool may_have_reached;
    bool node_refused = false;
  };
  const auto reply = [](Reply r) { return [r](FakeNode& node) { node.script(r); }; };
  Reply failing_status = corvan_testing::result_reply("\"0x1\"");
  failing_status.status = 500;
  Reply cut = corvan_testing::result_reply("\"0x0000000000000000000000000000000000000000000000000000000000000001\"");
  cut.cut_body = true;
  Reply slow = corvan_testing::result_reply("\"0x1\"");
  slow.head_delay = std::chrono::minutes(5);
  const Case cases[] = {
      {"an answer", reply(corvan_testing::result_reply("\"0x1\"")), {}, true, false},
      {"the node's error member", reply(corvan_testing::error_reply("nonce too low")), {}, false, false, true},
      {"an error member beside a result", reply(corvan_testing::body_reply(R"({"error":{},"id":1,"result":"0x1"})")),
       {}, false, false, true},
      {"an answer to another request", reply(corvan_testing::body_reply(R"({"id":2,"result":"0x1"})")), {}, false,
       true},
      {"an error answer to another request", reply(corvan_testing::body_reply(R"({"error":{},"id":2})")), {}, false,
       true},
      {"an answer without result", reply(corvan_testing::body_reply(R"({"id":1})")), {}, false, true},
      {"an answer that is not JSON", reply(corvan_testing::body_reply("<html>")), {}, false, true},
      {"HTTP status 500", reply(failing_status), {}, false, true},
      {"closed without an answer", reply(Reply{.close = true}), {}, false, true},
      {"closed in the middle of the body", reply(cut), {}, false, true},
      {"a time-out after connecting", reply(slow), {}, false, true},
      {"connection refused", {}, [] { return FakeNode().url(); }, false, false},
      {"a URL that is no URL", {}, [] { return std::string("not a url at all"); }, false, false},
      {"a name that cannot be resolved", {}, [] { return std::string("http://node.invalid:8545/"); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeNode node;
    if (c.script) c.script(node);
    RpcClient client(c.url ? c.url() : node.url(), RpcLimits{std::chrono::seconds(5), std::chrono::seconds(3)});
    const auto result = client.request("eth_sendRawTransaction", empty_params());
    EXPECT_EQ(result.has_value(), c.succeeds);
    EXPECT_EQ(client.may_have_reached(), c.may_have_reached);
    EXPECT_EQ(client.node_refused(), c.node_refused);
  }
  {
    SCOPED_TRACE("a failed TLS handshake");
    FakeNode node;
    RpcClient client("https://127.0.0.1:" + std::to_string(node.port()) + "/");
    EXPECT_FALSE(client.request("eth_sendRawTransaction", empty_params()).has_value());
    EXPECT_FALSE(client.may_have_reached());
  }
  {
    SCOPED_TRACE("a connect time-out");
    corvan_testing::FullListener listener;
    RpcClient client(listener.url(), RpcLimits{std::chrono::milliseconds(200), std::chrono::seconds(120)});
    EXPECT_FALSE(client.request("eth_sendRawTransaction", empty_params()).has_value());
    EXPECT_FALSE(client.may_have_reached());
  }
  {
    SCOPED_TRACE("a transaction hash of 31 bytes");
    FakeNode node;
    node.script(corvan_testing::result_reply("\"0x" + std::string(62, 'a') + "\""));
    RpcClient client(node.url());
    const std::uint8_t raw[] = {0x02};
    const auto sent = rpc::send_raw_transaction(client, raw);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().message, "the node returned a hash of the wrong length");
    EXPECT_TRUE(client.may_have_reached());
  }
  {
    SCOPED_TRACE("each call sets it anew");
    FakeNode node;
    node.script(Reply{.close = true});
    node.script(corvan_testing::error_reply("nonce too low"));
    node.script(Reply{.close = true});
    node.script(corvan_testing::result_reply("\"0x1\""));
    RpcClient client(node.url());
    EXPECT_FALSE(client.request("eth_sendRawTransaction", empty_params()).has_value());
    EXPECT_TRUE(client.may_have_reached());
    EXPECT_FALSE(client.request("eth_sendRawTransaction", empty_params()).has_value());
    EXPECT_FALSE(client.may_have_reached());
    EXPECT_TRUE(client.node_refused());
    EXPECT_FALSE(client.request("eth_sendRawTransaction", empty_params()).has_value());
    EXPECT_TRUE(client.may_have_reached());
    EXPECT_FALSE(client.node_refused());
    EXPECT_TRUE(client.request("eth_blockNumber", empty_params()).has_value());
    EXPECT_FALSE(client.may_have_reached()) << "a success clears it";
  }
}

// A node's answer is read up to kMaxAnswerBytes, head and body together; past that the call fails with a
// text that names the limit, and the node may have acted on the request. The answers below are valid JSON
// whatever their size (white space after the value), so only the limit can refuse them.
TEST(RpcClientTest, AnswersOverTheLimitAreRefused) {
  struct Case {
    std::string why;
    std::uint64_t spaces;
    bool succeeds;
  };
  const Case cases[] = {
      {"just under the limit", kMaxAnswerBytes - 4096, true},
      {"just over the limit", kMaxAnswerBytes, false},
      {"300 MB, streamed", std::uint64_t{300} * 1000 * 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeNode node;
    Reply large = corvan_testing::result_reply("\"0x10\"");
    large.trailing_spaces = c.spaces;
    node.script(large);
    RpcClient client(node.url());
    const auto result = client.request("eth_blockNumber", empty_params());
    ASSERT_EQ(result.has_value(), c.succeeds);
    if (c.succeeds) {
      EXPECT_EQ(core::to_json(*result), "\"0x10\"");
      continue;
    }
    EXPECT_EQ(result.error().kind, ErrorKind::Rpc);
    EXPECT_EQ(result.error().message, "eth_blockNumber: the answer is over the limit of 8 MiB");
    EXPECT_TRUE(client.may_have_reached());
  }
}

// libcurl sends a request again, on a new connection, when a reused connection dies after the request
// went out and before any answer byte. The node below keeps the first call's connection and drops,
// unanswered, the one that brings the first transaction: request() shows the fault (the transaction
// arrives twice and the caller sees success), request_once() must not.
TEST(RpcClientTest, RequestOnceNeverSendsItsRequestTwice) {
  struct Case {
    bool once;
    bool succeeds;
    std::size_t transactions_received;
  };
  for (const Case& c : {Case{false, true, 2}, Case{true, false, 1}}) {
    SCOPED_TRACE(c.once ? "request_once" : "request");
    FakeNode node;
    node.keep_open(true);
    node.on({"eth_chainId", std::nullopt}, corvan_testing::result_reply("\"0x1\""));
    node.on({"eth_sendRawTransaction", std::nullopt}, Reply{.close = true}, 1);
    node.on({"eth_sendRawTransaction", std::nullopt}, corvan_testing::result_reply("\"0xab\""));
    RpcClient client(node.url());
    ASSERT_TRUE(client.request("eth_chainId", empty_params()).has_value());
    const JsonValue params = JsonValue::array({JsonValue::string("0x02")});
    const auto sent = c.once ? client.request_once("eth_sendRawTransaction", params)
                             : client.request("eth_sendRawTransaction", params);
    EXPECT_EQ(sent.has_value(), c.succeeds);
    if (!sent) {
      EXPECT_EQ(sent.error().message, "eth_sendRawTransaction: Empty reply from server");
      EXPECT_TRUE(client.may_have_reached());
    }
    std::size_t transactions = 0;
    for (const auto& request : node.requests()) transactions += request.method() == "eth_sendRawTransaction";
    EXPECT_EQ(transactions, c.transactions_received);
    EXPECT_EQ(node.accepted(), 2u);
    // The client serves on (on a new connection after a failure).
    ASSERT_TRUE(client.request("eth_chainId", empty_params()).has_value());
  }
}

// The connection each of the node's requests came on, in order.
std::vector<std::size_t> connections(const FakeNode& node) {
  std::vector<std::size_t> numbers;
  for (const auto& request : node.requests()) numbers.push_back(request.connection);
  return numbers;
}

// A kept connection serves the next call only after an answer that was right, or after the node's own
// error for that very request; after anything else the next call opens a new connection.
TEST(RpcClientTest, AFailureOrAnOddAnswerDropsTheKeptConnection) {
  FakeNode node;
  node.keep_open(true);
  Reply status = corvan_testing::result_reply("\"0x6\"");
  status.status = 500;
  struct Step {
    Reply reply;
    std::string outcome;  // the result's JSON, or the failure's message
  };
  const Step steps[] = {
      {corvan_testing::result_reply("\"0x1\""), "\"0x1\""},                                    // connection 1
      {corvan_testing::error_reply("execution reverted"), "eth_blockNumber: execution reverted"},  // kept
      {corvan_testing::body_reply(R"({"id":3,"result":"0x2"})"), "\"0x2\""},                     // kept
      {corvan_testing::body_reply(R"({"id":99,"result":"0x2"})"), "eth_blockNumber: the node answered another request"},
      {corvan_testing::result_reply("\"0x3\""), "\"0x3\""},                                    // connection 2
      {corvan_testing::body_reply(R"({"id":6,"jsonrpc":"2.0"})"), "eth_blockNumber: no result"},
      {corvan_testing::result_reply("\"0x4\""), "\"0x4\""},                                    // connection 3
      {corvan_testing::body_reply("<html>busy</html>"), "eth_blockNumber: bad JSON: ..."},
      {corvan_testing::result_reply("\"0x5\""), "\"0x5\""},                                    // connection 4
      {status, "eth_blockNumber: The requested URL returned error: 500"},
      {corvan_testing::result_reply("\"0x7\""), "\"0x7\""},                                    // connection 5
  };
  for (const Step& step : steps) node.script(step.reply);
  RpcClient client(node.url());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.outcome);
    const auto result = client.request("eth_blockNumber", empty_params());
    const std::string outcome = result ? core::to_json(*result) : result.error().message;
    if (step.outcome.ends_with("...")) {
      EXPECT_THAT(outcome, StartsWith(step.outcome.substr(0, step.outcome.size() - 3)));
    } else {
      EXPECT_EQ(outcome, step.outcome);
    }
  }
  EXPECT_EQ(connections(node), (std::vector<std::size_t>{1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 5}));
}

// The node answers a call, then 100 ms later sends a second answer nobody asked for on the same kept
// connection, carrying the id of the client's next request. It waits there when the next call comes:
// the client sees it and opens a new connection, and every later call gets its own answer.
TEST(RpcClientTest, AnUnaskedAnswerOnAKeptConnectionShiftsNothing) {
  FakeNode node;
  node.keep_open(true);
  Reply balance = corvan_testing::result_reply("\"0xa\"");
  balance.unasked_body = R"({"id":2,"jsonrpc":"2.0","result":"0xdead"})";
  balance.unasked_after = std::chrono::milliseconds(100);
  node.on({"eth_getBalance", std::nullopt}, balance, 1);
  struct Read {
    std::string method;
    std::string answer;
  };
  const Read reads[] = {{"eth_blockNumber", "\"0x10\""},
                        {"web3_clientVersion", "\"corvan-test/1.0\""},
                        {"eth_gasPrice", "\"0x3b9aca00\""},
                        {"eth_getCode", "\"0x6080\""},
                        {"net_version", "\"31337\""}};
  for (const Read& read : reads) node.on({read.method, std::nullopt}, corvan_testing::result_reply(read.answer));

  RpcClient client(node.url());
  const auto asked = client.request("eth_getBalance", empty_params());
  ASSERT_TRUE(asked.has_value()) << core::error_text(asked.error());
  EXPECT_EQ(core::to_json(*asked), "\"0xa\"");
  // Long after the unasked answer has arrived.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  for (int i = 0; i < 50; ++i) {
    const Read& read = reads[static_cast<std::size_t>(i) % std::size(reads)];
    SCOPED_TRACE(std::to_string(i) + " " + read.method);
    const auto answer = client.request(read.method, empty_params());
    ASSERT_TRUE(answer.has_value()) << core::error_text(answer.error());
    EXPECT_EQ(core::to_json(*answer), read.answer);
  }
  const auto numbers = connections(node);
  ASSERT_EQ(numbers.size(), 51u);
  EXPECT_EQ(numbers.front(), 1u);
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 2u), 50) << "the later calls did not share a new connection";
}

// The unasked answer (a copy of the first, its id included) comes while the next request is already on
// its way: that request fails as answered for another, its connection is dropped, and the next call is
// right again.
TEST(RpcClientTest, AnUnaskedAnswerDuringTheNextRequestFailsThatRequestOnly) {
  FakeNode node;
  node.keep_open(true);
  Reply balance = corvan_testing::result_reply("\"0xa\"");
  balance.unasked_body = R"({"id":1,"jsonrpc":"2.0","result":"0xa"})";
  balance.unasked_after = std::chrono::milliseconds(100);
  node.on({"eth_getBalance", std::nullopt}, balance, 1);
  node.on({"eth_blockNumber", std::nullopt}, corvan_testing::result_reply("\"0x10\""));
  RpcClient client(node.url());
  ASSERT_EQ(core::to_json(*client.request("eth_getBalance", empty_params())), "\"0xa\"");
  const auto shifted = client.request("eth_blockNumber", empty_params());
  ASSERT_FALSE(shifted.has_value()) << core::to_json(*shifted);
  EXPECT_EQ(core::error_text(shifted.error()), "node: eth_blockNumber: the node answered another request");
  for (int i = 0; i < 5; ++i) {
    const auto answer = client.request("eth_blockNumber", empty_params());
    ASSERT_TRUE(answer.has_value()) << core::error_text(answer.error());
    EXPECT_EQ(core::to_json(*answer), "\"0x10\"");
  }
}

// An answer read into a value holds at most limits.answer_values values (kMaxAnswerValues by default);
// request_text builds nothing and has no such bound, and gives the result as the node wrote it.
TEST(RpcClientTest, AnswersBuiltIntoValuesAreBoundedInTheirValues) {
  // {"id":1,"jsonrpc":"2.0","result":[...]}: the object, id, jsonrpc and the array are 4 values.
  const auto arrays = [](std::size_t n) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += i == 0 ? "[]" : ",[]";
    return text + "]";
  };
  {
    SCOPED_TRACE("a bound of 1000");
    FakeNode node;
    node.script(corvan_testing::result_reply(arrays(996)));
    node.script(corvan_testing::result_reply(arrays(997)));
    node.script(corvan_testing::result_reply(arrays(997)));
    RpcLimits limits;
    limits.answer_values = 1000;
    RpcClient client(node.url(), limits);
    const auto fits = client.request("eth_getLogs", empty_params());
    ASSERT_TRUE(fits.has_value()) << core::error_text(fits.error());
    EXPECT_EQ(fits->as_array()->size(), 996u);
    const auto over = client.request("eth_getLogs", empty_params());
    ASSERT_FALSE(over.has_value());
    EXPECT_THAT(over.error().message, StartsWith("eth_getLogs: bad JSON: Failed to read JSON: more than 1000 values at "));
    EXPECT_TRUE(client.may_have_reached());
    const auto text = client.request_text("eth_getLogs", empty_params());
    ASSERT_TRUE(text.has_value()) << core::error_text(text.error());
    EXPECT_EQ(*text, arrays(997));
  }
  {
    SCOPED_TRACE("2,700,000 empty arrays in 7.7 MiB");
    const std::string many = arrays(2'700'000);
    ASSERT_LT(many.size() + 100, kMaxAnswerBytes);
    FakeNode node;
    node.script(corvan_testing::result_reply(many));
    node.script(corvan_testing::result_reply(many));
    RpcClient client(node.url());
    const auto over = client.request("eth_getLogs", empty_params());
    ASSERT_FALSE(over.has_value());
    EXPECT_THAT(over.error().message, StartsWith("eth_getLogs: bad JSON: Failed to read JSON: more than 500000 values at "));
    const auto text = client.request_text("eth_getLogs", empty_params());
    ASSERT_TRUE(text.has_value()) << core::error_text(text.error());
    EXPECT_TRUE(*text == many);
  }
}

// request_text reads the answer as request does, with the same failures, and gives the result's text as
// the node wrote it: its spacing, member order, duplicates and escapes.
TEST(RpcClientTest, RequestTextGivesTheResultAsWritten) {
  struct Case {
    std::string body;
    std::string outcome;  // the text, or the failure's message
  };
  const Case cases[] = {
      {"{\"id\":1, \"result\" : { \"b\" : 1 ,\n \"a\":[\"\\u00e9\", 1.50, 1e2], \"b\":2 } }",
       "{ \"b\" : 1 ,\n \"a\":[\"\\u00e9\", 1.50, 1e2], \"b\":2 }"},
      {R"({"result":null,"jsonrpc":"2.0","id":1})", "null"},
      {R"({"id":1,"result":"0x1","result":"0x2"})", "\"0x2\""},
      {R"({"id":2,"result":"0x1"})", "eth_call: the node answered another request"},
      {R"({"id":1,"error":{"message":"execution reverted"}})", "eth_call: execution reverted"},
      {R"({"id":1})", "eth_call: no result"},
      {R"({"id":1,"result":[1,}])", "eth_call: bad JSON: Failed to read JSON: unexpected '}'; expected '[', '{', or a literal at line 1 column 21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    for (const bool once : {false, true}) {
      FakeNode node;
      node.script(corvan_testing::body_reply(c.body));
      RpcClient client(node.url());
      const auto text = once ? client.request_text_once("eth_call", empty_params())
                             : client.request_text("eth_call", empty_params());
      EXPECT_EQ(text ? *text : text.error().message, c.outcome);
    }
  }
}

}  // namespace
}  // namespace rpc
