#include "rpc/rpc_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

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
      {"{\"result\":false}\n  \t\r\n", "false", ""},
      // id and jsonrpc of the answer are not compared with anything
      {R"({"jsonrpc":"1.0","id":99,"result":"0x1"})", R"("0x1")", ""},
      {R"({"jsonrpc":"2.0","id":1,"error":null,"result":"0x1"})", "", "eth_test: error"},
      {R"({"error":{"code":-32000,"message":"execution reverted"},"result":"0x1"})", "", "eth_test: execution reverted"},
      {R"({"error":{"code":-32000,"message":7}})", "", "eth_test: error"},
      {R"({"error":{"code":-32000}})", "", "eth_test: error"},
      {R"({"error":"plain text"})", "", "eth_test: error"},
      {R"({"error":{"message":""}})", "", "eth_test: "},
      {"[]", "", "eth_test: no result"},
      {"{}", "", "eth_test: no result"},
      {R"([{"jsonrpc":"2.0","id":1,"result":"0x1"}])", "", "eth_test: no result"},
      {R"("0x1")", "", "eth_test: no result"},
      {"null", "", "eth_test: no result"},
      {R"({"result":1} x)", "", "eth_test: bad JSON: Failed to read JSON: ..."},
      {R"({"result":1}{"result":2})", "", "eth_test: bad JSON: Failed to read JSON: ..."},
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
      {"an error member beside a result", reply(corvan_testing::body_reply(R"({"error":{},"result":"0x1"})")), {},
       false, false, true},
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
    // The connection kept from before still serves the calls that follow.
    ASSERT_TRUE(client.request("eth_chainId", empty_params()).has_value());
  }
}

}  // namespace
}  // namespace rpc
