// The state document and the approval routes as the window meets them: the built engine under its host,
// the real signer (light key derivation) behind a recorder.
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/address.h"
#include "core/json.h"
#include "core/u256.h"
#include "engine/data_records.h"
#include "engine/test_dev_chain_engine.h"
#include "engine/test_window_host.h"
#include "rpc/rpc_client.h"
#include "testing/dev_chain.h"
#include "testing/engine_host.h"
#include "testing/files.h"
#include "testing/probes.h"

namespace {

using engine_test::json;
using engine_test::kWide;

// The watched address of the watch-only tests; its short form keeps the first eight and the last
// four characters, so "0x5aAeb6" + "…" + "eAed" is the expected address_short.
constexpr std::string_view kWatched = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

// Adds two helpers on top of the window host: reading the state document and turning one of its
// members back into compact JSON text.
class StateProcessTest : public engine_test::WindowHostTest {
 protected:
  // GET api/state, parsed.
  core::JsonValue state() {
    // EXPECT rather than ASSERT, so a failing status is reported and the body is still parsed and
    // returned.
    const corvan_testing::HttpAnswer answer = call("GET", "api/state");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return json(answer.body);
  }
  // Members are compared as serialized JSON, so a string keeps its quotes; "<absent>" tells a
  // missing member apart from one that holds JSON null ("null").
  static std::string member(const core::JsonValue& doc, std::string_view name) {
    const core::JsonValue* value = doc.find(name);
    return value != nullptr ? core::to_json(*value) : "<absent>";
  }
};

TEST_F(StateProcessTest, AFreshEngineShowsItsSignerItsBridgePortAndNoWallet) {
  // Set before start, so the host comes up with the bridge on, which the expected bridge member
  // shows as "on":true.
  bridge_ = true;
  start(false);
  const core::JsonValue doc = state();
  EXPECT_EQ(member(doc, "phase"), R"("welcome")");
  EXPECT_EQ(member(doc, "address"), "null");
  EXPECT_EQ(member(doc, "kind"), R"("none")");
  EXPECT_EQ(member(doc, "version"), R"("0.0.1")");
  EXPECT_EQ(member(doc, "signer_pid"), std::to_string(signer_pid()));
  // The expected bridge text is built from the port the host reports, because that port is known
  // only once the host has started.
  EXPECT_EQ(member(doc, "bridge"), R"({"on":true,"pending":[],"port":)" + std::to_string(host_->bridge_port()) +
                                       R"(,"sites":[]})");
  // The settings member must match the settings route's body character for character.
  EXPECT_EQ(member(doc, "settings"), call("GET", "api/settings").body);

  EXPECT_EQ(call("GET", "api/bridge/pending"), ok("[]"));
  // An id that no pending request holds is answered with answered false, not refused.
  EXPECT_EQ(post("api/bridge/decide", R"({"id":1,"yes":true})"), ok(R"({"answered":false})"));
  // A negative number, a quoted number and a fraction are each refused as a missing id, unlike the
  // plain integer 1 above.
  for (std::string_view id : {"-1", "\"1\"", "0.5"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(post("api/bridge/decide", "{\"id\":" + std::string(id) + ",\"yes\":true}"), refused("missing id"));
  }
  // Posting to the state route is refused with "not in this build".
  EXPECT_EQ(call("POST", "api/state"), refused("not in this build"));
}

// The document follows the wallet through its life: created (home), locked (unlock, address kept),
// unlocked again (home).
TEST_F(StateProcessTest, ThePhaseAndTheAddressFollowTheVault) {
  start(false);
  const corvan_testing::HttpAnswer created = post("api/create", R"({"password":"correct horse battery"})");
  ASSERT_EQ(created.status, 200) << created.body;
  // Kept as JSON text, quotes included, so it compares directly with the state document's address
  // member.
  const std::string address = member(json(created.body), "address");

  core::JsonValue doc = state();
  EXPECT_EQ(member(doc, "phase"), R"("home")");
  EXPECT_EQ(member(doc, "address"), address);
  EXPECT_EQ(member(doc, "kind"), R"("phrase")");
  // A freshly created phrase wallet is not yet marked as backed up.
  EXPECT_EQ(member(doc, "backed_up"), "false");
  EXPECT_EQ(member(doc, "watch_only"), "false");

  ASSERT_EQ(post("api/lock").status, 200);
  doc = state();
  // Locking changes the phase only; the address stays in the document.
  EXPECT_EQ(member(doc, "phase"), R"("unlock")");
  EXPECT_EQ(member(doc, "address"), address);

  ASSERT_EQ(post("api/unlock", R"({"password":"correct horse battery"})").status, 200);
  EXPECT_EQ(member(state(), "phase"), R"("home")");
}

TEST_F(StateProcessTest, AWatchOnlyWalletIsHomeAndCountsAsBackedUp) {
  // The data folder must exist before the watch file can be written into it.
  std::filesystem::create_directories(data_dir());
  ASSERT_TRUE(corvan_testing::write_file(
      data_file("watch.json"),
      engine::serialize_watch_file(engine::WatchFile{true, *core::parse_address(kWatched), 1'700'000'000})));
  // Started after the watch file is in place, so the engine finds a watch-only wallet at start.
  start(false);
  const core::JsonValue doc = state();
  EXPECT_EQ(member(doc, "phase"), R"("home")");
  EXPECT_EQ(member(doc, "kind"), R"("watch_only")");
  EXPECT_EQ(member(doc, "watch_only"), "true");
  EXPECT_EQ(member(doc, "backed_up"), "true");
  EXPECT_EQ(member(doc, "address"), "\"" + std::string(kWatched) + "\"");
  EXPECT_EQ(member(doc, "address_short"), R"("0x5aAeb6…eAed")");
}

// A node that is down when the engine starts: the document says so with the failing call, and once the
// node is back a later tick pass restores the status, the chain and the balance without a restart.
TEST_F(StateProcessTest, ANodeDownAtStartUpIsLostUntilItComesBack) {
  corvan_testing::serve_steady_chain(node_);
  // The node is down before the engine starts, so the first look at the node fails.
  node_.set_down(true);
  std::filesystem::create_directories(data_dir());
  ASSERT_TRUE(corvan_testing::write_file(
      data_file("watch.json"),
      engine::serialize_watch_file(engine::WatchFile{true, *core::parse_address(kWatched), 1'700'000'000})));
  start(false);

  core::JsonValue doc = state();
  const core::JsonValue* node = doc.find("node");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(member(*node, "status"), R"("lost")");
  // Only the prefix is pinned: the failing call is eth_chainId, and the text after it is not
  // checked.
  EXPECT_TRUE(member(*node, "error").starts_with(R"("node: eth_chainId: )")) << member(*node, "error");
  // While the node is lost, the chain id and block read 0 and the balance is unknown and null.
  EXPECT_EQ(member(*node, "chain_id"), "0");
  EXPECT_EQ(member(*node, "block"), "0");
  EXPECT_EQ(member(doc, "balance_known"), "false");
  EXPECT_EQ(member(doc, "balance_wei"), "null");

  node_.set_down(false);
  // Polls the state until a later tick pass reaches the node again; doc keeps the last answer for
  // the checks that follow.
  ASSERT_TRUE(corvan_testing::eventually(
      [&] {
        doc = state();
        return member(*doc.find("node"), "status") == R"("ok")";
      },
      kWide));
  node = doc.find("node");
  // Once the node answers, the error becomes an empty string rather than disappearing.
  EXPECT_EQ(member(*node, "error"), R"("")");
  EXPECT_EQ(member(*node, "chain_id"), "31337");
  EXPECT_EQ(member(*node, "block"), "16");
  EXPECT_EQ(member(*doc.find("network"), "name"), "\"anvil (local)\"");
  EXPECT_EQ(member(*doc.find("network"), "genesis"), R"("0x)" + std::string(64, 'a') + R"(")");
  EXPECT_EQ(member(doc, "balance_known"), "true");
  // The same balance appears in wei and in whole coins: "1000000000000000000" wei is shown as "1".
  EXPECT_EQ(member(doc, "balance_wei"), R"("1000000000000000000")");
  EXPECT_EQ(member(doc, "balance_cvn"), R"("1")");
}

// On the development chain: the network as identified from the node, the node's head as blocks are
// mined, and the balance of a funded development account watched without its key.
TEST(StateDevChainTest, TheDocumentShowsTheChainItsNewBlocksAndTheNodesBalance) {
  constexpr std::string_view kAccount0 = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
  auto started = corvan_testing::DevChain::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  const std::unique_ptr<corvan_testing::DevChain> chain = std::move(*started);
  rpc::RpcClient client(chain->url());
  // Records a failed call and returns JSON null, so the test goes on to its other checks.
  const auto node = [&](std::string_view method, core::JsonValue params) {
    auto answer = client.request(method, std::move(params));
    EXPECT_TRUE(answer.has_value()) << core::error_text(answer.error());
    return answer ? *answer : core::JsonValue::null();
  };

  // A temporary folder holds the data directory of this host only.
  corvan_testing::TempFolder folder;
  std::filesystem::create_directories(folder.file("data"));
  ASSERT_TRUE(corvan_testing::write_file(
      folder.file("data/watch.json"),
      engine::serialize_watch_file(engine::WatchFile{true, *core::parse_address(kAccount0), 1'700'000'000})));
  corvan_testing::EngineHostOptions options;
  options.rpc = chain->url();
  options.data_dir = folder.file("data");
  auto host = corvan_testing::EngineHost::start(std::move(options));
  ASSERT_TRUE(host.has_value()) << host.error().text();
  const auto state = [&] {
    // The state route is reached through the host's token path, /t/<token>/api/state.
    const auto answer = corvan_testing::http_call((*host)->line().port, "GET",
                                                  "/t/" + (*host)->line().token + "/api/state");
    EXPECT_TRUE(answer.has_value() && answer->status == 200);
    return answer ? json(answer->body) : core::JsonValue();
  };
  // Accepts a null object, so a missing "network" or "node" member shows as "<absent>" instead of
  // being dereferenced.
  const auto member = [](const core::JsonValue* object, std::string_view name) {
    const core::JsonValue* value = object != nullptr ? object->find(name) : nullptr;
    return value != nullptr ? core::to_json(*value) : "<absent>";
  };

  core::JsonValue doc = state();
  // The genesis hash comes from block 0 of the node, kept as JSON text for comparison with the
  // document.
  const std::string genesis = core::to_json(*node("eth_getBlockByNumber",
                                                 core::JsonValue::array({core::JsonValue::string("0x0"),
                                                                         core::JsonValue::boolean(false)}))
                                                 .find("hash"));
  const core::JsonValue* network = doc.find("network");
  EXPECT_EQ(member(network, "name"), "\"anvil (local)\"");
  EXPECT_EQ(member(network, "chain_id"), "31337");
  // A development chain is neither pinned nor given a registry or an authority.
  EXPECT_EQ(member(network, "pinned"), "false");
  EXPECT_EQ(member(network, "registry"), "null");
  EXPECT_EQ(member(network, "authority"), "null");
  EXPECT_EQ(member(network, "genesis"), genesis);
  EXPECT_EQ(member(doc.find("node"), "status"), R"("ok")");
  EXPECT_EQ(member(doc.find("node"), "chain_id"), "31337");
  EXPECT_EQ(member(&doc, "watch_only"), "true");
  const core::JsonValue balance = node(
      "eth_getBalance", core::JsonValue::array({core::JsonValue::string(std::string(kAccount0)),
                                                core::JsonValue::string("latest")}));
  ASSERT_TRUE(balance.is_string());
  // The node returns a hex quantity; converted to decimal and quoted, "0x10" would become
  // "\"16\"".
  EXPECT_EQ(member(&doc, "balance_wei"),
            core::json_quote(core::to_decimal(*core::from_quantity(*balance.as_string()))));
  EXPECT_EQ(member(&doc, "balance_known"), "true");

  // The document follows each block the node mines, one tick later.
  for (int mined = 0; mined < 2; ++mined) {
    ASSERT_TRUE(node("evm_mine", core::JsonValue::array()).is_string());
    const core::JsonValue head = node("eth_blockNumber", core::JsonValue::array());
    ASSERT_TRUE(head.is_string());
    // The expected head is read after each mine, so every round expects a newer block.
    const std::string expected = core::to_decimal(*core::from_quantity(*head.as_string()));
    std::string shown;
    // shown keeps the last value the document gave, for the failure message.
    EXPECT_TRUE(corvan_testing::eventually(
        [&] { return (shown = member(state().find("node"), "block")) == expected; }, kWide))
        << "shown " << shown << ", the node's head " << expected;
  }
  // The host is stopped explicitly, so its exit result can be checked.
  const auto exit = (*host)->stop();
  EXPECT_TRUE(exit.has_value()) << exit.error();
}

// The signer of an unlocked wallet killed: the state shows the wallet locked with no signer, the next
// unlock starts a new signer without a restart of the engine, and no route shows a broken pipe.
TEST_F(StateProcessTest, AKilledSignerIsSeenAsLockedAndTheNextUnlockStartsANewOne) {
  start(false);
  ASSERT_EQ(post("api/import", R"({"mode":"seed","data":")" + std::string(engine_test::kDevPhrase) +
                                   R"(","password":"long enough"})")
                .status,
            200);
  const int first = signer_pid();
  ASSERT_EQ(member(state(), "phase"), R"("home")");

  // SIGKILL stops the signer at once, without any clean shutdown.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  core::JsonValue doc;
  // The tick's catch_up_with_signer notices the ended signer within a pass, so the test polls
  // until signer_pid reads null.
  ASSERT_TRUE(corvan_testing::eventually([&] { return member(doc = state(), "signer_pid") == "null"; }, kWide));
  EXPECT_EQ(member(doc, "phase"), R"("unlock")");
  // The wallet kind stays "phrase" while the wallet shows as locked.
  EXPECT_EQ(member(doc, "kind"), R"("phrase")");

  const corvan_testing::HttpAnswer unlocked = post("api/unlock", R"({"password":"long enough"})");
  ASSERT_EQ(unlocked.status, 200) << unlocked.body;
  EXPECT_EQ(member(json(unlocked.body), "unlocked"), "true");
  doc = state();
  EXPECT_EQ(member(doc, "phase"), R"("home")");
  // The new signer must carry a process id different from the killed one.
  ASSERT_TRUE(corvan_testing::eventually([&] { return signer_pid() != first; }, kWide));
  const int second = signer_pid();
  // The document read right after the unlock already names the new signer's id.
  EXPECT_EQ(member(doc, "signer_pid"), std::to_string(second));

  ASSERT_EQ(::kill(second, SIGKILL), 0);
  // Waits until the second signer is really gone, so the lock below meets a dead signer.
  ASSERT_TRUE(corvan_testing::eventually([&] { return !corvan_testing::process_alive(second); }, kWide));
  const corvan_testing::HttpAnswer locked = post("api/lock");
  // Locking with a dead signer still answers 200, with unlocked false.
  EXPECT_EQ(locked.status, 200) << locked.body;
  EXPECT_EQ(member(json(locked.body), "unlocked"), "false");
  EXPECT_EQ(member(state(), "phase"), R"("unlock")");
}

}  // namespace
