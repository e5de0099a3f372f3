// The built engine run as the host runs it: its one line on standard output, what its signer gets, how it
// stops, what its fatal stops leave behind, and the browser it opens.
#include <signal.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "engine/data_records.h"
#include "platform/tcp.h"
#include "testing/engine_host.h"
#include "testing/fake_node.h"
#include "testing/files.h"
#include "testing/probes.h"
#include "testing/signer_recorder.h"
#include "testing/temp_folder.h"

namespace {

using corvan_testing::EngineHost;
using corvan_testing::EngineHostOptions;
using platform::ChildExit;
using namespace std::string_literals;

constexpr auto kWide = std::chrono::minutes(1);  // a bound for a broken case, never the expected wait
// The exact standard-error line the engine writes when its input ends or stops being text; several
// tests compare the whole error stream with it, so any other text there fails them.
const std::string kHostGone = "engine: the host is gone; exiting\n";

// Each test gets a fresh temporary folder and fake node; the recorder writes what it sees (pid,
// argc, environ, input) into that folder, where recorded() reads it back by name.
class EngineProcessTest : public ::testing::Test {
 protected:
  // The host's usual start: the fake node on 127.0.0.1 (nothing calls it yet, but no engine runs without
  // a node on this machine) and a recorder in front of the real signer.
  EngineHostOptions options(corvan_testing::RecorderOptions recorder = {}) {
    EngineHostOptions chosen;
    chosen.rpc = node_.url();
    chosen.data_dir = folder_.file("data");
    chosen.signer = folder_.file("recorder");
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only compile in functions returning
    // void.
    EXPECT_TRUE(corvan_testing::write_signer_recorder(chosen.signer, folder_.path().string(), recorder));
    return chosen;
  }
  // The tests treat an empty text as "not yet recorded".
  std::string recorded(std::string_view name) const { return corvan_testing::read_file(folder_.file(name)); }
  // The recorded signer's id; -1 when none was recorded (the engine may have ended before it ran).
  int recorded_pid() const {
    std::string text;
    // The lambda reassigns text on each poll, so after a successful wait it holds the last read.
    if (!corvan_testing::eventually([&] { return !(text = recorded("pid")).empty(); }, kWide)) return -1;
    return std::stoi(text);
  }
  // Fails when no signer pid was recorded; otherwise waits up to kWide, since the signer's end can
  // trail the engine's.
  void expect_no_signer_left() const {
    const int pid = recorded_pid();
    // A failed ASSERT returns from this helper only; the calling test keeps running.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(corvan_testing::eventually([&] { return !corvan_testing::process_alive(pid); }, kWide))
        << "signer " << pid << " outlived the engine";
  }

  corvan_testing::TempFolder folder_;
  corvan_testing::FakeNode node_;
};

TEST_F(EngineProcessTest, AnnouncesItsListeningWindowOnOneLineOfItsOwn) {
  auto host = EngineHost::start(options());
  ASSERT_TRUE(host.has_value()) << host.error().text();
  const corvan_testing::EngineLine& line = (*host)->line();
  // The host took the line only in its exact form; what is left to show is whose and where.
  EXPECT_EQ(line.text, "ENGINE {\"pid\":" + std::to_string((*host)->pid()) + ",\"url\":\"http://127.0.0.1:" +
                           std::to_string(line.port) + "/t/" + line.token + "/\"}\n");
  // Twice in a row: the listener still accepts after serving one connection.
  EXPECT_TRUE(corvan_testing::accepts_connection(line.port));
  EXPECT_TRUE(corvan_testing::accepts_connection(line.port));

  // A second engine sharing the folder, data dir and recorder file with the first while the first
  // still runs.
  auto other = EngineHost::start(options());
  ASSERT_TRUE(other.has_value()) << other.error().text();
  EXPECT_NE((*other)->line().token, line.token) << "a token of its own for every engine";
  EXPECT_NE((*other)->line().port, line.port);
  for (auto* engine : {host->get(), other->get()}) {
    const auto exit = engine->stop();
    ASSERT_TRUE(exit.has_value()) << exit.error();
    // Exit code 0 and no signal.
    EXPECT_EQ(*exit, (ChildExit{0, std::nullopt}));
  }
}

TEST_F(EngineProcessTest, TheSignerGetsNoArgumentsOnlyPathAndTheLightFlagThenOpenAndStatus) {
  // environment is what the host hands the engine, light_kdf its light flag, environ the
  // recorder's expected environment as NUL-ended entries.
  struct Case {
    std::vector<std::string> environment;
    std::optional<std::string> light_kdf;
    std::string environ;
  };
  // The "s" suffix keeps the embedded NULs in the string. Traced: HOME and the other names are
  // dropped; light_kdf "0" or "" still yields CORVAN_SIGNER_LIGHT_KDF=1 and only an absent one
  // omits it; a PATH holding the byte 0xff is not passed on; with no PATH and no flag the
  // environment is empty.
  const Case cases[] = {
      {{"PATH=/usr/bin:/bin", "HOME=/h", "CORVAN_WALLET_DATA=/w"}, "0",
       "PATH=/usr/bin:/bin\0CORVAN_SIGNER_LIGHT_KDF=1\0"s},
      {{"PATH=/usr/bin:/bin", "LANG=C"}, std::nullopt, "PATH=/usr/bin:/bin\0"s},
      {{"PATH=/bin\xff"}, "", "CORVAN_SIGNER_LIGHT_KDF=1\0"s},
      {{"HOME=/h"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environ);
    // Without this, the previous case's copy could satisfy the wait below.
    std::filesystem::remove(folder_.file("input"));
    // copy_input has the recorder copy what the engine sends it into "input".
    EngineHostOptions chosen = options({.copy_input = true});
    chosen.environment = c.environment;
    chosen.light_kdf = c.light_kdf;
    auto host = EngineHost::start(chosen);
    ASSERT_TRUE(host.has_value()) << host.error().text();
    // The recorder counted no arguments.
    EXPECT_EQ(recorded("argc"), "0\n");
    EXPECT_EQ(recorded("environ"), c.environ);
    // The two requests in order, ids 1 then 2: open, naming vault.json in the data dir, then
    // status.
    const std::string expected = "{\"id\":1,\"op\":\"open\",\"path\":" +
                                 core::json_quote(folder_.file("data/vault.json")) + "}\n{\"id\":2,\"op\":\"status\"}\n";
    // The copy is made on the way to the signer, so it may trail the answers a little.
    EXPECT_TRUE(corvan_testing::eventually([&] { return recorded("input") == expected; }, kWide))
        << recorded("input");
    const auto exit = (*host)->stop();
    ASSERT_TRUE(exit.has_value()) << exit.error();
  }
}

// The engine starts itself again with its symbols bound at load, unless LD_BIND_NOW already holds a
// value: an empty one binds nothing, so it is set as if absent. Its environment shows which start runs.
TEST_F(EngineProcessTest, StartsAgainWithItsSymbolsBoundUnlessTheLoaderAlreadyBindsThem) {
  struct Case {
    std::vector<std::string> environment;
    std::string seen;  // the engine's own LD_BIND_NOW entry
  };
  const Case cases[] = {
      {{"PATH=/usr/bin:/bin"}, "LD_BIND_NOW=1"},
      {{"PATH=/usr/bin:/bin", "LD_BIND_NOW="}, "LD_BIND_NOW=1"},
      {{"PATH=/usr/bin:/bin", "LD_BIND_NOW=yes"}, "LD_BIND_NOW=yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seen);
    EngineHostOptions chosen = options();
    chosen.environment = c.environment;
    auto host = EngineHost::start(chosen);
    ASSERT_TRUE(host.has_value()) << host.error().text();
    std::vector<std::string> entries;
    // Entries in /proc/<pid>/environ are NUL-separated; every one beginning with LD_BIND_NOW is
    // collected, so a missing or doubled entry fails the single-entry comparison. Traced:
    // "LD_BIND_NOW=" comes out as "LD_BIND_NOW=1", while "yes" is kept.
    std::istringstream environ(corvan_testing::read_file("/proc/" + std::to_string((*host)->pid()) + "/environ"));
    for (std::string entry; std::getline(environ, entry, '\0');) {
      if (entry.starts_with("LD_BIND_NOW")) entries.push_back(entry);
    }
    EXPECT_EQ(entries, std::vector<std::string>{c.seen});
    const auto exit = (*host)->stop();
    ASSERT_TRUE(exit.has_value()) << exit.error();
  }
}

// The node's state never keeps the engine from serving: a node that is down, or one that takes a second
// or more for each answer (the ENGINE line then waits for the first look at it), and the tick's passes
// against it afterwards.
TEST_F(EngineProcessTest, ServesWhetherTheNodeIsDownOrSlow) {
  for (const bool down : {true, false}) {
    SCOPED_TRACE(down ? "down" : "slow");
    corvan_testing::FakeNode slow;
    // Six scripted answers, taken in order, each held back 1500 ms before its head.
    for (const char* answer : {"\"0x7a69\"", "\"0x3\"", "null", "null", "\"0x7a69\"", "\"0x4\""}) {
      corvan_testing::Reply reply = corvan_testing::result_reply(answer);
      reply.head_delay = std::chrono::milliseconds(1500);
      slow.script(reply);
    }
    EngineHostOptions chosen = options();
    // The listener only finds a free loopback port; it closes at the end of this block, so the
    // engine's node URL points at a port with nothing listening.
    if (down) {
      auto listener = platform::TcpListener::listen_loopback(0);
      ASSERT_TRUE(listener.has_value());
      chosen.rpc = "http://127.0.0.1:" + std::to_string(listener->port()) + "/";
    } else {
      chosen.rpc = slow.url();
    }
    auto host = EngineHost::start(chosen);
    ASSERT_TRUE(host.has_value()) << host.error().text();
    if (!down) {
      // At least four answers, each slowed by 1500 ms, came before start() returned, so the line
      // waited for them.
      EXPECT_GE(slow.requests().size(), 4u) << "the ENGINE line came before the first watch step ended";
      // A tick pass: the engine keeps serving through it.
      EXPECT_TRUE(corvan_testing::eventually([&] { return slow.requests().size() >= 6; }, kWide));
    }
    // Asked for both a down and a slow node.
    EXPECT_TRUE(corvan_testing::accepts_connection((*host)->line().port));
    const auto exit = (*host)->stop();
    ASSERT_TRUE(exit.has_value()) << exit.error();
    EXPECT_EQ(*exit, (ChildExit{0, std::nullopt}));
  }
}

TEST_F(EngineProcessTest, TheHostGoingAwayOrSendingWhatIsNotTextEndsTheEngine) {
  struct Case {
    // close false: the bytes 0xff 0xfe are not UTF-8, and the engine must end on them alone, its
    // input still open.
    std::string input;  // written before the input is closed
    bool close;
  };
  const Case cases[] = {{"", true}, {"still here\n", true}, {"still here\n\xff\xfe\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // So that expect_no_signer_left waits for this case's signer and not a stale pid.
    std::filesystem::remove(folder_.file("pid"));
    auto host = EngineHost::start(options());
    ASSERT_TRUE(host.has_value()) << host.error().text();
    ASSERT_TRUE((*host)->write_input(c.input).has_value());
    if (c.close) (*host)->close_input();
    // The engine ends by itself; stop() afterwards still reports the exit.
    EXPECT_EQ((*host)->wait_for_end(kWide), (ChildExit{0, std::nullopt}));
    const auto exit = (*host)->stop();
    ASSERT_TRUE(exit.has_value()) << exit.error();
    // The whole error stream is compared only after it has ended.
    ASSERT_TRUE((*host)->wait_for_error_end(kWide));
    EXPECT_EQ((*host)->error_stream(), kHostGone);
    expect_no_signer_left();
  }
}

TEST_F(EngineProcessTest, TheHostGoingAwayDuringStartUpEndsTheEngine) {
  // The recorder holds start-up before the vault's opening until the test lets it go on.
  auto host = EngineHost::launch(options({.wait_for_go = true}));
  ASSERT_TRUE(host.has_value()) << host.error().text();
  // A recorded pid means the signer runs and is held.
  ASSERT_GT(recorded_pid(), 0);
  (*host)->close_input();
  // The engine ends while its start-up is still held.
  EXPECT_EQ((*host)->wait_for_end(kWide), (ChildExit{0, std::nullopt}));
  // Releases the recorder only after the engine has gone.
  ASSERT_TRUE(corvan_testing::write_file(folder_.file("go"), ""));

  // Reports the end, exit and error stream instead of a line.
  const auto line = (*host)->read_engine_line();
  ASSERT_FALSE(line.has_value()) << "no ENGINE line from an unfinished start-up";
  EXPECT_EQ(line.error().exit, (ChildExit{0, std::nullopt}));
  EXPECT_EQ(line.error().error_stream, kHostGone);
  expect_no_signer_left();
}

TEST_F(EngineProcessTest, WithoutExitWithParentTheEngineNeverReadsItsInput) {
  EngineHostOptions chosen = options();
  // Then the engine keeps running after its input closes.
  chosen.exit_with_parent = false;
  auto host = EngineHost::start(chosen);
  ASSERT_TRUE(host.has_value()) << host.error().text();
  (*host)->close_input();
  EXPECT_TRUE(corvan_testing::accepts_connection((*host)->line().port));
  // A zero wait returning nullopt: the engine still runs.
  EXPECT_EQ((*host)->wait_for_end(std::chrono::milliseconds(0)), std::nullopt);
  const auto exit = (*host)->kill();
  ASSERT_TRUE(exit.has_value()) << exit.error();
  // No exit code, ended by SIGKILL.
  EXPECT_EQ(*exit, (ChildExit{std::nullopt, SIGKILL}));
  // Not even the host-gone line.
  EXPECT_EQ((*host)->error_stream(), "");
  // The signer goes even when its engine is killed.
  expect_no_signer_left();
}

TEST_F(EngineProcessTest, FatalStopsEndWithStatus101AndTheirStepsWordsAndLeaveNoSigner) {
  // A plain file, so "a-file/data" can never be made a directory.
  ASSERT_TRUE(corvan_testing::write_file(folder_.file("a-file"), ""));
  const std::string exits_at_once = folder_.file("exits-at-once");
  // A signer that records its pid, written to pid.tmp and moved into place so a reader never sees
  // half of it, then exits without answering the open request.
  ASSERT_TRUE(corvan_testing::write_file(
      exits_at_once, "#!/bin/sh\necho $$ > '" + folder_.file("pid.tmp") + "'\n/bin/mv '" + folder_.file("pid.tmp") +
                         "' '" + folder_.file("pid") + "'\n",
      0755));
  // Held for the whole test, so the engine cannot bind this port in the serve case.
  auto taken = platform::TcpListener::listen_loopback(0);
  ASSERT_TRUE(taken.has_value());

  struct Case {
    std::string first_words;
    std::string data_dir = "data";
    std::string signer;  // empty: the recorder
    std::string vault;   // vault.json's contents, when there is one
    std::uint16_t port = 0;
    // false where the engine stops before any signer runs, so no pid is waited for.
    bool signer_started = true;
  };
  const Case cases[] = {
      {.first_words = "data dir: ", .data_dir = "a-file/data", .signer_started = false},
      {.first_words = "the signer process: starting the signer " + folder_.file("missing") + ": ",
       .signer = folder_.file("missing"),
       .signer_started = false},
      {.first_words = "open the vault path: ", .signer = exits_at_once},
      {.first_words = "open the vault path: refused: ", .vault = "{ not json"},
      {.first_words = "serve: ", .port = taken->port()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_words);
    // Clears the previous case's pid and data dir.
    std::filesystem::remove(folder_.file("pid"));
    std::filesystem::remove_all(folder_.file("data"));
    // An empty vault means no vault.json is written.
    if (!c.vault.empty()) {
      ASSERT_TRUE(corvan_testing::write_file(folder_.file("data/vault.json"), c.vault));
    }
    EngineHostOptions chosen = options();
    chosen.data_dir = folder_.file(c.data_dir);
    if (!c.signer.empty()) chosen.signer = c.signer;
    chosen.port = c.port;

    const auto host = EngineHost::start(chosen);
    ASSERT_FALSE(host.has_value()) << "a fatal stop announced a window";
    EXPECT_EQ(host.error().exit, (ChildExit{101, std::nullopt})) << host.error().text();
    const std::string& errors = host.error().error_stream;
    EXPECT_TRUE(errors.starts_with(c.first_words)) << errors;
    // The only newline is the last byte. An empty stream would pass this check (size()-1 wraps to
    // npos, which find also returns), but starts_with then fails it.
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
    if (c.signer_started) expect_no_signer_left();
  }
}

TEST_F(EngineProcessTest, UnreadableDataFilesAreMovedAsideAndToldOnStandardError) {
  const std::string data = folder_.file("data");
  // The byte 0xff makes settings.json not UTF-8; history.json's "to" is null where a string is
  // expected; sites.json is valid and must be left as it is.
  ASSERT_TRUE(corvan_testing::write_file(data + "/settings.json", "{\"rpc\": \"\xff\"}"));
  ASSERT_TRUE(corvan_testing::write_file(data + "/history.json", R"([{"hash": "0x1", "to": null}])"));
  ASSERT_TRUE(corvan_testing::write_file(data + "/sites.json", "[]"));

  auto host = EngineHost::start(options());
  ASSERT_TRUE(host.has_value()) << host.error().text();
  const auto exit = (*host)->stop();
  ASSERT_TRUE(exit.has_value()) << exit.error();
  EXPECT_EQ(*exit, (ChildExit{0, std::nullopt}));
  ASSERT_TRUE((*host)->wait_for_error_end(kWide));
  const std::string errors = (*host)->error_stream();
  std::smatch told;
  // The whole stream must match, in this order; the two groups capture the names the files were
  // moved to, read back below.
  ASSERT_TRUE(std::regex_match(
      errors, told,
      std::regex("engine: settings\\.json could not be read \\(not UTF-8\\); moved aside to "
                 "(settings\\.json\\.unreadable-[0-9]+)\n"
                 "engine: history\\.json could not be read \\(invalid type: unit value, expected a string at line 1 "
                 "column 27\\); moved aside to (history\\.json\\.unreadable-[0-9]+)\n"
                 "engine: the host is gone; exiting\n")))
      << errors;
  // The moved-aside files keep their bytes unchanged.
  EXPECT_EQ(corvan_testing::read_file(data + "/" + told[1].str()), "{\"rpc\": \"\xff\"}");
  EXPECT_EQ(corvan_testing::read_file(data + "/" + told[2].str()), R"([{"hash": "0x1", "to": null}])");
  EXPECT_TRUE(engine::parse_settings(corvan_testing::read_file(data + "/settings.json")).has_value())
      << "start-up wrote the defaults in its place";
  EXPECT_FALSE(std::filesystem::exists(data + "/history.json")) << "written only when the history changes";
  EXPECT_EQ(corvan_testing::read_file(data + "/sites.json"), "[]");
}

TEST_F(EngineProcessTest, AKilledEngineLeavesNoSigner) {
  auto host = EngineHost::start(options());
  ASSERT_TRUE(host.has_value()) << host.error().text();
  // A kill gives the engine no chance to stop its signer itself.
  const auto exit = (*host)->kill();
  ASSERT_TRUE(exit.has_value()) << exit.error();
  EXPECT_EQ(*exit, (ChildExit{std::nullopt, SIGKILL}));
  expect_no_signer_left();
}

TEST_F(EngineProcessTest, KeepsServingAfterItsSignerWasKilled) {
  auto host = EngineHost::start(options());
  ASSERT_TRUE(host.has_value()) << host.error().text();
  // Kills the signer only; the engine must survive it.
  ASSERT_EQ(::kill(recorded_pid(), SIGKILL), 0);
  expect_no_signer_left();
  EXPECT_TRUE(corvan_testing::accepts_connection((*host)->line().port));
  EXPECT_TRUE(corvan_testing::accepts_connection((*host)->line().port));
  // Still running after its signer died.
  EXPECT_EQ((*host)->wait_for_end(std::chrono::milliseconds(0)), std::nullopt);
  const auto exit = (*host)->stop();
  ASSERT_TRUE(exit.has_value()) << exit.error();
  EXPECT_EQ(*exit, (ChildExit{0, std::nullopt}));
}

TEST_F(EngineProcessTest, WithoutABrowserOpenerItSaysSoAndKeepsServing) {
  EngineHostOptions chosen = options();
  // No xdg-open on this PATH, so the open fails with the os error shown below.
  chosen.environment = {"PATH=" + folder_.path().string()};  // holds no xdg-open
  chosen.more_args = {"--open"};
  auto host = EngineHost::start(chosen);
  ASSERT_TRUE(host.has_value()) << host.error().text();
  // The url is not repeated; the ENGINE line on standard output already holds it.
  EXPECT_TRUE((*host)->wait_for_error_text(
      "engine: could not open a browser (No such file or directory (os error 2)); open the ENGINE url above by "
      "hand\n",
      kWide))
      << (*host)->error_stream();
  EXPECT_TRUE(corvan_testing::accepts_connection((*host)->line().port));
  const auto exit = (*host)->stop();
  ASSERT_TRUE(exit.has_value()) << exit.error();
  EXPECT_EQ(*exit, (ChildExit{0, std::nullopt}));
}

TEST_F(EngineProcessTest, TheBrowserOpenerGetsTheUrlAloneAndNeverTheStandardOutput) {
  // A stand-in xdg-open that records its arguments and its id, then writes to its standard output.
  const std::string bin = folder_.file("bin");
  // Each recorded path starts with a quote; the script closes it after each name.
  const std::string record = "'" + folder_.file("xdg-");
  // Writes the argument count and each argument, one per line, to args.tmp, records its pid, moves
  // args.tmp to args so the file appears only whole, then prints a line on its standard output.
  ASSERT_TRUE(corvan_testing::write_file(
      bin + "/xdg-open",
      "#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$@\"; } > " + record + "args.tmp'\necho $$ > " + record +
          "pid'\n/bin/mv " + record + "args.tmp' " + record + "args'\necho 'xdg-open: opening it'\n",
      0755));
  EngineHostOptions chosen = options();
  chosen.environment = {"PATH=" + bin};
  chosen.more_args = {"--open"};
  auto host = EngineHost::start(chosen);
  ASSERT_TRUE(host.has_value()) << host.error().text();

  // xdg-args appears only after the move, so its contents are complete here.
  ASSERT_TRUE(corvan_testing::eventually([&] { return !recorded("xdg-args").empty(); }, kWide));
  // Exactly one argument: the ENGINE url.
  EXPECT_EQ(recorded("xdg-args"), "1\n" + (*host)->line().url() + "\n");
  // The opener's standard output reaches the engine's standard error.
  EXPECT_TRUE((*host)->wait_for_error_text("xdg-open: opening it\n", kWide)) << (*host)->error_stream();
  const int opener = std::stoi(recorded("xdg-pid"));
  // process_exists stays true for a zombie, so this holds only once the engine has reaped the
  // opener.
  EXPECT_TRUE(corvan_testing::eventually([&] { return !corvan_testing::process_exists(opener); }, kWide))
      << "the opener was left a zombie";
  EXPECT_TRUE(corvan_testing::accepts_connection((*host)->line().port));
  // Fails when the opener's line, or anything else, reached the engine's standard output.
  const auto exit = (*host)->stop();
  ASSERT_TRUE(exit.has_value()) << exit.error();
  EXPECT_EQ(*exit, (ChildExit{0, std::nullopt}));
}

}  // namespace
