// The state document and the approval routes as the window meets them: the built engine under its host,
// the real signer (light key derivation) behind a recorder.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "engine/data_records.h"
#include "engine/test_window_host.h"
#include "testing/files.h"

namespace {

using engine_test::json;

// The address written into watch.json by the watch-only test; the state document must return it
// with exactly this case.
constexpr std::string_view kWatched = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

// Each test sets fixture flags such as bridge_ and only then calls start(false), in that order.
class StateProcessTest : public engine_test::WindowHostTest {
 protected:
  // GET api/state, parsed.
  core::JsonValue state() {
    const corvan_testing::HttpAnswer answer = call("GET", "api/state");
    // EXPECT rather than ASSERT: a wrong status is recorded, but the body is still parsed and
    // returned, so the member checks that follow also show what came back.
    EXPECT_EQ(answer.status, 200) << answer.body;
    return json(answer.body);
  }
  static std::string member(const core::JsonValue& doc, std::string_view name) {
    const core::JsonValue* value = doc.find(name);
    // Compact JSON text, so strings compare with their quotes, null compares as "null", and
    // "<absent>" can never equal a present value.
    return value != nullptr ? core::to_json(*value) : "<absent>";
  }
};

TEST_F(StateProcessTest, AFreshEngineShowsItsSignerItsBridgePortAndNoWallet) {
  // Turned on before start, so the bridge object reports on:true, no pending requests or sites,
  // and the port the host gives.
  bridge_ = true;
  start(false);
  const core::JsonValue doc = state();
  EXPECT_EQ(member(doc, "phase"), R"("welcome")");
  EXPECT_EQ(member(doc, "address"), "null");
  EXPECT_EQ(member(doc, "kind"), R"("none")");
  EXPECT_EQ(member(doc, "version"), R"("0.0.1")");
  EXPECT_EQ(member(doc, "signer_pid"), std::to_string(signer_pid()));
  EXPECT_EQ(member(doc, "bridge"), R"({"on":true,"pending":[],"port":)" + std::to_string(host_->bridge_port()) +
                                       R"(,"sites":[]})");
  // The settings member must serialize byte for byte the same as the body GET api/settings
  // returns.
  EXPECT_EQ(member(doc, "settings"), call("GET", "api/settings").body);

  EXPECT_EQ(call("GET", "api/bridge/pending"), ok("[]"));
  // Deciding on an id that matches no pending request is answered, not refused; the answer says
  // answered:false.
  EXPECT_EQ(post("api/bridge/decide", R"({"id":1,"yes":true})"), ok(R"({"answered":false})"));
  // A negative number, a quoted number and a fraction are each treated as no id at all.
  for (std::string_view id : {"-1", "\"1\"", "0.5"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(post("api/bridge/decide", "{\"id\":" + std::string(id) + ",\"yes\":true}"), refused("missing id"));
  }
  EXPECT_EQ(call("POST", "api/state"), refused("not in this build"));
}

// The document follows the wallet through its life: created (home), locked (unlock, address kept),
// unlocked again (home).
TEST_F(StateProcessTest, ThePhaseAndTheAddressFollowTheVault) {
  start(false);
  const corvan_testing::HttpAnswer created = post("api/create", R"({"password":"correct horse battery"})");
  ASSERT_EQ(created.status, 200) << created.body;
  // Taken as JSON text with its quotes, so it compares directly with member(doc, "address").
  const std::string address = member(json(created.body), "address");

  core::JsonValue doc = state();
  EXPECT_EQ(member(doc, "phase"), R"("home")");
  EXPECT_EQ(member(doc, "address"), address);
  EXPECT_EQ(member(doc, "kind"), R"("phrase")");
  EXPECT_EQ(member(doc, "backed_up"), "false");
  EXPECT_EQ(member(doc, "watch_only"), "false");

  // Locking moves the phase to unlock but keeps the address in the document.
  ASSERT_EQ(post("api/lock").status, 200);
  doc = state();
  EXPECT_EQ(member(doc, "phase"), R"("unlock")");
  EXPECT_EQ(member(doc, "address"), address);

  ASSERT_EQ(post("api/unlock", R"({"password":"correct horse battery"})").status, 200);
  EXPECT_EQ(member(state(), "phase"), R"("home")");
}

TEST_F(StateProcessTest, AWatchOnlyWalletIsHomeAndCountsAsBackedUp) {
  // The folder and watch.json are written before start, so the engine finds a watch-only wallet
  // when it starts.
  std::filesystem::create_directories(data_dir());
  ASSERT_TRUE(corvan_testing::write_file(
      data_file("watch.json"),
      engine::serialize_watch_file(engine::WatchFile{true, *core::parse_address(kWatched), 1'700'000'000})));
  start(false);
  const core::JsonValue doc = state();
  EXPECT_EQ(member(doc, "phase"), R"("home")");
  EXPECT_EQ(member(doc, "kind"), R"("watch_only")");
  EXPECT_EQ(member(doc, "watch_only"), "true");
  EXPECT_EQ(member(doc, "backed_up"), "true");
  EXPECT_EQ(member(doc, "address"), "\"" + std::string(kWatched) + "\"");
  // The short form is the first eight characters and the last four of kWatched, joined by an
  // ellipsis.
  EXPECT_EQ(member(doc, "address_short"), R"("0x5aAeb6…eAed")");
}

}  // namespace
