#include "engine/bridge/bridge_method.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/eip712.h"
#include "core/hex.h"
#include "core/keccak.h"
#include "core/transaction.h"
#include "engine/bridge/test_bridge_fixture.h"
#include "engine/data_files.h"
#include "engine/engine_state.h"
#include "engine/signer_client.h"
#include "engine/test_engine_state.h"
// Upward, test only: the wallets the websites meet are made and removed as the window does it.
#include "engine/window/lifecycle_routes.h"
#include "platform/file_system.h"
#include "platform/tcp.h"
#include "testing/fake_node.h"
#include "testing/files.h"
#include "testing/platform_fakes.h"
#include "testing/temp_folder.h"

namespace {

using core::JsonValue;
using engine_test::error_answer;
using engine_test::kOrigin;
using engine_test::parse;
using engine_test::result_answer;

constexpr std::string_view kPhrase = "test test test test test test test test test test test junk";
constexpr std::string_view kAddress = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";

// The engine's state around the real signer on a node nobody serves.
class BridgeMethodTest : public engine_test::BridgeFixture {
 protected:
  BridgeMethodTest() { open_state("http://127.0.0.1:9/"); }

  void make_wallet() {
    auto held = lock();
    auto made = engine::import_wallet(*held, "seed", std::string(kPhrase), "a good password");
    if (!made) throw std::runtime_error(core::error_text(made.error()));
  }
  void connect_site(std::string_view origin = kOrigin) {
    lock()->sites.push_back(engine::Site{.origin = std::string(origin), .connected_unix = 5, .last_seen_unix = 5});
  }
  void decide(bool yes) { ASSERT_TRUE(engine::decide_pending(*queue_, next_pending().id, yes)); }
};

struct StateCase {
  std::string_view name;
  bool websites = true;
  bool wallet = true;
  bool connected = true;
  std::string request;
  std::string expected;
};

TEST_F(BridgeMethodTest, AnswersWithoutAskingThePerson) {
  const std::string other_network = "this wallet is on one network; others are not added from a website";
  const StateCase cases[] = {
      {"a bare hash is refused before all else", false, false, false, R"({"id":1,"method":"eth_sign","params":[]})",
       error_answer(4200, "this wallet never signs a bare hash")},
      {"websites off", false, true, true, R"({"id":1,"method":"eth_chainId"})",
       error_answer(4100, "websites are not allowed to connect (Settings in Corvan Wallet)")},
      {"chain id", true, false, false, R"({"id":1,"method":"eth_chainId"})", result_answer(R"("0x7a69")")},
      {"network version as text", true, false, false, R"({"id":1,"method":"net_version"})",
       result_answer(R"("31337")")},
      {"accounts of a site not connected", true, true, false, R"({"id":1,"method":"eth_accounts"})",
       result_answer("[]")},
      {"accounts of a connected site", true, true, true, R"({"id":1,"method":"eth_accounts"})",
       result_answer(R"([")" + std::string(kAddress) + R"("])")},
      {"accounts of a connected site without a wallet", true, false, true, R"({"id":1,"method":"eth_accounts"})",
       result_answer("[]")},
      {"switch to this chain", true, false, false,
       R"({"id":1,"method":"wallet_switchEthereumChain","params":[{"chainId":"0x7a69"}]})", result_answer("null")},
      {"add this chain", true, false, false,
       R"({"id":1,"method":"wallet_addEthereumChain","params":[{"chainId":"0x7a69"}]})", result_answer("null")},
      {"switch with the chain id as a number", true, true, true,
       R"({"id":1,"method":"wallet_switchEthereumChain","params":[{"chainId":31337}]})",
       error_answer(4902, other_network)},
      {"switch with params an object", true, true, true,
       R"({"id":1,"method":"wallet_switchEthereumChain","params":{"chainId":"0x7a69"}})",
       error_answer(4902, other_network)},
      {"switch to another chain", true, true, true,
       R"({"id":1,"method":"wallet_switchEthereumChain","params":[{"chainId":"0x1"}]})",
       error_answer(4902, other_network)},
      {"connect without a wallet", true, false, false, R"({"id":1,"method":"eth_requestAccounts"})",
       error_answer(4100, "no wallet on this machine yet")},
      {"sign before connecting", true, true, false, R"({"id":1,"method":"personal_sign","params":["0x68656c6c6f"]})",
       error_answer(4100, "connect first (eth_requestAccounts)")},
      {"a method that is not a text", true, true, true, R"({"id":1,"method":7})",
       error_answer(4200, " is not offered by this wallet")},
      {"an unknown method", true, true, true, R"({"id":1,"method":"eth_coinbase"})",
       error_answer(4200, "eth_coinbase is not offered by this wallet")},
      {"no params read as none", true, true, true, R"({"id":1,"method":"personal_sign"})",
       error_answer(4200, "refused: an empty message")},
      {"another address named", true, true, true,
       R"({"id":1,"method":"personal_sign","params":["0x68656c6c6f","0x0000000000000000000000000000000000000001"]})",
       error_answer(4200, "refused: the site named another address")},
      {"typed data for another chain", true, true, true,
       R"({"id":1,"method":"eth_signTypedData_v4","params":[")" + std::string(kAddress) +
           R"(",{"types":{"EIP712Domain":[{"name":"chainId","type":"uint256"}]},"primaryType":"EIP712Domain","domain":{"chainId":1},"message":{}}]})",
       error_answer(4200, "refused: the typed data is for chain 1; this wallet is on chain 31337")},
      {"a token without its address", true, true, true,
       R"({"id":1,"method":"wallet_watchAsset","params":[{"options":{"symbol":"X"}}]})",
       error_answer(-32602, "wallet_watchAsset needs options.address")},
  };
  make_wallet();
  const JsonValue wallet_status = lock()->signer_status;
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto held = lock();
      held->settings.bridge_on = c.websites;
      held->sites.clear();
      held->signer_status = c.wallet ? wallet_status : JsonValue::object();
    }
    if (c.connected) connect_site();
    EXPECT_EQ(call(c.request), c.expected);
    EXPECT_EQ(pending_count(), 0U);
  }
}

TEST_F(BridgeMethodTest, APoisonedLockRefusesAllButTheRefusedMethods) {
  make_wallet();
  connect_site();
  poison();
  EXPECT_EQ(call(R"({"id":1,"method":"eth_sign"})"), error_answer(4200, "this wallet never signs a bare hash"));
  EXPECT_EQ(call(R"({"id":1,"method":"eth_chainId"})"), error_answer(-32603, "engine busy"));
}

// A signature's "0x" r s v text read back: the address it recovers to over `digest`.
std::string recovered(const std::string& signature, const core::Hash32& digest) {
  auto bytes = core::hex_decode(signature);
  if (!bytes || bytes->size() != 65) return "not a signature: " + signature;
  core::Signature parts;
  std::copy_n(bytes->begin(), 32, parts.r.begin());
  std::copy_n(bytes->begin() + 32, 32, parts.s.begin());
  if ((*bytes)[64] != 27 && (*bytes)[64] != 28) return "v is not 27 or 28: " + signature;
  parts.recovery_id = static_cast<std::uint8_t>((*bytes)[64] - 27);
  auto address = core::recover_signer(digest, parts);
  return address ? core::checksum_text(*address) : core::error_text(address.error());
}

std::string signature_of(const std::string& answer) {
  const JsonValue parsed = parse(answer);
  const JsonValue* result = parsed.find("result");
  return result != nullptr && result->is_string() ? *result->as_string() : answer;
}

// Two tabs of one site that both ask before either is approved.
// While the site's connect request waits, its next request that needs a yes is answered at once and
// never queued; the approval adds one entry and writes the sites.
TEST_F(BridgeMethodTest, AConnectApprovalAddsAnEntryAndTheSitesNextAskIsAnsweredAtOnce) {
  make_wallet();
  auto first = call_async(R"({"id":1,"method":"eth_requestAccounts"})");
  while (pending_count() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(call(R"({"id":1,"method":"eth_requestAccounts"})"),
            error_answer(-32002, "a request from this site is already waiting for you"));
  EXPECT_EQ(pending_count(), 1U);
  const engine::PendingRequest asked = next_pending();
  EXPECT_EQ(core::ask_kind(asked.ask), "connect");
  EXPECT_EQ(asked.origin, kOrigin);
  decide(true);
  const std::string accounts = result_answer(R"([")" + std::string(kAddress) + R"("])");
  EXPECT_EQ(first.get(), accounts);
  {
    auto held = lock();
    ASSERT_EQ(held->sites.size(), 1U);
    for (const engine::Site& site : held->sites) {
      EXPECT_EQ(site.origin, kOrigin);
      EXPECT_EQ(site.connected_unix, clock_.unix);
      EXPECT_EQ(site.last_seen_unix, clock_.unix);
    }
  }
  const JsonValue written = parse(corvan_testing::read_file(dir_.file("sites.json")));
  EXPECT_EQ(written.as_array() != nullptr ? written.as_array()->size() : 0U, 1U) << core::to_json(written);
  // Once connected, the site is answered without asking.
  EXPECT_EQ(call(R"({"id":1,"method":"eth_requestAccounts"})"), accounts);
  EXPECT_EQ(pending_count(), 0U);
}

TEST_F(BridgeMethodTest, ARequestTouchesItsSiteInMemoryOnly) {
  make_wallet();
  connect_site();
  connect_site();
  clock_.unix += 100;
  EXPECT_EQ(call(R"({"id":1,"method":"eth_chainId"})"), result_answer(R"("0x7a69")"));
  {
    auto held = lock();
    EXPECT_EQ(held->sites[0].last_seen_unix, clock_.unix);
    EXPECT_EQ(held->sites[1].last_seen_unix, 5U);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.file("sites.json")));
}

TEST_F(BridgeMethodTest, ADeclineOrNoAnswerIsRefused) {
  make_wallet();
  connect_site();
  auto declined = call_async(R"({"id":1,"method":"personal_sign","params":["0x68656c6c6f"]})");
  decide(false);
  EXPECT_EQ(declined.get(), error_answer(4001, "the person declined"));

  queue_->wait = std::chrono::milliseconds(0);
  EXPECT_EQ(call(R"({"id":1,"method":"personal_sign","params":["0x68656c6c6f"]})"),
            error_answer(4001, "no answer in the wallet window"));
  EXPECT_EQ(call(R"({"id":1,"method":"wallet_watchAsset","params":[{"options":{"address":"0x0000000000000000000000000000000000000001"}}]})"),
            result_answer("false"));
  EXPECT_EQ(pending_count(), 0U);
}

TEST_F(BridgeMethodTest, AnApprovedMessageIsSignedByTheWallet) {
  make_wallet();
  connect_site();
  auto answer = call_async(R"({"id":1,"method":"personal_sign","params":["0x68656c6c6f",")" + std::string(kAddress) + R"("]})");
  const engine::PendingRequest asked = next_pending();
  EXPECT_EQ(core::to_json(core::ask_json(asked.ask)), R"({"bytes":5,"kind":"sign_message","text":"hello"})");
  EXPECT_EQ(asked.yes, "Sign");
  decide(true);
  const std::string signature = signature_of(answer.get());
  const core::Hash32 digest = core::keccak256(std::string_view("\x19""Ethereum Signed Message:\n5hello"));
  EXPECT_EQ(core::hex_encode(digest), "0x50b2c43fd39106bafbba0da34fc430e1f91e3c96ea2acee2bc34119f92b37750");
  EXPECT_EQ(recovered(signature, digest), kAddress);
}

TEST_F(BridgeMethodTest, ApprovedTypedDataIsSignedAsAnObjectOrAsText) {
  make_wallet();
  connect_site();
  const std::string typed =
      R"({"domain":{"chainId":31337,"name":"Shop"},"message":{"amount":"7","to":"0x00000000000000000000000000000000000000aa"},)"
      R"("primaryType":"Order","types":{"EIP712Domain":[{"name":"name","type":"string"},{"name":"chainId","type":"uint256"}],)"
      R"("Order":[{"name":"to","type":"address"},{"name":"amount","type":"uint256"}]}})";
  const auto digest = core::typed_data_digest(parse(typed));
  ASSERT_TRUE(digest.has_value());
  for (const std::string& given : {typed, core::json_quote(typed)}) {
    SCOPED_TRACE(given);
    auto answer = call_async(R"({"id":1,"method":"eth_signTypedData_v4","params":[")" + std::string(kAddress) +
                             R"(",)" + given + "]}");
    EXPECT_EQ(core::ask_kind(next_pending().ask), "sign_typed_data");
    decide(true);
    EXPECT_EQ(recovered(signature_of(answer.get()), *digest), kAddress);
  }
}

TEST_F(BridgeMethodTest, BinaryMessagesAreShownAsBytesOnly) {
  make_wallet();
  connect_site();
  auto answer = call_async(R"({"id":1,"method":"personal_sign","params":["0xfffe"]})");
  const engine::PendingRequest asked = next_pending();
  EXPECT_EQ(asked.lines, std::vector<std::string>{"Binary data, 2 bytes, not text: sign only if you know what it is."});
  decide(false);
  (void)answer.get();
}

TEST_F(BridgeMethodTest, ALockedWalletSignsNothingAndAWatchOnlyOneIsRefusedByTheSigner) {
  make_wallet();
  connect_site();
  {
    auto held = lock();
    ASSERT_TRUE(engine::signer_call(held->signer_client, "lock", JsonValue::object()));
    held->signer_status.set("unlocked", JsonValue::boolean(false));
  }
  auto locked = call_async(R"({"id":1,"method":"personal_sign","params":["0x68656c6c6f"]})");
  decide(true);
  EXPECT_EQ(locked.get(), error_answer(4100, "the wallet is locked; nothing was signed"));

  lock()->watch = engine::WatchFile{.watch_only = true, .address = *core::parse_address(kAddress), .created_unix = 1};
  auto watching = call_async(R"({"id":1,"method":"personal_sign","params":["0x68656c6c6f"]})");
  decide(true);
  const JsonValue answer = parse(watching.get());
  EXPECT_EQ(core::to_json(*answer.find("error")->find("code")), "-32000") << core::to_json(answer);
}

TEST_F(BridgeMethodTest, ATokenIsStoredWithItsSymbolCut) {
  make_wallet();
  connect_site();
  const std::string symbol20 = "ééééééééééééééééé€€€";  // 20 characters, none of them one byte
  struct Case {
    std::string options;
    std::string stored_symbol;  // as the JSON text of settings.json holds it
    std::string shown_symbol;   // in the request's title
  };
  const Case cases[] = {
      {R"({"address":"0x00000000000000000000000000000000000000aa","symbol":")" + symbol20 + R"("})",
       "éééééééééééé", "éééééééééééé"},
      {R"({"address":"0x00000000000000000000000000000000000000aa"})", "?", "?"},
      // The site's text is stored and shown escaped: nothing in it can hide or turn the symbol around.
      {R"({"address":"0x00000000000000000000000000000000000000aa","symbol":"US\u200bDC\u202e\u001b"})",
       R"(US\\u200bDC\\u202e\\u001b)", R"(US\u200bDC\u202e\u001b)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_symbol);
    auto answer = call_async(R"({"id":1,"method":"wallet_watchAsset","params":[{"options":)" + c.options + "}]}");
    const engine::PendingRequest asked = next_pending();
    EXPECT_EQ(core::ask_kind(asked.ask), "watch_asset");
    EXPECT_TRUE(asked.title.ends_with(" asks to show the token " + c.shown_symbol)) << asked.title;
    decide(true);
    EXPECT_EQ(answer.get(), result_answer("true"));
    const JsonValue settings = parse(corvan_testing::read_file(dir_.file("settings.json")));
    const JsonValue& last = settings.find("tokens")->as_array()->back();
    EXPECT_EQ(core::to_json(last), R"({"address":"0x00000000000000000000000000000000000000AA","origin":")" +
                                       std::string(kOrigin) + R"(","symbol":")" + c.stored_symbol + R"("})");
  }
}

// Every kind of ask of a connected site is answered at once while another of its asks waits: a token it
// could not even show is refused with the error, not the person's false.
TEST_F(BridgeMethodTest, AConnectedSitesAsksWaitOneAtATime) {
  make_wallet();
  connect_site();
  const std::string watch =
      R"({"id":1,"method":"wallet_watchAsset","params":[{"options":{"address":"0x00000000000000000000000000000000000000aa"}}]})";
  auto waiting = call_async(R"({"id":1,"method":"personal_sign","params":["0x68656c6c6f"]})");
  while (pending_count() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string at_once = error_answer(-32002, "a request from this site is already waiting for you");
  for (const std::string& request :
       {watch, std::string(R"({"id":1,"method":"personal_sign","params":["0x68656c6c6f"]})")}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(call(request), at_once);
  }
  EXPECT_EQ(call(R"({"id":1,"method":"eth_chainId"})"), result_answer(R"("0x7a69")")) << "no yes needed";
  EXPECT_EQ(pending_count(), 1U);
  decide(false);
  EXPECT_EQ(waiting.get(), error_answer(4001, "the person declined"));
}

// A yes that cannot be recorded is not answered as if it were: the site would believe itself connected,
// or its token shown, while nothing was kept.
TEST_F(BridgeMethodTest, AConnectApprovalMeetingAPoisonedLockRecordsNothing) {
  make_wallet();
  auto answer = call_async(R"({"id":1,"method":"eth_requestAccounts"})");
  const engine::PendingRequest asked = next_pending();
  poison();
  ASSERT_TRUE(engine::decide_pending(*queue_, asked.id, true));
  EXPECT_EQ(answer.get(), error_answer(-32603, "engine busy"));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("sites.json")));
}

TEST_F(BridgeMethodTest, ATokenApprovalMeetingAPoisonedLockRecordsNothing) {
  make_wallet();
  connect_site();
  auto answer = call_async(
      R"({"id":1,"method":"wallet_watchAsset","params":[{"options":{"address":"0x00000000000000000000000000000000000000aa"}}]})");
  const engine::PendingRequest asked = next_pending();
  poison();
  ASSERT_TRUE(engine::decide_pending(*queue_, asked.id, true));
  EXPECT_EQ(answer.get(), error_answer(-32603, "engine busy"));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("settings.json")));
}

// A data folder that takes no file (a folder where the temporary file goes): the website is told the yes
// was not kept, nothing is kept in memory either, and one line says so on standard error.
TEST_F(BridgeMethodTest, AnApprovalWhoseFileCannotBeWrittenIsNotGiven) {
  struct Case {
    std::string why;
    std::string file;
    std::string request;
    std::string what;
  };
  const Case cases[] = {
      {"connect", "sites.json", R"({"id":1,"method":"eth_requestAccounts"})", "connection"},
      {"watch an asset", "settings.json",
       R"({"id":1,"method":"wallet_watchAsset","params":[{"options":{"address":"0x00000000000000000000000000000000000000aa"}}]})",
       "token"},
  };
  make_wallet();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.what == "token") connect_site();
    std::filesystem::create_directory(dir_.file(c.file + ".tmp"));
    auto answer = call_async(c.request);
    (void)next_pending();
    testing::internal::CaptureStderr();
    decide(true);
    const std::string got = answer.get();
    const std::string error_stream = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, error_answer(-32603, "the wallet could not keep this approval (Is a directory (os error 21)); "
                                        "nothing was changed"));
    EXPECT_EQ(error_stream, "engine: " + c.file + " could not be written (Is a directory (os error 21)); a website's " +
                                c.what + " was not kept\n");
    EXPECT_EQ(lock()->sites.size(), c.what == "token" ? 1U : 0U);
    EXPECT_TRUE(lock()->settings.tokens.empty());
    if (c.what == "connection") {
      EXPECT_EQ(call(R"({"id":1,"method":"eth_accounts"})"), result_answer("[]"));
    }
  }
}

// Connections belong to the wallet they were given for: after api/remove, a new wallet's address reaches
// a site approved before only after a new yes. Both kinds of wallet; sites.json is written empty.
TEST_F(BridgeMethodTest, RemovingTheWalletEndsItsWebsiteConnections) {
  struct Case {
    std::string why;
    std::string mode;
    std::string data;
    std::string remove_body;
  };
  const Case cases[] = {
      {"a vault", "seed", std::string(kPhrase), R"({"password":"a good password"})"},
      {"a watch-only wallet", "watch", std::string(kAddress), "{}"},
  };
  const engine::WindowContext window{clock_};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_TRUE(engine::import_wallet(*lock(), c.mode, c.data, "a good password").has_value());
    connect_site();
    ASSERT_TRUE(engine::write_sites(*lock()).has_value());
    const std::string accounts = result_answer(R"([")" + std::string(kAddress) + R"("])");
    ASSERT_EQ(call(R"({"id":1,"method":"eth_accounts"})"), accounts);

    const JsonValue body = parse(c.remove_body);
    const auto removed = engine::remove_route(*lock(), engine::RouteCall{body, "", window});
    ASSERT_TRUE(removed.has_value()) << core::error_text(removed.error());
    EXPECT_EQ(corvan_testing::read_file(dir_.file("sites.json")), "[]");
    ASSERT_TRUE(engine::import_wallet(*lock(), c.mode, c.data, "a good password").has_value());

    EXPECT_EQ(call(R"({"id":1,"method":"eth_accounts"})"), result_answer("[]"));
    EXPECT_EQ(call(R"({"id":1,"method":"personal_sign","params":["0x41",")" + std::string(kAddress) + R"("]})"),
              error_answer(4100, "connect first (eth_requestAccounts)"));
    auto asked = call_async(R"({"id":1,"method":"eth_requestAccounts"})");
    EXPECT_EQ(core::ask_kind(next_pending().ask), "connect");
    decide(true);
    EXPECT_EQ(asked.get(), accounts);

    const auto again = engine::remove_route(*lock(), engine::RouteCall{body, "", window});
    ASSERT_TRUE(again.has_value()) << core::error_text(again.error());
  }
}

TEST_F(BridgeMethodTest, ReadOnlyMethodsReachTheNodeFromAnySite) {
  corvan_testing::FakeNode node;
  node.script(corvan_testing::result_reply(R"("0x2a")"));
  node.script(corvan_testing::error_reply("header not found"));
  lock()->settings.rpc = node.url();
  // No wallet and no connection: forwarding needs neither.
  EXPECT_EQ(call(R"({"id":1,"method":"eth_blockNumber","params":[{"b":[1,"x"],"a":null}]})"), result_answer(R"("0x2a")"));
  ASSERT_EQ(node.requests().size(), 1U);
  EXPECT_EQ(core::to_json(node.requests()[0].params()), R"([{"a":null,"b":[1,"x"]}])");
  EXPECT_EQ(node.requests()[0].method(), "eth_blockNumber");
  EXPECT_EQ(call(R"({"id":1,"method":"eth_blockNumber"})"),
            error_answer(-32000, "node: eth_blockNumber: header not found"));
}

// A node URL may carry an access key in any of these parts; a website must never see one of them.
TEST_F(BridgeMethodTest, NodeFailuresDoNotShowTheNodeUrlsSecrets) {
  const std::string secrets[] = {"user-x1", "pw-x2", "path-x3", "x4"};
  const std::uint16_t closed_port = [] {
    auto listener = platform::TcpListener::listen_loopback(0);
    return listener ? listener->port() : std::uint16_t{9};
  }();
  corvan_testing::FakeNode failing_node;
  failing_node.on({"eth_blockNumber", std::nullopt}, corvan_testing::Reply{.status = 500, .body = "oops"}, 1);
  failing_node.on({"eth_blockNumber", std::nullopt}, corvan_testing::Reply{.close = true}, 1);
  const auto with_secrets = [](std::uint16_t port) {
    return "http://user-x1:pw-x2@127.0.0.1:" + std::to_string(port) + "/path-x3?q=x4";
  };
  const std::string urls[] = {with_secrets(closed_port), with_secrets(failing_node.port()),
                              with_secrets(failing_node.port())};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    lock()->settings.rpc = url;
    const std::string answer = call(R"({"id":1,"method":"eth_blockNumber"})");
    EXPECT_NE(answer.find(R"("code":-32000)"), std::string::npos) << answer;
    for (const std::string& secret : secrets) EXPECT_EQ(answer.find(secret), std::string::npos) << answer;
  }
}

}  // namespace
