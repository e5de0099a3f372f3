#include "engine/bridge/site_transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/hex.h"
#include "core/keccak.h"
#include "core/transaction.h"
#include "core/u256.h"
#include "engine/bridge/bridge_method.h"
#include "engine/bridge/test_bridge_fixture.h"
#include "engine/data_files.h"
#include "engine/engine_state.h"
#include "engine/signer_client.h"
#include "engine/test_engine_state.h"
// Upward, test only: the wallets the websites meet are made as the window does it.
#include "engine/window/lifecycle_routes.h"
#include "platform/file_system.h"
#include "platform/tcp.h"
#include "testing/fake_node.h"
#include "testing/platform_fakes.h"
#include "testing/temp_folder.h"

namespace {

using core::JsonValue;
using corvan_testing::error_reply;
using corvan_testing::FakeNode;
using corvan_testing::Reply;
using corvan_testing::result_reply;
using engine_test::error_answer;
using engine_test::kOrigin;
using engine_test::parse;
using engine_test::result_answer;

constexpr std::string_view kPhrase = "test test test test test test test test test test test junk";
constexpr std::string_view kWallet = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
constexpr std::string_view kTo = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
constexpr std::uint64_t kGwei = 1'000'000'000;
constexpr std::string_view kUnknownTail = " may still reach the chain: look it up before sending again";

std::string hash_answer(std::string_view hash) { return result_answer("\"" + std::string(hash) + "\""); }
std::string node_hash(char digit) { return "0x" + std::string(64, digit); }

std::string send_request(std::string_view members) {
  return R"({"id":1,"method":"eth_sendTransaction","params":[{)" + std::string(members) + "}]}";
}

// A node for the completion: nonce 7, base fee 1 gwei, tip 2 gwei (so max fee 4 gwei), estimate 21001;
// broadcasts are answered with `hash`, unless it is empty. Answers set up before these come first.
void serve_completion(FakeNode& node, const std::string& hash = node_hash('c')) {
  node.on({"eth_getTransactionCount", std::nullopt}, result_reply(R"("0x7")"));
  node.on({"eth_getBlockByNumber", std::nullopt}, result_reply(R"({"baseFeePerGas":"0x3b9aca00"})"));
  node.on({"eth_maxPriorityFeePerGas", std::nullopt}, result_reply(R"("0x77359400")"));
  node.on({"eth_estimateGas", std::nullopt}, result_reply(R"("0x5209")"));
  if (!hash.empty()) node.on({"eth_sendRawTransaction", std::nullopt}, result_reply("\"" + hash + "\""));
}

std::vector<corvan_testing::Request> requests_of(const FakeNode& node, std::string_view method) {
  std::vector<corvan_testing::Request> found;
  for (const auto& request : node.requests()) {
    if (request.method() == method) found.push_back(request);
  }
  return found;
}

// The raw bytes the node was asked to broadcast, as hex without "0x"; empty when none.
std::string broadcast_raw(const FakeNode& node) {
  const auto sent = requests_of(node, "eth_sendRawTransaction");
  if (sent.empty()) return {};
  const JsonValue params = sent.back().params();
  const std::string* raw = params.as_array() != nullptr ? (*params.as_array())[0].as_string() : nullptr;
  return raw != nullptr ? raw->substr(2) : std::string();
}

// The transaction's fields as they stand in its signed bytes: the signing payload without its type byte
// and its list header, as hex.
std::string field_bytes(const core::Transaction& tx) {
  const core::Bytes payload = core::signing_payload(tx);
  const std::uint8_t header = payload.at(1);
  const std::size_t skip = 2 + (header >= 0xf8 ? header - 0xf7U : 0U);
  return core::hex_encode(std::span(payload).subspan(skip)).substr(2);
}

// The engine's state around the real signer holding the development phrase, on chain 31337; the clock
// stands still, so the person's decision never races a deadline unless the queue's wait is set to 0.
class SiteTransactionTest : public engine_test::BridgeFixture {
 protected:
  SiteTransactionTest() {
    open_state(node_.url());
    auto held = lock();
    held->sites.push_back({.origin = std::string(kOrigin), .connected_unix = 5, .last_seen_unix = 5});
    auto made = engine::import_wallet(*held, "seed", std::string(kPhrase), "a good password");
    if (!made) throw std::runtime_error(core::error_text(made.error()));
  }

  // Decides the next request and gives the website's answer.
  std::string decided(std::future<std::string>& answer, bool yes) {
    EXPECT_TRUE(engine::decide_pending(*queue_, next_pending().id, yes));
    return answer.get();
  }
  std::size_t pending_count() { return engine::list_pending(*queue_).size(); }
  std::vector<engine::Sent> history() { return lock()->history; }

  // The completed transaction that the fixture's node leads to.
  static core::Transaction completed(std::uint64_t gas, std::optional<std::string_view> to, std::uint64_t value,
                                     core::Bytes data = {}) {
    return core::Eip1559Tx{.chain_id = 31337,
                           .nonce = 7,
                           .max_priority_fee_per_gas = core::from_u64(2 * kGwei),
                           .max_fee_per_gas = core::from_u64(4 * kGwei),
                           .gas_limit = gas,
                           .to = to ? std::optional(*core::parse_address(*to)) : std::nullopt,
                           .value = core::from_u64(value),
                           .data = std::move(data)};
  }

  FakeNode node_;
};

TEST_F(SiteTransactionTest, CompletesFromTheNodeWhateverFeesNonceOrChainTheSiteNames) {
  struct Case {
    std::string_view name;
    std::string members;
    core::Transaction expected;
    std::optional<std::string> estimated;  // the estimation call, when one is made
  };
  const std::string to = R"("to":")" + std::string(kTo) + "\"";
  const Case cases[] = {
      {"a site's gas is used as given", to + R"(,"data":"0xabcd","gas":"0x7530")",
       completed(30000, kTo, 0, {0xab, 0xcd}), std::nullopt},
      {"a payment needs no estimate", to + R"(,"value":"0x5")", completed(21000, kTo, 5), std::nullopt},
      {"data gets the estimate and a fifth", to + R"(,"data":"0xabcd","value":"0x1")",
       completed(25201, kTo, 1, {0xab, 0xcd}),
       R"({"data":"0xabcd","from":")" + std::string(kWallet) + R"(","to":")" + std::string(kTo) + R"(","value":"0x1"})"},
      {"a contract creation is estimated", R"("data":"0x6000")", completed(25201, std::nullopt, 0, {0x60, 0x00}),
       R"({"data":"0x6000","from":")" + std::string(kWallet) + R"(","to":null,"value":"0x0"})"},
      {"the site's nonce, fees, chain and type change nothing",
       to + R"(,"from":")" + std::string(kWallet) +
           R"(","nonce":"0x63","gasPrice":"0x1","maxFeePerGas":"0x2","maxPriorityFeePerGas":"0x1","chainId":"0x1","type":"0x0")",
       completed(21000, kTo, 0), std::nullopt},
  };
  serve_completion(node_, "");
  // Every case takes nonce 7; this node no longer knows the earlier cases' transactions, so it is free.
  node_.on({"eth_getTransactionByHash", std::nullopt}, result_reply("null"));
  char digit = 'a';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hash = node_hash(digit++);
    node_.on({"eth_sendRawTransaction", std::nullopt}, result_reply("\"" + hash + "\""), 1);
    const std::size_t estimates = requests_of(node_, "eth_estimateGas").size();

    auto answer = call_async(send_request(c.members));
    const engine::PendingRequest asked = next_pending();
    EXPECT_EQ(core::ask_kind(asked.ask), "send_transaction");
    EXPECT_EQ(asked.yes, "Send");
    EXPECT_EQ(decided(answer, true), hash_answer(hash));

    EXPECT_NE(broadcast_raw(node_).find(field_bytes(c.expected)), std::string::npos) << broadcast_raw(node_);
    const auto estimate_calls = requests_of(node_, "eth_estimateGas");
    EXPECT_EQ(estimate_calls.size(), estimates + (c.estimated ? 1 : 0));
    if (c.estimated && estimate_calls.size() > estimates) {
      EXPECT_EQ(core::to_json(estimate_calls.back().params()), "[" + *c.estimated + "]");
    }
    ASSERT_FALSE(history().empty());
    EXPECT_EQ(history().back().hash, hash);
  }
  EXPECT_EQ(history().size(), std::size(cases));
}

// The site's answer and the history take the node's hash, even where it is not the hash of what was
// signed; a broadcast whose fate is unknown is recorded under the hash of its bytes, one the node refused
// and then answered that it knows nothing of is not recorded at all.
TEST_F(SiteTransactionTest, BroadcastOutcomesReachTheSiteAndTheHistory) {
  struct Case {
    std::string_view name;
    Reply reply;
    std::string expected;
    bool recorded;
  };
  const std::string other = node_hash('e');
  const Case cases[] = {
      {"another hash than the one signed", result_reply("\"" + other + "\""), hash_answer(other), true},
      {"a refusal", error_reply("nonce too low"), error_answer(-32000, "node: eth_sendRawTransaction: nonce too low"),
       false},
  };
  serve_completion(node_, "");
  node_.on({"eth_getTransactionByHash", std::nullopt}, result_reply("null"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lock()->history.clear();
    node_.on({"eth_sendRawTransaction", std::nullopt}, c.reply, 1);
    auto answer = call_async(send_request(R"("to":")" + std::string(kTo) + R"(","value":"0x1")"));
    EXPECT_EQ(decided(answer, true), c.expected);
    const auto recorded = history();
    EXPECT_EQ(recorded.size(), c.recorded ? 1U : 0U);
    if (c.recorded && !recorded.empty()) {
      EXPECT_EQ(recorded[0].hash, other);
    }
  }
}

// Bytes another program sent first: the node refuses them ("already known") but holds the transaction,
// so the site gets its hash and the history keeps it.
TEST_F(SiteTransactionTest, ARefusedBroadcastThatTheNodeHoldsIsAnsweredAndRecorded) {
  serve_completion(node_, "");
  node_.on({"eth_sendRawTransaction", std::nullopt}, error_reply("already known"), 1);
  node_.on({"eth_getTransactionByHash", std::nullopt}, result_reply(R"({"hash":"0x01","nonce":"0x7"})"), 1);
  auto answer = call_async(send_request(R"("to":")" + std::string(kTo) + R"(","value":"0x1")"));
  const std::string got = decided(answer, true);
  const std::string raw_hash = core::hex_encode(core::keccak256(*core::hex_decode("0x" + broadcast_raw(node_))));
  EXPECT_EQ(got, hash_answer(raw_hash));
  const auto recorded = history();
  ASSERT_EQ(recorded.size(), 1U);
  EXPECT_EQ(recorded[0].hash, raw_hash);
}

// A quote of this wallet sent on the nonce the website's transaction was completed with: after the yes,
// the website's transaction is stopped before it reaches the node.
TEST_F(SiteTransactionTest, ANonceAWindowPaymentAlreadyHoldsStopsTheBroadcast) {
  serve_completion(node_);
  const std::string sent = node_hash('9');
  lock()->history.push_back(engine::Sent{.hash = sent, .from = *core::parse_address(kWallet), .nonce = 7});
  node_.on({"eth_getTransactionByHash", std::nullopt}, result_reply(R"({"hash":")" + sent + R"("})"));
  auto answer = call_async(send_request(R"("to":")" + std::string(kTo) + R"(","value":"0x1")"));
  EXPECT_EQ(decided(answer, true),
            error_answer(-32000, "refused: the transaction " + sent +
                                     " of this wallet already holds nonce 7; nothing was sent: quote again"));
  EXPECT_TRUE(requests_of(node_, "eth_sendRawTransaction").empty());
  EXPECT_EQ(history().size(), 1U);
}

TEST_F(SiteTransactionTest, ABroadcastCutOffAfterItsRequestIsRecordedUnderTheHashOfItsBytes) {
  serve_completion(node_, "");
  node_.on({"eth_sendRawTransaction", std::nullopt}, Reply{.close = true}, 1);
  auto answer = call_async(send_request(R"("to":")" + std::string(kTo) + R"(","value":"0x1")"));
  const JsonValue got = parse(decided(answer, true));
  const std::string raw_hash = core::hex_encode(core::keccak256(*core::hex_decode("0x" + broadcast_raw(node_))));
  EXPECT_EQ(core::to_json(*got.find("error")->find("code")), "-32000");
  const std::string message = *got.find("error")->find("message")->as_string();
  EXPECT_TRUE(message.starts_with("node: eth_sendRawTransaction: ")) << message;
  EXPECT_TRUE(message.ends_with("; the transaction " + raw_hash + std::string(kUnknownTail))) << message;
  const auto recorded = history();
  ASSERT_EQ(recorded.size(), 1U);
  EXPECT_EQ(recorded[0].hash, raw_hash);
}

TEST_F(SiteTransactionTest, NothingIsQueuedWhenTheRequestCannotBeCompleted) {
  struct Case {
    std::string_view name;
    std::string members;
    std::function<void(FakeNode&)> node;  // standing answers ahead of the completion's
    std::int64_t code;
    std::string expected;                 // the whole message, or its start when it ends in "…"
  };
  const std::string to = R"("to":")" + std::string(kTo) + "\"";
  const Case cases[] = {
      {"another sender", to + R"(,"from":"0x0000000000000000000000000000000000000001")", nullptr, -32602,
       "refused: the site named 0x000000\u20260001 as the sender but this wallet is 0xf39Fd6\u20262266"},
      {"nonce refused", to, [](FakeNode& n) { n.on({"eth_getTransactionCount", std::nullopt}, error_reply("no nonce")); }, -32000,
       "node: eth_getTransactionCount: no nonce"},
      {"fees refused", to, [](FakeNode& n) { n.on({"eth_getBlockByNumber", std::nullopt}, error_reply("no block")); }, -32000,
       "node: eth_getBlockByNumber: no block"},
      {"estimate refused", to + R"(,"data":"0x01")",
       [](FakeNode& n) { n.on({"eth_estimateGas", std::nullopt}, error_reply("execution reverted")); }, -32000,
       "node: eth_estimateGas: execution reverted"},
      {"an estimate whose margin does not fit 64 bits", to + R"(,"data":"0x01")",
       [](FakeNode& n) { n.on({"eth_estimateGas", std::nullopt}, result_reply(R"("0xd555555555555556")")); }, -32000,
       "node: gas estimate does not fit"},
      {"the node is down", to, [](FakeNode& n) { n.set_down(true); }, -32000, "node: eth_getTransactionCount: \u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    if (c.node) c.node(node);
    serve_completion(node);
    lock()->settings.rpc = node.url();
    const JsonValue got = parse(call(send_request(c.members)));
    const JsonValue* error = got.find("error");
    ASSERT_NE(error, nullptr) << core::to_json(got);
    EXPECT_EQ(core::to_json(*error->find("code")), std::to_string(c.code));
    const std::string message = *error->find("message")->as_string();
    if (c.expected.ends_with("\u2026")) {
      EXPECT_TRUE(message.starts_with(c.expected.substr(0, c.expected.size() - 3))) << message;
    } else {
      EXPECT_EQ(message, c.expected);
    }
    EXPECT_EQ(pending_count(), 0U);
    EXPECT_TRUE(requests_of(node, "eth_sendRawTransaction").empty());
  }
  EXPECT_TRUE(history().empty());
}

TEST_F(SiteTransactionTest, TheLargestEstimateThatFitsKeepsItsMargin) {
  // x 12 / 10 of this estimate is 2^64 - 1; of one more it does not fit (the table above).
  node_.on({"eth_estimateGas", std::nullopt}, result_reply(R"("0xd555555555555555")"));
  serve_completion(node_);
  auto answer = call_async(send_request(R"("to":")" + std::string(kTo) + R"(","data":"0x01")"));
  const engine::PendingRequest asked = next_pending();
  EXPECT_TRUE(std::ranges::any_of(asked.lines, [](const std::string& line) {
    return line.starts_with("Fee up to ") && line.ends_with(" CVN (18446744073709551615 gas)");
  })) << ::testing::PrintToString(asked.lines);
  EXPECT_EQ(decided(answer, false), error_answer(4001, "the person declined"));
}

// A poisoned state lock met before the completion refuses the request as a whole; met after the yes it
// is the engine's fault.
TEST_F(SiteTransactionTest, APoisonedLockBeforeTheCompletionIsARefusal) {
  serve_completion(node_);
  poison();
  const core::SiteTransaction payment{.to = *core::parse_address(kTo), .value = {}, .data = {}, .gas = std::nullopt};
  EXPECT_EQ(core::to_json(engine::send_site_transaction(*state_, *queue_, kOrigin, JsonValue::number(std::uint64_t{1}),
                                                        *core::parse_address(kWallet), payment, clock_,
                                                        engine::ClientWatch())),
            error_answer(-32000, "refused: engine busy"));
  EXPECT_EQ(pending_count(), 0U);
  EXPECT_TRUE(node_.requests().empty());
}

TEST_F(SiteTransactionTest, APoisonedLockAfterTheYesIsAnInternalError) {
  serve_completion(node_);
  auto answer = call_async(send_request(R"("to":")" + std::string(kTo) + "\""));
  const engine::PendingRequest asked = next_pending();
  poison();
  ASSERT_TRUE(engine::decide_pending(*queue_, asked.id, true));
  EXPECT_EQ(answer.get(), error_answer(-32603, "engine busy"));
  EXPECT_TRUE(requests_of(node_, "eth_sendRawTransaction").empty());
}

TEST_F(SiteTransactionTest, ANodeChangedWhileThePersonDecidesReceivesTheBroadcast) {
  serve_completion(node_);
  FakeNode second;
  serve_completion(second, node_hash('d'));
  auto answer = call_async(send_request(R"("to":")" + std::string(kTo) + "\""));
  (void)next_pending();
  lock()->settings.rpc = second.url();
  EXPECT_EQ(decided(answer, true), hash_answer(node_hash('d')));
  EXPECT_TRUE(requests_of(node_, "eth_sendRawTransaction").empty());
  EXPECT_EQ(requests_of(second, "eth_sendRawTransaction").size(), 1U);
  EXPECT_TRUE(requests_of(second, "eth_getTransactionCount").empty());  // nonce and fees stay the completion's
}

TEST_F(SiteTransactionTest, ACallShapedLikeATokenTransferSaysWhatElseItSends) {
  serve_completion(node_);
  const std::string data = "0xa9059cbb" + std::string(24, '0') + std::string(kTo).substr(2) + std::string(63, '0') + "1";
  auto answer = call_async(send_request(R"("to":")" + std::string(kTo) + R"(","value":"0xde0b6b3a7640000","data":")" +
                                        data + "\""));
  const engine::PendingRequest asked = next_pending();
  const auto fee = std::ranges::find_if(asked.lines, [](const std::string& line) { return line.starts_with("Fee up to "); });
  ASSERT_NE(fee, asked.lines.begin()) << ::testing::PrintToString(asked.lines);
  ASSERT_NE(fee, asked.lines.end()) << ::testing::PrintToString(asked.lines);
  EXPECT_EQ(*(fee - 1), "This call also sends 1 CVN to 0x709979\u202679C8");
  EXPECT_EQ(decided(answer, true), hash_answer(node_hash('c')));
}

// History that cannot be written costs the site nothing: it gets the bare hash, the entry stays in
// memory and the engine says so on standard error.
TEST_F(SiteTransactionTest, AnUnwritableHistoryStillAnswersTheHash) {
  serve_completion(node_);
  std::filesystem::create_directory(dir_.file("history.json.tmp"));
  auto answer = call_async(send_request(R"("to":")" + std::string(kTo) + "\""));
  (void)next_pending();
  ::testing::internal::CaptureStderr();
  const std::string got = decided(answer, true);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, hash_answer(node_hash('c')));
  EXPECT_NE(said.find("engine: history.json could not be written ("), std::string::npos) << said;
  EXPECT_NE(said.find("); the entry for " + node_hash('c') + " is kept only until the engine stops\n"), std::string::npos)
      << said;
  ASSERT_EQ(history().size(), 1U);
  EXPECT_EQ(history()[0].hash, node_hash('c'));
}

// A node URL may carry an access key in its user, password, path or query; a site must never see one.
TEST_F(SiteTransactionTest, FailuresDoNotShowTheNodeUrlsSecrets) {
  const std::string secrets[] = {"user-x1", "pw-x2", "path-x3", "x4"};
  const auto with_secrets = [](std::uint16_t port) {
    return "http://user-x1:pw-x2@127.0.0.1:" + std::to_string(port) + "/path-x3?q=x4";
  };
  const std::uint16_t closed_port = [] {
    auto listener = platform::TcpListener::listen_loopback(0);
    return listener ? listener->port() : std::uint16_t{9};
  }();
  struct Case {
    std::string_view name;
    std::function<void(FakeNode&)> node;
    bool asked;  // the completion succeeds and the person says yes
  };
  const Case cases[] = {
      {"completion on a closed port", nullptr, false},
      {"completion answered 500", [](FakeNode& n) { n.on({"eth_getTransactionCount", std::nullopt}, Reply{.status = 500, .body = "oops"}); }, false},
      {"completion cut off", [](FakeNode& n) { n.on({"eth_getTransactionCount", std::nullopt}, Reply{.close = true}); }, false},
      {"broadcast answered 500", [](FakeNode& n) { n.on({"eth_sendRawTransaction", std::nullopt}, Reply{.status = 500, .body = "oops"}); }, true},
      {"broadcast cut off", [](FakeNode& n) { n.on({"eth_sendRawTransaction", std::nullopt}, Reply{.close = true}); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    if (c.node) c.node(node);
    serve_completion(node);
    lock()->settings.rpc = with_secrets(c.node ? node.port() : closed_port);
    auto answer = call_async(send_request(R"("to":")" + std::string(kTo) + "\""));
    const std::string got = c.asked ? decided(answer, true) : answer.get();
    EXPECT_NE(got.find(R"("code":-32000)"), std::string::npos) << got;
    for (const std::string& secret : secrets) EXPECT_EQ(got.find(secret), std::string::npos) << got;
  }
}

// Watch-only, or locked between the request and the yes: the person is asked, and after the yes nothing
// reaches the signer.
TEST_F(SiteTransactionTest, AWalletThatCannotSignNowIsAskedThenRefused) {
  struct Case {
    std::string_view name;
    std::function<void(engine::EngineState&)> before;  // before the request
    std::function<void(engine::EngineState&)> during;  // while the person decides
  };
  const Case cases[] = {
      {"watch-only",
       [](engine::EngineState& state) {
         state.watch = engine::WatchFile{.watch_only = true, .address = *core::parse_address(kWallet), .created_unix = 1};
         state.signer_status = JsonValue::object();
       },
       nullptr},
      {"locked while deciding", nullptr,
       [](engine::EngineState& state) { state.signer_status = engine_test::signer_status(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_test::FakeSigner signer;
    platform::PosixFileSystem files;
    FakeNode node;
    serve_completion(node);
    engine::EngineState state = engine_test::test_state(files, dir_.path().string(), std::nullopt, signer, signer);
    state.settings.rpc = node.url();
    state.network.chain_id = 31337;
    state.signer_status = engine_test::signer_status(true);
    state.signer_status.set("address", JsonValue::string(std::string(kWallet)));
    state.sites.push_back({.origin = std::string(kOrigin), .connected_unix = 5, .last_seen_unix = 5});
    if (c.before) c.before(state);
    engine::SharedState shared(std::move(state));
    std::shared_ptr<engine::PendingQueue> queue = (*shared.lock())->pending;
    auto answer = std::async(std::launch::async, [&] {
      return engine::bridge_method(shared, kOrigin, parse(send_request(R"("to":")" + std::string(kTo) + "\"")), clock_,
                                   engine::ClientWatch());
    });
    std::vector<engine::PendingRequest> listed;
    while ((listed = engine::list_pending(*queue)).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (c.during) c.during(**shared.lock());
    ASSERT_TRUE(engine::decide_pending(*queue, listed.front().id, true));
    EXPECT_EQ(answer.get(), error_answer(4100, "the wallet is locked or watch-only; nothing was signed"));
    EXPECT_TRUE(signer.ops.empty()) << ::testing::PrintToString(signer.ops);
    EXPECT_TRUE(requests_of(node, "eth_sendRawTransaction").empty());
    EXPECT_TRUE((*shared.lock())->history.empty());
  }
}

TEST_F(SiteTransactionTest, ADeclinedOrUnansweredRequestLeavesNoTrace) {
  serve_completion(node_);
  auto declined = call_async(send_request(R"("to":")" + std::string(kTo) + "\""));
  EXPECT_EQ(decided(declined, false), error_answer(4001, "the person declined"));
  queue_->wait = std::chrono::milliseconds(0);
  EXPECT_EQ(call(send_request(R"("to":")" + std::string(kTo) + "\"")),
            error_answer(4001, "no answer in the wallet window"));
  EXPECT_EQ(pending_count(), 0U);
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(lock()->quotes.empty());
  EXPECT_TRUE(requests_of(node_, "eth_sendRawTransaction").empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.file("history.json")));
}

}  // namespace
