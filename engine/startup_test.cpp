/*
 * Tests start-up in process against a real file system under a temporary folder, with a fake clock
 * and environment, and a recorder program used as the signer. The recorder writes its argument
 * count, environment, process id and, when asked, its input into files of the test folder.
 * StartupTest::prepare builds the Surroundings for each call, and each test reads back the
 * returned state, the recorder's files or settings.json. Fatal stops are checked by matching the
 * whole line against a regular expression and then confirming that a started signer's process is
 * gone. The host-watch tests run as death tests, because watch_parent ends the process.
 */
#include "engine/startup.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chain.h"
#include "core/json.h"
#include "core/settlement.h"
#include "platform/file_system.h"
#include "platform/line_stream.h"
#include "platform/tcp.h"
#include "testing/fake_node.h"
#include "testing/files.h"
#include "testing/platform_fakes.h"
#include "testing/probes.h"
#include "testing/signer_recorder.h"
#include "testing/temp_folder.h"

namespace {

using corvan_testing::FakeEnvironment;
using Env = std::map<std::string, std::string>;
using namespace std::string_literals;

// A loopback URL where nothing listens: the node of tests that never reach one.
std::string closed_node_url() {
  // The listener is dropped when the function returns, so the port was free a moment ago and now
  // has nothing listening; 9 is used only when binding fails.
  auto listener = platform::TcpListener::listen_loopback(0);
  EXPECT_TRUE(listener.has_value());
  return "http://127.0.0.1:" + std::to_string(listener ? listener->port() : 9) + "/";
}

// Standard output as the engine writes it.
class RecordingOutput final : public platform::LineWriter {
 public:
  // Keeps each line as written and never fails, so tests can check that start-up writes nothing to
  // standard output before the ENGINE line.
  [[nodiscard]] core::Result<void> write_line(std::string_view line) override {
    writes.emplace_back(line);
    return {};
  }
  std::vector<std::string> writes;
};

class StartupTest : public ::testing::Test {
 protected:
  // Writing to a signer that has exited must come back as the "Broken pipe (os error 32)" error
  // the fatal-stop cases accept, rather than ending the test process.
  void SetUp() override { platform::ignore_broken_pipe(); }

  // The FakeEnvironment lives only for this call; host_input -1 is read only with
  // --exit-with-parent, which no test here passes.
  std::expected<engine::Prepared, engine::FatalStop> prepare(std::vector<std::string> args, Env environment = {}) {
    const FakeEnvironment chosen(std::move(environment));
    const engine::Surroundings surroundings{
        .args = std::move(args),
        .environment = chosen,
        .files = files_,
        .clock = clock_,
        .own_executable = std::nullopt,
        .host_input = -1,
        .output = output_,
        .timings = {},
    };
    return engine::prepare_engine(surroundings);
  }

  // Writes a recorder script into the test folder, which the script then fills; with copy_input it
  // also copies what it receives into the "input" file.
  std::string recorder(bool copy_input = false) {
    const std::string program = dir_.file("recorder");
    EXPECT_TRUE(corvan_testing::write_signer_recorder(program, dir_.path().string(), {.copy_input = copy_input}));
    return program;
  }
  std::string recorded(std::string_view name) const { return corvan_testing::read_file(dir_.file(name)); }
  // atoi gives 0 when the pid file is missing or empty, which the fatal-stop test's ASSERT_GT
  // catches.
  int recorded_pid() const { return std::atoi(recorded("pid").c_str()); }

  corvan_testing::TempFolder dir_;
  platform::PosixFileSystem files_;
  corvan_testing::FakeClock clock_;
  RecordingOutput output_;
};

TEST_F(StartupTest, BuildsTheStateFromTheOptionsTheDefaultsAndTheSignersStatus) {
  // Fixed so that last_activity can be compared with the monotonic time read while the state is
  // built.
  clock_.monotonic = 123456;
  const std::string data_dir = dir_.file("data/nested");
  auto prepared = prepare({"engine", "--data-dir", data_dir, "--rpc", "http://127.0.0.1:9/", "--bridge-port", "0",
                           "--ui", "/ui", "--signer", recorder()},
                          {{"PATH", "/usr/bin:/bin"}, {"CORVAN_SIGNER_LIGHT_KDF", "0"}, {"HOME", "/nowhere"}});
  ASSERT_TRUE(prepared.has_value()) << prepared.error().line;
  const engine::EngineState& state = prepared->state;

  EXPECT_TRUE(std::filesystem::is_directory(data_dir));
  // The data directory must be created with owner-only permissions, as the mask against perms::all
  // checks.
  EXPECT_EQ(std::filesystem::status(data_dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(state.data_dir, data_dir);
  EXPECT_EQ(state.settings.rpc, "http://127.0.0.1:9/");
  EXPECT_EQ(state.settings.idle_lock_min, 5u);
  EXPECT_EQ(state.network, core::devnet_network());
  EXPECT_TRUE(state.history.empty());
  EXPECT_FALSE(state.watch_view.node_ok);
  EXPECT_TRUE(state.watch_view.recent_blocks.empty());
  EXPECT_EQ(state.policy, core::default_policy());
  EXPECT_TRUE(state.sites.empty());
  EXPECT_EQ(state.ui_dir, "/ui");
  EXPECT_EQ(state.last_activity, 123456);
  EXPECT_FALSE(state.watch.has_value());
  EXPECT_EQ(core::to_json(state.signer_status),
            "{\"address\":null,\"backed_up\":false,\"fresh_phrase_pending\":false,\"has_vault\":false,"
            "\"kind\":null,\"unlocked\":false}");
  EXPECT_TRUE(state.quotes.empty());
  ASSERT_NE(state.pending, nullptr);
  EXPECT_EQ(state.bridge_port, 0);
  EXPECT_TRUE(output_.writes.empty()) << "standard output carries the ENGINE line alone, later";

  // The signer is started with no arguments. Of the four variables only PATH passes, and the light
  // flag is set to 1 although the engine's own value was "0".
  EXPECT_EQ(recorded("argc"), "0\n");
  EXPECT_EQ(recorded("environ"), "PATH=/usr/bin:/bin\0CORVAN_SIGNER_LIGHT_KDF=1\0"s);
}

TEST_F(StartupTest, TheSignerGetsExactlyPathAndTheLightFlagAsItsEnvironment) {
  struct Case {
    Env environment;
    std::string environ;
  };
  // The cases expect HOME and the data variable to be dropped, an empty light value still to give
  // the flag, and values that are not UTF-8 to be left out, the light flag included.
  const Case cases[] = {
      {{{"PATH", "/bin"}, {"HOME", "/h"}, {"CORVAN_WALLET_DATA", dir_.file("w")}}, "PATH=/bin\0"s},
      {{{"CORVAN_SIGNER_LIGHT_KDF", ""}}, "CORVAN_SIGNER_LIGHT_KDF=1\0"s},
      {{{"PATH", "/bin\xff"}, {"CORVAN_SIGNER_LIGHT_KDF", "\xff"}}, ""},
  };
  const std::string program = recorder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environ);
    auto prepared =
        prepare({"engine", "--data-dir", dir_.file("data"), "--signer", program, "--rpc", closed_node_url()},
                c.environment);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().line;
    EXPECT_EQ(recorded("environ"), c.environ);
  }
}

TEST_F(StartupTest, TheSignersFirstTwoLinesOpenTheVaultAndAskForItsStatus) {
  struct Case {
    std::string data_dir, vault;
  };
  // An empty data directory makes the vault path the bare "vault.json", relative to the current
  // folder.
  const Case cases[] = {{dir_.file("data"), dir_.file("data/vault.json")}, {"", "vault.json"}};
  const std::string program = recorder(true);
  // The empty data directory is the current folder: keep what the engine writes there in the test's folder.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::create_directory(dir_.file("current"));
  std::filesystem::current_path(dir_.file("current"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vault);
    std::filesystem::remove(dir_.file("input"));
    {
      auto prepared = prepare({"engine", "--data-dir", c.data_dir, "--signer", program, "--rpc", closed_node_url()},
                              {{"CORVAN_SIGNER_LIGHT_KDF", "1"}});
      ASSERT_TRUE(prepared.has_value()) << prepared.error().line;
    }
    // Ids count from 1 in the order start-up sends its requests: open with the vault path, then
    // status.
    const std::string expected = "{\"id\":1,\"op\":\"open\",\"path\":" + core::json_quote(c.vault) +
                                 "}\n{\"id\":2,\"op\":\"status\"}\n";
    // The copy is written on the way to the signer, so it may trail the answers a little.
    EXPECT_TRUE(corvan_testing::eventually([&] { return recorded("input") == expected; })) << recorded("input");
  }
  std::filesystem::current_path(before);
}

TEST_F(StartupTest, AFatalStopNamesItsStepAndLeavesNoSignerRunning) {
  ASSERT_TRUE(corvan_testing::write_file(dir_.file("a-file"), ""));
  const std::string exits_at_once = dir_.file("exits-at-once");
  // Records its pid and exits without reading, so the open request meets a signer that has
  // stopped.
  ASSERT_TRUE(corvan_testing::write_file(exits_at_once, "#!/bin/sh\necho $$ > '" + dir_.file("pid") + "'\n", 0755));
  const std::string answers_once = dir_.file("answers-once");
  // Answers the open request with ok and then exits, so the failure moves to the status request.
  ASSERT_TRUE(corvan_testing::write_file(
      answers_once, "#!/bin/sh\necho $$ > '" + dir_.file("pid") + "'\nread line\necho '{\"ok\":true}'\n", 0755));
  const std::string bad_vault_dir = dir_.file("bad-vault");
  std::filesystem::create_directory(bad_vault_dir);
  // A vault file that is not JSON, so the running signer refuses the open request.
  ASSERT_TRUE(corvan_testing::write_file(bad_vault_dir + "/vault.json", "not json"));

  struct Case {
    std::vector<std::string> args;
    std::string line;  // a regular expression for the whole line
    bool signer_started;
  };
  // Either error text counts as a stopped signer.
  const std::string stopped = "(refused: the signer stopped|Broken pipe \\(os error 32\\))";
  const Case cases[] = {
      {{"engine", "--data-dir", dir_.file("a-file/data")}, "data dir: Not a directory \\(os error 20\\)", false},
      {{"engine", "--data-dir", dir_.file("data"), "--signer", dir_.file("missing")},
       "the signer process: starting the signer " + dir_.file("missing") +
           ": No such file or directory \\(os error 2\\)",
       false},
      {{"engine", "--data-dir", dir_.file("data"), "--signer", exits_at_once}, "open the vault path: " + stopped, true},
      {{"engine", "--data-dir", bad_vault_dir, "--signer", recorder()}, "open the vault path: refused: .+", true},
      {{"engine", "--data-dir", dir_.file("data"), "--signer", answers_once}, "signer status: " + stopped, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::filesystem::remove(dir_.file("pid"));
    auto prepared = prepare(c.args, {{"CORVAN_SIGNER_LIGHT_KDF", "1"}});
    ASSERT_FALSE(prepared.has_value());
    EXPECT_TRUE(std::regex_match(prepared.error().line, std::regex(c.line))) << prepared.error().line;
    if (c.signer_started) {
      // A signer that was started must have been ended and waited for by the time the stop comes
      // back, so its pid no longer names a live process.
      ASSERT_GT(recorded_pid(), 0);
      EXPECT_FALSE(corvan_testing::process_alive(recorded_pid())) << "the signer was ended and waited for";
    }
  }
}

// Start-up, and with it the ENGINE line, waits for the first watch step however slow the node is.
TEST_F(StartupTest, WaitsForTheFirstLookAtASlowNode) {
  corvan_testing::FakeNode node;
  // Four answers, each held back a second before its head, in the order the first watch step asks;
  // "0x3" becomes head 3 and timestamp "0x64" becomes head_unix 100.
  const char* const answers[] = {"\"0x7a69\"", "\"0x3\"", "null", R"({"hash":"0xb3","timestamp":"0x64"})"};
  for (const char* answer : answers) {
    corvan_testing::Reply reply = corvan_testing::result_reply(answer);
    reply.head_delay = std::chrono::milliseconds(1000);
    node.script(reply);
  }
  auto prepared = prepare({"engine", "--data-dir", dir_.file("data"), "--signer", recorder(), "--rpc", node.url()},
                          {{"CORVAN_SIGNER_LIGHT_KDF", "1"}});
  ASSERT_TRUE(prepared.has_value()) << prepared.error().line;
  // All four requests were made before prepare_engine returned, so start-up waited out every
  // delay.
  EXPECT_EQ(node.requests().size(), 4u);
  const engine::WatchView& view = prepared->state.watch_view;
  EXPECT_TRUE(view.node_ok) << view.last_error;
  EXPECT_EQ(view.head, 3u);
  EXPECT_EQ(view.head_unix, 100u);
  EXPECT_EQ(prepared->state.network.name, "anvil (local)");
}

// A node that is down does not stop the engine: its error waits in the view, and a later pass that
// reaches a node restores the view.
TEST_F(StartupTest, ANodeThatIsDownLeavesItsErrorInTheView) {
  auto prepared = prepare({"engine", "--data-dir", dir_.file("data"), "--signer", recorder(), "--rpc",
                           closed_node_url()},
                          {{"CORVAN_SIGNER_LIGHT_KDF", "1"}});
  ASSERT_TRUE(prepared.has_value()) << prepared.error().line;
  engine::EngineState& state = prepared->state;
  EXPECT_FALSE(state.watch_view.node_ok);
  // The error is kept in the view under the first request's name, and the network stays the devnet
  // default.
  EXPECT_TRUE(state.watch_view.last_error.starts_with("node: eth_chainId: ")) << state.watch_view.last_error;
  EXPECT_EQ(state.network, core::devnet_network());

  corvan_testing::FakeNode node;
  node.script(corvan_testing::result_reply("\"0x7a69\""));
  node.script(corvan_testing::result_reply("\"0x0\""));
  state.settings.rpc = node.url();
  // A second step against a node that answers clears the error, and chain id "0x7a69" reads as
  // 31337.
  engine::watch_step(state, {clock_});
  EXPECT_TRUE(state.watch_view.node_ok);
  EXPECT_EQ(state.watch_view.last_error, "");
  EXPECT_EQ(state.watch_view.chain_id, 31337u);
}

TEST_F(StartupTest, SavesTheSettingsItStartedWith) {
  const std::string rpc = closed_node_url();
  // The form settings.json is written in: two-space indents, with the five members in this order.
  const std::string saved_defaults = "{\n  \"rpc\": \"" + rpc +
                                     "\",\n  \"idle_lock_min\": 5,\n  \"theme\": \"system\",\n"
                                     "  \"bridge_on\": true,\n  \"tokens\": []\n}";
  struct Case {
    std::string why;
    std::optional<std::string> file;  // settings.json before the start
    bool with_rpc_option;
    std::string saved;
  };
  // The array case shows members read by position and the missing ones filled from the defaults;
  // an rpc that is a number makes the file unreadable, so the defaults are saved with the --rpc
  // value.
  const Case cases[] = {
      {"no file, no --rpc: the third built-in network's node", std::nullopt, false,
       "{\n  \"rpc\": \"" + core::builtin_networks()[2].rpc[0] +
           "\",\n  \"idle_lock_min\": 5,\n  \"theme\": \"system\",\n  \"bridge_on\": true,\n  \"tokens\": []\n}"},
      {"no file, --rpc", std::nullopt, true, saved_defaults},
      {"three members: the two left out are added",
       "[\"" + rpc + "\", 7, \"dark\"]", false,
       "{\n  \"rpc\": \"" + rpc +
           "\",\n  \"idle_lock_min\": 7,\n  \"theme\": \"dark\",\n  \"bridge_on\": true,\n  \"tokens\": []\n}"},
      {"an unreadable file gives the defaults", "{\"rpc\": 1}", true, saved_defaults},
  };
  const std::string program = recorder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const corvan_testing::TempFolder data;
    if (c.file) {
      ASSERT_TRUE(corvan_testing::write_file(data.file("settings.json"), *c.file).has_value());
    }
    std::vector<std::string> args = {"engine", "--data-dir", data.path().string(), "--signer", program};
    if (c.with_rpc_option) args.insert(args.end(), {"--rpc", rpc});
    auto prepared = prepare(args, {{"CORVAN_SIGNER_LIGHT_KDF", "1"}});
    ASSERT_TRUE(prepared.has_value()) << prepared.error().line;
    EXPECT_EQ(corvan_testing::read_file(data.file("settings.json")), c.saved);
  }
}

TEST(EngineLineTest, IsTheCompactObjectOfPidAndWindowUrl) {
  // Pid, then URL, with no spaces in the JSON.
  EXPECT_EQ(engine::engine_line(4242, 5151, "00112233445566778899aabbccddeeff"),
            "ENGINE {\"pid\":4242,\"url\":\"http://127.0.0.1:5151/t/00112233445566778899aabbccddeeff/\"}\n");
  const std::string token = engine::new_window_token();
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
  // Two calls giving different tokens shows the bytes are not a fixed value.
  EXPECT_NE(engine::new_window_token(), token);
}

// Writes `bytes` to a pipe whose other end the host watch reads; the writer stays open unless
// `host_closes`.
[[noreturn]] void watch_a_host_that_writes(std::string_view bytes, bool host_closes) {
  int fds[2] = {-1, -1};
  // Exit codes 99 and 98 differ from the 0 the death tests expect, so a failing pipe shows up as a
  // failed test.
  if (::pipe(fds) != 0) ::_exit(99);
  if (::write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ::_exit(98);
  if (host_closes) ::close(fds[1]);
  // While this process keeps the writer open, the input never ends, so only a bad line can end the
  // watch.
  engine::watch_parent(fds[0]);
}

TEST(HostWatchTest, EndsTheProcessWhenTheHostsInputEndsOrIsNotText) {
  // The threadsafe style re-runs the test binary for each death test, rather than forking the
  // current process with its threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* gone = "^engine: the host is gone; exiting\n$";
  EXPECT_EXIT(watch_a_host_that_writes("", true), ::testing::ExitedWithCode(0), gone);
  // A last line without its newline is still read, and the end of input after it ends the watch.
  EXPECT_EXIT(watch_a_host_that_writes("a line\nand a last one without its end", true),
              ::testing::ExitedWithCode(0), gone);
  // The writer stays open here, so it is the "\xff\xfe" line, not the end of input, that ends the
  // watch.
  EXPECT_EXIT(watch_a_host_that_writes("text\n\xff\xfe\n", false), ::testing::ExitedWithCode(0), gone);
}

}  // namespace
