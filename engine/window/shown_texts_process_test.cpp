// What a node, a contract, a website or a pool says reaches the wallet window only escaped: the built
// engine under its host, a watch-only wallet, and a node whose every error carries characters that act on
// a screen.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/address.h"
#include "core/json.h"
#include "core/shown_text.h"
#include "engine/data_records.h"
#include "engine/test_window_host.h"
#include "platform/clock.h"
#include "testing/fake_node.h"
#include "testing/files.h"
#include "testing/loopback_client.h"
#include "testing/probes.h"

namespace {

using corvan_testing::error_reply;
using corvan_testing::FakeNode;
using corvan_testing::result_reply;
using engine_test::json;
using engine_test::kWide;

constexpr std::string_view kWatched = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
constexpr std::string_view kTo = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
const std::string kOrigin = "http://127.0.0.1:8000";

// Right-to-left override, a screen clear, a line break, a zero-width space and a C1 next-line.
const std::string kRaw = "\u202Epay\x1b[2J\r\nnow\u200B\u0085!";
// The same as escape_shown writes it.
const std::string kShown = R"(\u202epay\u001b[2J\r\nnow\u200b\u0085!)";

// Whether `text` holds a character that may never reach the window raw.
bool holds_raw(std::string_view text) {
  for (std::string_view c : {"\u202E", "\x1b", "\r", "\n", "\u200B", "\u0085"}) {
    if (text.find(c) != std::string_view::npos) return true;
  }
  return false;
}

// Every text of a JSON value, member names included.
void collect_texts(const core::JsonValue& value, std::vector<std::string>& texts) {
  if (const std::string* text = value.as_string()) texts.push_back(*text);
  if (const auto* items = value.as_array()) {
    for (const core::JsonValue& item : *items) collect_texts(item, texts);
  }
  if (const auto* members = value.as_object()) {
    for (const core::JsonMember& member : *members) {
      texts.push_back(member.name);
      collect_texts(member.value, texts);
    }
  }
}

// Fails the test when any text of the answer's value holds one of the characters raw, and when `shown`
// is not one of its texts (so the escaped text is there, and escaped once).
void expect_escaped(const corvan_testing::HttpAnswer& answer, const std::string& shown) {
  std::vector<std::string> texts;
  collect_texts(json(answer.body), texts);
  // Failures name the texts escaped, so that the test's own output does not act on the screen.
  for (const std::string& text : texts) EXPECT_FALSE(holds_raw(text)) << core::escape_shown(text);
  EXPECT_TRUE(std::find(texts.begin(), texts.end(), shown) != texts.end())
      << core::escape_shown(shown) << " is not a text of " << core::escape_shown(answer.body);
}

class ShownTextsProcessTest : public engine_test::WindowHostTest {
 protected:
  // A watch-only wallet, connected to kOrigin, on a node that refuses the chain id with kRaw (so every
  // watch step fails with it) and answers a quote's nonce and fees.
  void SetUp() override {
    bridge_ = true;
    std::filesystem::create_directories(data_dir());
    const std::uint64_t now = platform::now_unix();
    ASSERT_TRUE(corvan_testing::write_file(
        data_file("watch.json"),
        engine::serialize_watch_file(engine::WatchFile{true, *core::parse_address(kWatched), now})));
    const engine::Site site{kOrigin, now, now};
    ASSERT_TRUE(corvan_testing::write_file(data_file("sites.json"), engine::sites_text({&site, 1})));
    node_.on({"eth_chainId", std::nullopt}, error_reply("bad chain " + kRaw));
    node_.on({"eth_getTransactionReceipt", std::nullopt}, error_reply("no receipt " + kRaw));
    node_.on({"eth_getTransactionCount", std::nullopt}, result_reply("\"0x7\""));
    node_.on({"eth_getBlockByNumber", std::nullopt}, result_reply(R"({"baseFeePerGas":"0x3b9aca00"})"));
    node_.on({"eth_maxPriorityFeePerGas", std::nullopt}, result_reply("\"0x3b9aca00\""));
    start(false);
  }
};

// A revert reason, a node error, a transaction error and a pool's receipts, each holding the characters
// of kRaw: none comes raw in the quote, the state document, the transaction status or the receipts
// report, and each comes escaped once.
TEST_F(ShownTextsProcessTest, NodeAndContractTextsReachTheWindowEscaped) {
  const std::string quote = R"({"to":")" + std::string(kTo) + R"(","amount":"1"})";
  const std::string hash(64, 'a');
  // Two receipts whose share hashes are no hex: the second's reason quotes its first character, ESC.
  const auto receipt = [](const std::string& share_hash) {
    return R"({"seq":1,"share_hash":)" + core::json_quote(share_hash) +
           R"(,"key":"","weight":1,"total":1,"digest":"","pool_key":"","sig":""})" + "\n";
  };
  // The pool key is the Ed25519 base point, a key the report accepts.
  const std::string receipts = R"({"lines":)" + core::json_quote(receipt(kRaw) + receipt("\x1b" + kRaw)) +
                               R"(,"pool_key":"58)" + std::string(62, '6') + R"(","member_key":")" +
                               std::string(64, '2') + "\"}";
  struct Case {
    std::string why;
    std::function<void(FakeNode&)> script;  // answers for this call only
    std::string method, rest, body;
    int status;
    std::string shown;  // one text of the answer
  };
  const Case cases[] = {
      {"a call the node refuses: the simulation's text",
       [](FakeNode& node) { node.on({"eth_call", std::nullopt}, error_reply("execution reverted: " + kRaw), 1); },
       "POST", "api/send/quote", quote, 200, "this would fail: node: eth_call: execution reverted: " + kShown},
      {"a contract's revert reason in the trace: the simulation's line",
       [](FakeNode& node) {
         node.on({"eth_call", std::nullopt}, result_reply("\"0x\""), 1);
         node.on({"debug_traceCall", std::nullopt},
                 result_reply(R"({"type":"CALL","error":"execution reverted","revertReason":)" +
                              core::json_quote(kRaw) + "}"),
                 1);
       },
       "POST", "api/send/quote", quote, 200, "This would fail: execution reverted: " + kShown},
      {"a trace the node refuses: the simulation's line",
       [](FakeNode& node) {
         node.on({"eth_call", std::nullopt}, result_reply("\"0x\""), 1);
         node.on({"debug_traceCall", std::nullopt}, error_reply("no tracer " + kRaw), 1);
       },
       "POST", "api/send/quote", quote, 200,
       "simulated without a trace (node: debug_traceCall: no tracer " + kShown + ")"},
      {"a node that fails every watch step: the node's error", [](FakeNode&) {}, "GET", "api/state", "", 200,
       "node: eth_chainId: bad chain " + kShown},
      {"a transaction's status the node refuses: the route's error", [](FakeNode&) {}, "GET", "api/tx/0x" + hash, "",
       400, "node: eth_getTransactionReceipt: no receipt " + kShown},
      {"a pool's bad receipts: their share hashes and reasons", [](FakeNode&) {}, "POST", "api/receipts/verify",
       receipts, 200, kShown},
  };
  // The document shows the node's error once a watch step has failed with it.
  ASSERT_TRUE(corvan_testing::eventually(
      [&] {
        const core::JsonValue doc = json(call("GET", "api/state").body);
        const core::JsonValue* node = doc.find("node");
        const core::JsonValue* error = node != nullptr ? node->find("error") : nullptr;
        return error != nullptr && error->as_string() != nullptr && !error->as_string()->empty();
      },
      kWide));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    c.script(node_);
    const corvan_testing::HttpAnswer answer = call(c.method, c.rest, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    expect_escaped(answer, c.shown);
  }
}

// A site's token symbol waits in the approval queue: the window's pending list shows it escaped in the
// ask as in the title, and the state document's copy of the list likewise.
TEST_F(ShownTextsProcessTest, ATokenSymbolWaitsEscapedInThePendingAsk) {
  ASSERT_TRUE(corvan_testing::eventually([&] { return corvan_testing::accepts_connection(host_->bridge_port()); },
                                         kWide));
  const std::string body = R"({"id":1,"jsonrpc":"2.0","method":"wallet_watchAsset","params":{"type":"ERC20",)"
                           R"("options":{"address":")" + std::string(kTo) + R"(","symbol":"US\u202eDC"}}})";
  // The website's answer, once the window has decided.
  auto website = std::async(std::launch::async, [&] {
    auto client = corvan_testing::LoopbackClient::connect(host_->bridge_port());
    if (!client) return std::string();
    (void)client->send("POST /rpc HTTP/1.1\r\nHost: x\r\nOrigin: " + kOrigin +
                       "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body);
    return client->read_all();
  });

  core::JsonValue pending;
  ASSERT_TRUE(corvan_testing::eventually(
      [&] {
        pending = json(call("GET", "api/bridge/pending").body);
        return pending.as_array() != nullptr && pending.as_array()->size() == 1;
      },
      kWide));
  const core::JsonValue& asked = (*pending.as_array())[0];
  const auto member = [&](std::string_view name) {
    const core::JsonValue* value = asked.find(name);
    return value != nullptr ? core::to_json(*value) : "<absent>";
  };
  EXPECT_EQ(member("ask"), R"({"address":")" + std::string(kTo) + R"(","kind":"watch_asset","symbol":"US\\u202eDC"})");
  EXPECT_EQ(member("title"), R"("127.0.0.1:8000 asks to show the token US\\u202eDC")");
  expect_escaped(call("GET", "api/bridge/pending"), R"(US\u202eDC)");
  expect_escaped(call("GET", "api/state"), R"(US\u202eDC)");

  EXPECT_EQ(post("api/bridge/decide", "{\"id\":" + member("id") + ",\"yes\":false}"), ok(R"({"answered":true})"));
  EXPECT_TRUE(website.get().starts_with("HTTP/1.1 200 "));
}

}  // namespace
