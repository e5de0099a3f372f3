/*
 * Tests state_document and wallet_address against a hand-built engine state. The fixture builds
 * that state over a signer that never answers and a fake clock, reads each document back through
 * JSON and looks members up by dotted path. Tables cover the screen, address, kind and backup
 * choices, the balance's cut, the reorganisation windows, the network rows and the history cap,
 * while other tests check the bridge with a request really waiting, poisoned locks and a real
 * signer child's process id.
 */
#include "engine/chain/state_document.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/chain.h"
#include "core/json.h"
#include "core/settlement.h"
#include "engine/pending_queue.h"
#include "engine/signer_client.h"
#include "engine/test_engine_state.h"
#include "platform/file_system.h"
#include "platform/line_stream.h"
#include "testing/files.h"
#include "testing/platform_fakes.h"
#include "testing/probes.h"
#include "testing/signer_process.h"

namespace {

using core::JsonValue;

// The fake clock's time for every case that does not set its own, and the base of the reorg
// events' ages.
constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::string_view kAddress = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
// Two well-formed checksum addresses: kAddress stands in the signer's status, kOther in the watch
// record, so a case shows which one won.
constexpr std::string_view kOther = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";

JsonValue json(std::string_view text) {
  auto value = core::parse_json(text);
  // A parse failure is recorded but the test goes on with a null value, so one bad case text does
  // not stop the rest.
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : JsonValue();
}

core::Address address(std::string_view text) { return *core::parse_address(text); }

// A signer that is not a child of this process and never answers; it throws on a write when asked to,
// as a failing holder of the client's lock would.
class QuietSigner final : public platform::LineWriter, public platform::LineReader {
 public:
  core::Result<void> write_line(std::string_view) override {
    // Throwing mid-call lets the poisoning test leave the signer client's lock poisoned.
    if (throw_on_write) throw std::runtime_error("the signer's pipe failed unexpectedly");
    return {};
  }
  // Never a line: any request that waits for the signer's answer gets none.
  core::Result<std::optional<std::string>> read_line() override { return std::nullopt; }
  bool throw_on_write = false;
};

class StateDocumentTest : public ::testing::Test {
 protected:
  StateDocumentTest() {
    // A status with every flag false and null address and kind: the document of a wallet-less
    // engine on the welcome screen.
    clock_.unix = kNow;
    state_.signer_status = json(R"({"address":null,"backed_up":false,"fresh_phrase_pending":false,)"
                                R"("has_vault":false,"kind":null,"unlocked":false})");
  }

  engine::EngineState& state() { return state_; }
  // The document as the window would read it: written and read back, members by name.
  JsonValue document() { return json(core::to_json(engine::state_document(state_, clock_))); }
  // Walks the read-back document one dotted step at a time; a missing step returns "<absent path>"
  // naming the whole path, so it never equals an expected JSON text.
  std::string member(std::string_view path) {
    JsonValue doc = document();
    const JsonValue* value = &doc;
    std::string_view rest = path;
    while (!rest.empty()) {
      const std::size_t dot = rest.find('.');
      value = value->find(rest.substr(0, dot));
      if (value == nullptr) return "<absent " + std::string(path) + ">";
      rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return core::to_json(*value);
  }

  corvan_testing::FakeClock clock_;
  platform::PosixFileSystem files_;
  QuietSigner signer_;
  // Declared after clock_, files_ and signer_, so those are built first and outlive the state that
  // refers to them; the first test's expected settings echo these values.
  engine::EngineState state_ = engine_test::empty_state(
      files_, "/nonexistent", engine::Settings{"http://127.0.0.1:8545", 5, "system", true, {}},
      engine::SignerClient(signer_, signer_));
};

// The whole document of a new engine without a wallet, its node not yet reached: every member's name,
// place and form.
TEST_F(StateDocumentTest, ANewEngineWithoutAWalletWritesEveryMember) {
  // A fixed one-band policy, so the whole document can be compared as one exact text.
  state().policy = core::Policy{"p", "s", {core::Band{std::nullopt, 6, 2.0, std::nullopt}}};
  // The exact text pins every member's name and form, sorted: port 0, status "lost", phase
  // "welcome", and no registry on the default network row.
  EXPECT_EQ(
      core::to_json(engine::state_document(state(), clock_)),
      R"({"address":null,"address_short":null,"backed_up":false,"balance_cvn":"","balance_known":false,)"
      R"("balance_wei":null,"bridge":{"on":true,"pending":[],"port":0,"sites":[]},"history":[],"kind":"none",)"
      R"("network":{"authority":null,"chain_id":7310,"genesis":"","genesis_pinned":true,"name":"Corvan devnet",)"
      R"("pinned":true,"proposed":true,"registry":null,"symbol":"CVN"},"node":{"block":0,"chain_id":0,)"
      R"("deepest_reorg_24h":0,"deepest_reorg_7d":0,"endpoint":"http://127.0.0.1:8545","error":"",)"
      R"("head_unix":0,"reorg_partial_24h":false,"reorg_partial_7d":false,"source":"named","status":"lost",)"
      R"("trust":"the node you named sees your addresses; )"
      R"(it cannot spend"},"phase":"welcome","policy":{"bands":[{"blocks":6,"note":null,"up_to":null,)"
      R"("work_minutes":2.0}],"name":"p","source":"s"},"settings":{"bridge_on":true,"idle_lock_min":5,)"
      R"("rpc":"http://127.0.0.1:8545","theme":"system","tokens":[]},"signer_pid":null,"version":"0.0.1",)"
      R"("watch_only":false})");
}

// Which screen, whose address, which kind and whether it is backed up, from the signer's status (passed
// on unchecked) and the watch record.
TEST_F(StateDocumentTest, PhaseAddressKindAndBackupFollowTheStatusAndTheWatchRecord) {
  // A locked phrase vault with an address: the unlock screen, used again beside a watch record.
  const std::string locked = R"({"address":")" + std::string(kAddress) +
                             R"(","backed_up":false,"has_vault":true,"kind":"phrase","unlocked":false})";
  struct Case {
    std::string_view why;
    std::string status;
    bool watch;
    std::string phase, address, address_short, kind, backed_up, watch_only;
  };
  const std::string full = R"(")" + std::string(kAddress) + R"(")";
  const std::string other = R"(")" + std::string(kOther) + R"(")";
  // Each case sets the whole status and the watch record; the status's members are taken only when
  // of the right JSON type, and a watch record overrides address, kind and backup.
  const Case cases[] = {
      {"no wallet: the signer sends a null kind", R"({"address":null,"backed_up":false,"has_vault":false,)"
       R"("kind":null,"unlocked":false})", false, R"("welcome")", "null", "null", R"("none")", "false", "false"},
      {"no wallet with a kind text", R"({"has_vault":false,"kind":"phrase","backed_up":true})", false,
       R"("welcome")", "null", "null", R"("phrase")", "true", "false"},
      {"a locked vault shows its address", locked, false, R"("unlock")", full, R"("0x5aAeb6…eAed")",
       R"("phrase")", "false", "false"},
      {"an unlocked vault", R"({"address":")" + std::string(kAddress) +
       R"(","backed_up":true,"has_vault":true,"kind":"key","unlocked":true})", false, R"("home")", full,
       R"("0x5aAeb6…eAed")", R"("key")", "true", "false"},
      {"unlocked absent", R"({"has_vault":true})", false, R"("unlock")", "null", "null", R"("none")", "false",
       "false"},
      {"unlocked not a bool", R"({"has_vault":true,"unlocked":"true"})", false, R"("unlock")", "null", "null",
       R"("none")", "false", "false"},
      {"has_vault not a bool", R"({"has_vault":1,"unlocked":true,"backed_up":"yes","kind":7})", false,
       R"("welcome")", "null", "null", R"("none")", "false", "false"},
      {"a status that is not an object", R"(["has_vault",true])", false, R"("welcome")", "null", "null",
       R"("none")", "false", "false"},
      {"an address that does not parse", R"({"address":"0x5aaeb6","has_vault":true,"unlocked":true})", false,
       R"("home")", "null", "null", R"("none")", "false", "false"},
      {"a lower-case address is written in checksum case",
       R"({"address":"0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed","has_vault":true})", false, R"("unlock")",
       full, R"("0x5aAeb6…eAed")", R"("none")", "false", "false"},
      {"watch-only beside a locked vault", locked, true, R"("home")", other, R"("0xfB6916…d359")",
       R"("watch_only")", "true", "true"},
      {"watch-only without a vault", "{}", true, R"("home")", other, R"("0xfB6916…d359")", R"("watch_only")",
       "true", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    state().signer_status = json(c.status);
    // A watch record on kOther, so the address shown tells whether it or the status won.
    state().watch = c.watch ? std::optional(engine::WatchFile{false, address(kOther), 1}) : std::nullopt;
    const JsonValue doc = document();
    EXPECT_EQ(core::to_json(*doc.find("phase")), c.phase);
    EXPECT_EQ(core::to_json(*doc.find("address")), c.address);
    EXPECT_EQ(core::to_json(*doc.find("address_short")), c.address_short);
    EXPECT_EQ(core::to_json(*doc.find("kind")), c.kind);
    EXPECT_EQ(core::to_json(*doc.find("backed_up")), c.backed_up);
    EXPECT_EQ(core::to_json(*doc.find("watch_only")), c.watch_only);
  }
}

TEST_F(StateDocumentTest, TheBalanceIsCutToSixDigitsAndKeptWholeInWei) {
  struct Case {
    std::optional<std::string_view> wei;
    std::string known, cvn, wei_json;
  };
  // Worked cuts: 1234567891234567891 wei gives "1.234567", 1500000000000000000 gives "1.5" with
  // its trailing zeros dropped, and a 40-digit value keeps its whole integer part in CVN and every
  // digit in wei.
  const Case cases[] = {
      {std::nullopt, "false", R"("")", "null"},
      {"0", "true", R"("0")", R"("0")"},
      {"1234567891234567891", "true", R"("1.234567")", R"("1234567891234567891")"},
      {"999999999999999999", "true", R"("0.999999")", R"("999999999999999999")"},  // cut, not rounded
      {"1500000000000000000", "true", R"("1.5")", R"("1500000000000000000")"},
      {"1000000000000000000000000000000000000001", "true", R"("1000000000000000000000")",
       R"("1000000000000000000000000000000000000001")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wei.value_or("none"));
    // Each case replaces the balance, so an unknown balance is tested after known ones too.
    state().watch_view.balance = c.wei ? std::optional(*core::parse_decimal(*c.wei)) : std::nullopt;
    const JsonValue doc = document();
    EXPECT_EQ(core::to_json(*doc.find("balance_known")), c.known);
    EXPECT_EQ(core::to_json(*doc.find("balance_cvn")), c.cvn);
    EXPECT_EQ(core::to_json(*doc.find("balance_wei")), c.wei_json);
  }
}

// A node that cannot be reached: the failure and zero figures in "node", no genesis, but the network
// identified earlier and the reorganisations stored earlier stay.
TEST_F(StateDocumentTest, ALostNodeShowsItsErrorAndZerosButKeepsTheNetworkAndTheStoredEvents) {
  // The row at index 3, which the check on network.name below shows is "anvil (local)".
  state().network = core::builtin_networks()[3];
  state().watch_view.node_ok = false;
  state().watch_view.last_error = "node: eth_chainId: connection refused";
  // One depth-2 event an hour old falls inside both windows, so both figures read 2 even though
  // the node is lost.
  state().watch_view.reorg_events = {{kNow - 3600, 2}};
  EXPECT_EQ(member("node"),
            R"({"block":0,"chain_id":0,"deepest_reorg_24h":2,"deepest_reorg_7d":2,)"
            R"("endpoint":"http://127.0.0.1:8545","error":"node: eth_chainId: connection refused","head_unix":0,)"
            R"("reorg_partial_24h":false,"reorg_partial_7d":false,"source":"named","status":"lost",)"
            R"("trust":"the node you named sees your addresses; it cannot spend"})");
  EXPECT_EQ(member("network.name"), "\"anvil (local)\"");
  EXPECT_EQ(member("network.genesis"), R"("")");
  EXPECT_EQ(member("balance_known"), "false");

  // A fresh view, so the reached node's figures are not mixed with the lost node's error or
  // events.
  state().watch_view = engine::WatchView{};
  state().watch_view.node_ok = true;
  state().watch_view.chain_id = 31337;
  state().watch_view.head = 12;
  state().watch_view.head_unix = kNow - 2;
  state().watch_view.genesis = "0x" + std::string(64, 'e');
  EXPECT_EQ(member("node.status"), R"("ok")");
  EXPECT_EQ(member("node.error"), R"("")");
  EXPECT_EQ(member("node.block"), "12");
  EXPECT_EQ(member("node.head_unix"), std::to_string(kNow - 2));
  EXPECT_EQ(member("node.chain_id"), "31337");
  EXPECT_EQ(member("network.genesis"), "\"0x" + std::string(64, 'e') + "\"");
}

TEST_F(StateDocumentTest, ReorganisationFiguresCountTheEventsInsideEachWindow) {
  struct Case {
    std::string_view why;
    std::vector<engine::ReorgEvent> events;
    std::uint64_t now;
    std::string day, week;
    std::uint64_t gap = 0;  // when the watcher last missed blocks
    std::string day_partial = "false", week_partial = "false";
  };
  // Worked windows at kNow: 86000 s old is inside the day, 5 or 6 days old only inside the week,
  // exactly 86400 or 604800 s old still counts, and 604801 s is out; a gap two days old marks only
  // the week as partial, one an hour old marks both.
  const Case cases[] = {
      {"none", {}, kNow, "0", "0"},
      {"depth 3 five days ago", {{kNow - 5 * 86'400, 3}}, kNow, "0", "3"},
      {"the deepest of each window", {{kNow - 6 * 86'400, 9}, {kNow - 100, 1}, {kNow - 86'000, 4}}, kNow, "4", "9"},
      {"an event exactly at either threshold counts", {{kNow - 86'400, 5}, {kNow - 604'800, 7}}, kNow, "5", "7"},
      {"older than a week", {{kNow - 604'801, 7}}, kNow, "0", "0"},
      {"a clock earlier than the windows counts everything", {{10, 2}}, 1000, "2", "2"},
      {"a gap two days ago: the week's figure may be short", {{kNow - 100, 1}}, kNow, "1", "1", kNow - 2 * 86'400,
       "false", "true"},
      {"a gap an hour ago: both may be short", {}, kNow, "0", "0", kNow - 3600, "true", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case sets the clock, the events and the last gap, so no case inherits another's.
    clock_.unix = c.now;
    state().watch_view.reorg_events = c.events;
    state().watch_view.last_gap_unix = c.gap;
    EXPECT_EQ(member("node.deepest_reorg_24h"), c.day);
    EXPECT_EQ(member("node.deepest_reorg_7d"), c.week);
    EXPECT_EQ(member("node.reorg_partial_24h"), c.day_partial);
    EXPECT_EQ(member("node.reorg_partial_7d"), c.week_partial);
  }
}

TEST_F(StateDocumentTest, NetworkRowsShowWhetherTheirGenesisIsPinnedAndTheirRegistry) {
  // The builtin row at index 1, which carries a registry, as the assert checks.
  const core::Network devnet4 = core::builtin_networks()[1];
  ASSERT_TRUE(devnet4.registry.has_value());
  const std::string registry = core::checksum_text(devnet4.registry->address);
  const std::string node_genesis = "0x" + std::string(64, 'd');

  // An unknown chain id gives a made-up "chain 5" row carrying the node's genesis, which the
  // document must not call pinned.
  state().network = core::identify_network(5, node_genesis);
  ASSERT_EQ(state().network.name, "chain 5");
  ASSERT_EQ(state().network.genesis, node_genesis) << "the row carries the node's genesis";
  state().watch_view.genesis = node_genesis;
  EXPECT_EQ(member("network"),
            R"({"authority":null,"chain_id":5,"genesis":")" + node_genesis +
                R"(","genesis_pinned":false,"name":"chain 5","pinned":false,"proposed":true,"registry":null,)"
                R"("symbol":"CVN"})");

  state().network = devnet4;
  state().watch_view.genesis = "";
  EXPECT_EQ(member("network"),
            R"({"authority":{"registry":")" + registry +
                R"(","registry_version":2,"sortition":true},"chain_id":7310,"genesis":"","genesis_pinned":true,)"
                R"("name":"Corvan devnet4","pinned":true,"proposed":)" +
                (devnet4.proposed ? "true" : "false") + R"(,"registry":")" + registry + R"(","symbol":"CVN"})");
}

TEST_F(StateDocumentTest, HistoryShowsTheNewestFiftyNewestFirst) {
  // Sixty payments with hashes "0x0" to "0x59" and sent_unix 1000 + i, so ten must be dropped.
  for (std::uint64_t i = 0; i < 60; ++i) {
    state().history.push_back(engine::Sent{"0x" + std::to_string(i), address(kAddress),
                                           *core::parse_decimal("1234567890123456789"), 1000 + i,
                                           {"Send " + std::to_string(i)}});
  }
  const JsonValue doc = document();
  const std::vector<JsonValue>& history = *doc.find("history")->as_array();
  ASSERT_EQ(history.size(), 50u);
  for (std::size_t i = 0; i < history.size(); ++i) {
    // Newest first: entry i is payment 59 - i.
    EXPECT_EQ(*history[i].find("hash")->as_string(), "0x" + std::to_string(59 - i));
  }
  // 1234567890123456789 wei is cut to "1.234567" in value_cvn.
  EXPECT_EQ(core::to_json(history.front()),
            R"({"hash":"0x59","sent_unix":1059,"sentences":["Send 59"],"to":")" + std::string(kAddress) +
                R"(","value_cvn":"1.234567"})");
}

TEST_F(StateDocumentTest, TheBridgeShowsItsPortTheWaitingRequestsAndTheSites) {
  state().bridge_port = 18545;
  state().settings.bridge_on = false;
  state().sites = {engine::Site{"https://dapp.example", 5, 6}};
  const platform::SystemClock wall;
  engine::Answer answer = engine::Answer::None;
  // The website's side blocks in ask_and_wait until the request is decided, so it runs on its own
  // thread.
  std::thread website([&] {
    answer = engine::ask_and_wait(*state().pending, "https://dapp.example", core::SwitchChainAsk{5}, wall,
                                  engine::ClientWatch());
  });
  // Waits until the request is in the queue before the document is built.
  ASSERT_TRUE(corvan_testing::eventually([&] { return !engine::list_pending(*state().pending).empty(); }));

  const JsonValue doc = document();
  const std::vector<engine::PendingRequest> pending = engine::list_pending(*state().pending);
  EXPECT_EQ(core::to_json(*doc.find("bridge")),
            R"({"on":false,"pending":)" + core::to_json(engine::serialize_pending(pending)) +
                R"(,"port":18545,"sites":[{"connected_unix":5,"last_seen_unix":6,"origin":"https://dapp.example"}]})");
  // The pending entry's "yes" member reads "Switch" for a chain-switch request.
  EXPECT_EQ(core::to_json(*doc.find("bridge")->find("pending")->as_array()->at(0).find("yes")), R"("Switch")");

  // Deciding request 1 with yes releases the website thread, which then answers Yes and can be
  // joined.
  ASSERT_TRUE(engine::decide_pending(*state().pending, 1, true));
  website.join();
  EXPECT_EQ(answer, engine::Answer::Yes);
}

TEST_F(StateDocumentTest, PoisonedQueueAndSignerLocksGiveAnEmptyListAndANullPid) {
  // A poisoned queue lock: pending must come out as an empty list, not a failure.
  engine_test::poison(state().pending->entries);
  signer_.throw_on_write = true;
  try {
    (void)engine::signer_call(state().signer_client, "status", JsonValue::object());
    ADD_FAILURE() << "the scripted failure did not happen";
  } catch (const std::runtime_error&) {
  }
  const JsonValue doc = document();
  EXPECT_EQ(core::to_json(*doc.find("bridge")->find("pending")), "[]");
  EXPECT_EQ(core::to_json(*doc.find("signer_pid")), "null");
}

TEST(StateDocumentSignerTest, TheSignerPidIsTheChildsProcessId) {
  platform::PosixFileSystem files;
  // A real signer child, so its process id can be checked against /proc.
  auto client = engine::SignerClient::start(corvan_testing::signer_program(), {"CORVAN_SIGNER_LIGHT_KDF=1"});
  ASSERT_TRUE(client.has_value()) << core::error_text(client.error());
  engine::EngineState state =
      engine_test::empty_state(files, "/nonexistent", engine::Settings{}, std::move(*client));
  const JsonValue doc = engine::state_document(state, platform::SystemClock());
  const std::optional<std::uint64_t> pid = doc.find("signer_pid")->as_u64();
  ASSERT_TRUE(pid.has_value()) << core::to_json(doc);
  // The process with that id runs the signer program and is this process's child.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe");
  EXPECT_EQ(exe, std::filesystem::canonical(corvan_testing::signer_program()));
  std::string stat = corvan_testing::read_file("/proc/" + std::to_string(*pid) + "/stat");
  // The process name in stat is wrapped in parentheses and may itself hold spaces or parentheses,
  // so the fields are read after the last ')'.
  const std::size_t after_name = stat.rfind(')');
  ASSERT_NE(after_name, std::string::npos);
  // Skips the ") " after the name, leaving the state field first.
  std::istringstream fields(stat.substr(after_name + 2));
  std::string process_state;
  long parent = 0;
  // The state then the parent's id, which must be this test process.
  fields >> process_state >> parent;
  EXPECT_EQ(parent, static_cast<long>(getpid()));
}

}  // namespace
