/*
 * Tests the website bridge through BridgeHandler::handle, sending raw HTTP requests and comparing
 * whole responses against an engine state that has a wallet file, the chain id 31337 and one
 * connected site. A table of cases covers origin checks, preflights, paths, body bounds, and
 * single and batch answers. A second test checks how the port is written into the provider script.
 * The batch tests call answer_batch directly with small BatchLimits, and one runs a batch on
 * another thread while the test decides, one at a time, the asks it queues in the shared pending
 * queue.
 */
#include "engine/bridge/bridge_handler.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/site_rules.h"
#include "engine/bridge/provider_script.h"
#include "engine/pending_queue.h"
#include "engine/test_engine_state.h"
#include "platform/file_system.h"
#include "platform/line_stream.h"
#include "testing/platform_fakes.h"
#include "testing/temp_folder.h"

namespace {

using engine::HttpResponse;

// Never bound here: the handler only writes it into the provider script, where the script test
// looks for it as 26999.
constexpr std::uint16_t kPort = 26999;
const std::string kOrigin = "http://127.0.0.1:8000";

// A signer that answers nothing: no request of these tests reaches it.
class GoneSigner final : public platform::LineWriter, public platform::LineReader {
 public:
  [[nodiscard]] core::Result<void> write_line(std::string_view) override { return {}; }
  // Gives no line and no error.
  [[nodiscard]] core::Result<std::optional<std::string>> read_line() override {
    return std::optional<std::string>();
  }
};

// An array nested `levels` deep; nested(2) is "[[]]". The cases show that 127 levels parse and 128
// do not.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

class BridgeHandlerTest : public ::testing::Test {
 protected:
  BridgeHandlerTest() {
    engine::EngineState state = engine_test::test_state(files_, folder_.path().string(), std::nullopt, signer_, signer_);
    // 31337 is 0x7a69 in hex, the result the cases expect from eth_chainId; net_version answers it
    // in decimal, "31337".
    state.network.chain_id = 31337;
    // A wallet file, so that requests needing a wallet, such as wallet_watchAsset, get past "no
    // wallet on this machine yet".
    state.watch = engine::WatchFile{.watch_only = true, .address = core::Address{}, .created_unix = 1};
    // Recorded as connected, so requests from kOrigin get past "connect first" without asking the
    // person.
    state.sites.push_back(engine::Site{.origin = kOrigin, .connected_unix = 1, .last_seen_unix = 1});
    // Taken before the state moves: it is the same queue that every snapshot hands to
    // ask_and_wait, so the test can list and decide the asks a request queues.
    queue_ = state.pending;
    state_ = std::make_shared<engine::SharedState>(std::move(state));
    // The handler keeps a reference to clock_, which is declared before handler_ and so is
    // destroyed after it.
    handler_ = std::make_unique<engine::BridgeHandler>(state_, kPort, clock_);
  }

  // The header name is "origin" in lower case because origin_of matches only that spelling; handle
  // is the unwatched entry, so an ask waits until it is decided.
  HttpResponse send(std::string method, std::string path, std::optional<std::string> origin, std::string body) {
    engine::HttpRequest request{.method = std::move(method), .path = std::move(path), .headers = {}, .body = std::move(body)};
    request.headers.emplace_back("content-type", "application/json");
    if (origin) request.headers.emplace_back("origin", *origin);
    return handler_->handle(std::move(request));
  }

  platform::PosixFileSystem files_;
  // The state's files are written under this folder, for example when wallet_watchAsset keeps a
  // token.
  corvan_testing::TempFolder folder_;
  GoneSigner signer_;
  corvan_testing::FakeClock clock_;
  std::shared_ptr<engine::PendingQueue> queue_;
  std::shared_ptr<engine::SharedState> state_;
  std::unique_ptr<engine::BridgeHandler> handler_;
};

TEST_F(BridgeHandlerTest, AnswersEachRawRequest) {
  const std::string script = engine::provider_script(kPort);
  const std::string origin_needed = R"({"error":"a website's origin is needed"})";
  const std::string bad_json = R"({"error":{"code":-32700,"message":"bad JSON"},"id":null,"jsonrpc":"2.0"})";
  const std::string chain = R"({"id":1,"jsonrpc":"2.0","result":"0x7a69"})";
  struct Case {
    std::string_view name;
    std::string method;
    std::string path;
    std::optional<std::string> origin;
    std::string body;
    HttpResponse expected;
  };
  const auto json = [](std::uint16_t status, std::string body, std::optional<std::string> cors) {
    return HttpResponse{status, "application/json", std::move(body), std::move(cors)};
  };
  const std::string js = "text/javascript; charset=utf-8";
  const std::string chain_request = R"({"id":1,"jsonrpc":"2.0","method":"eth_chainId"})";
  // eth_chainId in a request of `values` values, counting the object, its id, method and params.
  const auto holding = [](std::size_t values) {
    std::string params = "0";
    // Counts the object, its id, method and params array as four values; each "0" adds one. For
    // holding(6), i runs 5 only, so params is "0,0" and the request holds 6 values.
    for (std::size_t i = 5; i < values; ++i) params += ",0";
    return R"({"id":1,"method":"eth_chainId","params":[)" + params + "]}";
  };
  const std::string too_many = R"({"error":{"code":-32700,"message":"a request holds at most )" +
                               std::to_string(core::kMaxSiteValues) + R"( values"},"id":null,"jsonrpc":"2.0"})";
  // The provider script is answered without a CORS origin when none is sent. At 127 levels the
  // body is a batch whose one element has no method, so it gets 4200 with an empty method name.
  // Two requests of half the value limit each fit on their own, but the outer array is one value
  // more, so the whole body is refused.
  const Case cases[] = {
      {"the script without an origin", "GET", "/provider.js", std::nullopt, "", {200, js, script, std::nullopt}},
      {"the script for a null origin", "GET", "/provider.js", "null", "", {200, js, script, "null"}},
      {"the script with a query", "GET", "/provider.js?v=2", kOrigin, "", {200, js, script, kOrigin}},
      {"no origin", "POST", "/rpc", std::nullopt, chain_request, json(403, origin_needed, std::nullopt)},
      {"a null origin", "POST", "/rpc", "null", chain_request, json(403, origin_needed, std::nullopt)},
      {"a scheme in capitals", "POST", "/rpc", "HTTP://a.example", chain_request, json(403, origin_needed, std::nullopt)},
      {"a cut scheme", "POST", "/rpc", "https:/", chain_request, json(403, origin_needed, std::nullopt)},
      // Spellings of one website that no browser sends: each would be a site of its own.
      {"a trailing slash", "POST", "/rpc", "https://a.example/", chain_request, json(403, origin_needed, std::nullopt)},
      {"a path", "POST", "/rpc", "https://a.example/x", chain_request, json(403, origin_needed, std::nullopt)},
      {"the default port written out", "POST", "/rpc", "https://a.example:443", chain_request,
       json(403, origin_needed, std::nullopt)},
      {"a host in capitals", "POST", "/rpc", "https://A.example", chain_request, json(403, origin_needed, std::nullopt)},
      {"a user", "POST", "/rpc", "https://user@a.example", chain_request, json(403, origin_needed, std::nullopt)},
      {"a preflight with a path", "OPTIONS", "/rpc", "https://a.example/x", "", json(403, origin_needed, std::nullopt)},
      {"another port", "POST", "/rpc", "https://a.example:8443", chain_request,
       json(200, chain, "https://a.example:8443")},
      {"a bare scheme", "POST", "/rpc", "http://", chain_request, json(403, origin_needed, std::nullopt)},
      {"a preflight anywhere", "OPTIONS", "/elsewhere", kOrigin, "", {204, "text/plain", "", kOrigin}},
      {"a preflight of the endpoint", "OPTIONS", "/rpc", kOrigin, "", {204, "text/plain", "", kOrigin}},
      {"a read of the endpoint", "GET", "/rpc", kOrigin, "", json(404, R"({"error":"not found"})", kOrigin)},
      {"a method in lower case", "post", "/rpc", kOrigin, chain_request, json(404, R"({"error":"not found"})", kOrigin)},
      {"the endpoint with a query", "POST", "/rpc?x=1", kOrigin, chain_request, json(200, chain, kOrigin)},
      {"an empty body", "POST", "/rpc", kOrigin, "", json(400, bad_json, kOrigin)},
      {"white space", "POST", "/rpc", kOrigin, " \r\n\t", json(400, bad_json, kOrigin)},
      {"text after the object", "POST", "/rpc", kOrigin, chain_request + " x", json(400, bad_json, kOrigin)},
      {"127 levels", "POST", "/rpc", kOrigin, nested(127),
       json(200, "[" + std::string(R"({"error":{"code":4200,"message":" is not offered by this wallet"},"id":null,"jsonrpc":"2.0"})") + "]", kOrigin)},
      {"128 levels", "POST", "/rpc", kOrigin, nested(128), json(400, bad_json, kOrigin)},
      {"as many values as a request may hold", "POST", "/rpc", kOrigin, holding(core::kMaxSiteValues),
       json(200, chain, kOrigin)},
      {"one value more", "POST", "/rpc", kOrigin, holding(core::kMaxSiteValues + 1), json(400, too_many, kOrigin)},
      {"a batch whose requests hold one value more together", "POST", "/rpc", kOrigin,
       "[" + holding(core::kMaxSiteValues / 2) + "," + holding(core::kMaxSiteValues / 2) + "]",
       json(400, too_many, kOrigin)},
      {"an empty batch", "POST", "/rpc", kOrigin, "[]", json(200, "[]", kOrigin)},
      {"a batch of a number", "POST", "/rpc", kOrigin, "[1]",
       json(200, R"([{"error":{"code":4200,"message":" is not offered by this wallet"},"id":null,"jsonrpc":"2.0"}])", kOrigin)},
      {"a text id", "POST", "/rpc", kOrigin, R"({"id":"a-1","method":"eth_chainId"})",
       json(200, R"({"id":"a-1","jsonrpc":"2.0","result":"0x7a69"})", kOrigin)},
      {"an object id", "POST", "/rpc", kOrigin, R"({"id":{"n":[2]},"method":"eth_chainId"})",
       json(200, R"({"id":{"n":[2]},"jsonrpc":"2.0","result":"0x7a69"})", kOrigin)},
      {"a batch in order", "POST", "/rpc", kOrigin,
       R"([{"id":2,"method":"net_version"},{"id":1,"method":"eth_chainId"},{"method":"eth_sign"}])",
       json(200,
            R"([{"id":2,"jsonrpc":"2.0","result":"31337"},{"id":1,"jsonrpc":"2.0","result":"0x7a69"},)"
            R"({"error":{"code":4200,"message":"this wallet never signs a bare hash"},"id":null,"jsonrpc":"2.0"}])",
            kOrigin)},
  };
  // SCOPED_TRACE puts the case's name on any failure inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(c.method, c.path, c.origin, c.body), c.expected);
  }
}

TEST_F(BridgeHandlerTest, TheScriptCarriesThePortAndNoPlaceholder) {
  const std::string script = engine::provider_script(kPort);
  // The port appears inside a quoted loopback URL.
  EXPECT_NE(script.find("\"http://127.0.0.1:26999\""), std::string::npos);
  EXPECT_EQ(script.find("__PORT__"), std::string::npos);
  // The placeholder is in the source, so this proves provider_script replaced it and did not just
  // lack it.
  EXPECT_EQ(std::string(engine::provider_script_source()).find("__PORT__") != std::string::npos, true);
}

TEST_F(BridgeHandlerTest, ABatchWaitsForItsApprovalsOneAtATime) {
  const std::string watch =
      R"({"id":%,"method":"wallet_watchAsset","params":[{"options":{"address":"0x00000000000000000000000000000000000000aa"}}]})";
  std::string batch = "[" + watch + "," + watch + "]";
  // Each replace takes the first '%' left, so the first element gets id 1 and the second id 2.
  batch.replace(batch.find('%'), 1, "1");
  batch.replace(batch.find('%'), 1, "2");
  // Run on another thread because handle blocks until every ask in the batch is decided.
  auto answer = std::async(std::launch::async, [&] { return send("POST", "/rpc", kOrigin, batch); });
  // The first ask is approved and the second refused, so the answers show true and then false; a
  // refusal that reached the person is a false result, not an error.
  for (const bool yes : {true, false}) {
    std::vector<engine::PendingRequest> listed;
    while ((listed = engine::list_pending(*queue_)).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(listed.size(), 1U);  // the second is asked only once the first is decided
    ASSERT_TRUE(engine::decide_pending(*queue_, listed[0].id, yes));
  }
  EXPECT_EQ(answer.get().body, R"([{"id":1,"jsonrpc":"2.0","result":true},{"id":2,"jsonrpc":"2.0","result":false}])");
}

// A batch longer than its limit is answered with one error and not looked into; once its answers would
// pass their size limit, the rest of the batch is refused element by element, with their ids, and not
// handled (an ask after the cut never reaches the person).
TEST_F(BridgeHandlerTest, ABatchIsBoundedInLengthAndInTheSizeOfItsAnswers) {
  const auto chain = [](int id) { return R"({"id":)" + std::to_string(id) + R"(,"method":"eth_chainId"})"; };
  const auto chain_answer = [](int id) { return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":"0x7a69"})"; };
  const std::string ask =
      R"({"id":9,"method":"wallet_watchAsset","params":[{"options":{"address":"0x00000000000000000000000000000000000000aa"}}]})";
  const auto cut = [](std::string id, std::size_t bytes) {
    return R"({"error":{"code":-32005,"message":"the batch's answers passed )" + std::to_string(bytes) +
           R"( bytes; ask for this one again on its own"},"id":)" + id + R"(,"jsonrpc":"2.0"})";
  };
  // The text size of one eth_chainId answer. answer_batch counts only the answers, without the
  // brackets or commas, and cuts when an answer is larger than what is left. So a limit of 2*one
  // takes two answers, and 2*one - 1 cuts at the second: one byte would be left for it.
  const std::size_t one = chain_answer(1).size();
  struct Case {
    std::string why;
    std::vector<std::string> elements;
    engine::BatchLimits limits;
    std::string expected;
  };
  // After the cut, the watch ask keeps its id 9 and the bare 7 has no id, so it is answered with
  // null. Neither reaches bridge_method.
  const Case cases[] = {
      {"as many requests as allowed", {chain(1), chain(2), chain(3)}, {3, 1000},
       "[" + chain_answer(1) + "," + chain_answer(2) + "," + chain_answer(3) + "]"},
      {"one request more", {chain(1), chain(2), chain(3), chain(4)}, {3, 1000},
       R"({"error":{"code":-32005,"message":"a batch holds at most 3 requests"},"id":null,"jsonrpc":"2.0"})"},
      {"answers exactly at the size limit", {chain(1), chain(2)}, {10, 2 * one},
       "[" + chain_answer(1) + "," + chain_answer(2) + "]"},
      {"answers one byte over it, and an ask after the cut", {chain(1), chain(2), ask, "7"}, {10, 2 * one - 1},
       "[" + chain_answer(1) + "," + cut("2", 2 * one - 1) + "," + cut("9", 2 * one - 1) + "," +
           cut("null", 2 * one - 1) + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<core::JsonValue> elements;
    // Parsed with the default bounds; each text here is known to be valid.
    for (const std::string& element : c.elements) elements.push_back(*core::parse_json(element));
    // A default ClientWatch, as handle passes, so no element stops the batch early.
    EXPECT_EQ(engine::answer_batch(elements, *state_, kOrigin, clock_, engine::ClientWatch(), c.limits), c.expected);
    // After every case, the ask past the cut left nothing in the queue.
    EXPECT_TRUE(engine::list_pending(*queue_).empty());
  }

  // The program's own limits, through the handler.
  const engine::BatchLimits limits;
  // The default limit of 100 requests gives an array of 100 answers; 101 gives the single error
  // object.
  for (const std::size_t length : {limits.max_requests, limits.max_requests + 1}) {
    SCOPED_TRACE(length);
    std::string batch = "[";
    // Every element uses id 1. Repeated ids are not checked, and each element is answered.
    for (std::size_t i = 0; i < length; ++i) batch += (i == 0 ? "" : ",") + chain(1);
    batch += "]";
    const HttpResponse answer = send("POST", "/rpc", kOrigin, batch);
    EXPECT_EQ(answer.status, 200);
    const auto parsed = core::parse_json(answer.body);
    ASSERT_TRUE(parsed.has_value());
    if (length == limits.max_requests) {
      ASSERT_NE(parsed->as_array(), nullptr);
      EXPECT_EQ(parsed->as_array()->size(), length);
    } else {
      EXPECT_EQ(answer.body, R"({"error":{"code":-32005,"message":"a batch holds at most 100 requests"},"id":null,"jsonrpc":"2.0"})");
    }
  }
}

}  // namespace
