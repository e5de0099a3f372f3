/*
 * Checks that parse_engine_line and is_loopback_url accept exactly their documented forms, then
 * drives EngineHost against small shell scripts run as the engine program. The fixture writes one
 * numbered executable script per call, each pointed at a loopback node and a data folder. The
 * tests check the arguments and environment the host passes, the failure it reports when no proper
 * ENGINE line comes, and how stop() ends the engine. They also check that stop() fails when more
 * than the line reaches standard output, and that dropping the host leaves no process behind.
 */
#include "testing/engine_host.h"

#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_node.h"
#include "testing/files.h"
#include "testing/probes.h"
#include "testing/temp_folder.h"

namespace {

using corvan_testing::EngineHost;
using corvan_testing::EngineHostOptions;
using namespace std::string_literals;

// Thirty-two lower-case hex digits, the only token form parse_engine_line takes; each malformed
// line below breaks the accepted form in exactly one place.
const std::string kToken = "00112233445566778899aabbccddeeff";

TEST(EngineLineTest, OnlyTheExactFormIsAnEngineLine) {
  const auto line = corvan_testing::parse_engine_line(
      "ENGINE {\"pid\":4242,\"url\":\"http://127.0.0.1:5151/t/" + kToken + "/\"}\n");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->pid, 4242);
  EXPECT_EQ(line->port, 5151);
  EXPECT_EQ(line->token, kToken);
  EXPECT_EQ(line->url(), "http://127.0.0.1:5151/t/" + kToken + "/");

  // The faults, in order: no newline, CRLF ending, keys swapped, a space after the colon,
  // lower-case prefix, pid 0, pid with a leading zero, port 0, port 65536, a localhost host, a
  // 31-digit token, upper-case hex, no trailing slash.
  const std::string malformed[] = {
      "ENGINE {\"pid\":4242,\"url\":\"http://127.0.0.1:5151/t/" + kToken + "/\"}",
      "ENGINE {\"pid\":4242,\"url\":\"http://127.0.0.1:5151/t/" + kToken + "/\"}\r\n",
      "ENGINE {\"url\":\"http://127.0.0.1:5151/t/" + kToken + "/\",\"pid\":4242}\n",
      "ENGINE {\"pid\": 4242,\"url\":\"http://127.0.0.1:5151/t/" + kToken + "/\"}\n",
      "engine {\"pid\":4242,\"url\":\"http://127.0.0.1:5151/t/" + kToken + "/\"}\n",
      "ENGINE {\"pid\":0,\"url\":\"http://127.0.0.1:5151/t/" + kToken + "/\"}\n",
      "ENGINE {\"pid\":04242,\"url\":\"http://127.0.0.1:5151/t/" + kToken + "/\"}\n",
      "ENGINE {\"pid\":4242,\"url\":\"http://127.0.0.1:0/t/" + kToken + "/\"}\n",
      "ENGINE {\"pid\":4242,\"url\":\"http://127.0.0.1:65536/t/" + kToken + "/\"}\n",
      "ENGINE {\"pid\":4242,\"url\":\"http://localhost:5151/t/" + kToken + "/\"}\n",
      "ENGINE {\"pid\":4242,\"url\":\"http://127.0.0.1:5151/t/" + kToken.substr(1) + "/\"}\n",
      "ENGINE {\"pid\":4242,\"url\":\"http://127.0.0.1:5151/t/00112233445566778899AABBCCDDEEFF/\"}\n",
      "ENGINE {\"pid\":4242,\"url\":\"http://127.0.0.1:5151/t/" + kToken + "\"}\n",
  };
  for (const std::string& text : malformed) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(corvan_testing::parse_engine_line(text).has_value());
  }
}

TEST(EngineHostTest, OnlyANodeOnThisMachineIsGivenToTheEngine) {
  struct Case {
    std::string url;
    bool loopback;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8545/", true},
      {"http://127.0.0.1", true},
      {"https://localhost:8545/rpc", true},
      {"http://LOCALHOST:1/", true},
      {"http://[::1]:8545/", true},
      {"http://user@127.0.0.1:8545/", true},
      {"http://127.0.0.1@node.example:8545/", false},
      {"http://127.0.0.1.example/", false},
      {"http://127.0.0.2:8545/", false},
      {"http://node.example/?127.0.0.1", false},
      {"https://rpc.corvan.example/", false},
      {"127.0.0.1:8545", false},
      {"ftp://127.0.0.1/", false},
      {"http://127.0.0.1:85x/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(corvan_testing::is_loopback_url(c.url), c.loopback);
  }

  // Refused before anything starts: the stand-in would leave a mark.
  const corvan_testing::TempFolder folder;
  // The script would create "ran" the moment it ran, so its absence at the end shows launch()
  // refused the remote node before starting any process.
  ASSERT_TRUE(corvan_testing::write_file(folder.file("engine"), "#!/bin/sh\n: > '" + folder.file("ran") + "'\n", 0755));
  EngineHostOptions options;
  options.program = folder.file("engine");
  options.data_dir = folder.file("data");
  options.rpc = "https://rpc.corvan.example/";
  const auto host = EngineHost::launch(options);
  ASSERT_FALSE(host.has_value());
  EXPECT_NE(host.error().why.find("not on this machine"), std::string::npos) << host.error().text();
  EXPECT_FALSE(std::filesystem::exists(folder.file("ran")));
}

// The host's own behaviour, shown with stand-ins for the engine: small scripts that answer as a sound or
// a faulty engine would.
class EngineHostStandInTest : public ::testing::Test {
 protected:
  EngineHostOptions stand_in(const std::string& body) {
    // A fresh file per call (engine-1, engine-2, ...), so a loop over cases never rewrites a
    // script the previous host might still be running.
    const std::string program = folder_.file("engine-" + std::to_string(++programs_));
    EXPECT_TRUE(corvan_testing::write_file(program, "#!/bin/sh\n" + body, 0755));
    EngineHostOptions options;
    options.program = program;
    options.data_dir = folder_.file("data");
    // Passes the loopback check; none of these scripts ever contacts it.
    options.rpc = "http://127.0.0.1:9/";
    return options;
  }
  // An ENGINE line naming the script's own process.
  static std::string announce() {
    // $$ is the shell's own pid, which is the engine pid the host launched, so read_engine_line's
    // pid check passes; the C++ "\\n" reaches printf as \n.
    return "printf 'ENGINE {\"pid\":%d,\"url\":\"http://127.0.0.1:7/t/" + kToken + "/\"}\\n' $$\n";
  }

  corvan_testing::TempFolder folder_;
  int programs_ = 0;
};

TEST_F(EngineHostStandInTest, PassesItsArgumentsAndTheLightVariableInPlaceOfTheEnvironmentsOwn) {
  // The script records its arguments one per line and its environment, announces itself, then
  // blocks in cat until the host closes its input.
  const std::string record = folder_.file("record");
  // /proc/$$/environ is the environment as the kernel gave it, before the shell adds its own.
  EngineHostOptions options =
      stand_in("{ printf '%s\\n' \"$@\"; } > '" + record + ".args'\n/bin/cat /proc/$$/environ > '" + record +
               ".env'\n" + announce() + "/bin/cat > /dev/null\n");
  options.signer = "/s/corvan-signer";
  options.more_args = {"--open", "--ui", "/ui"};
  // The environment's own CORVAN_SIGNER_LIGHT_KDF=0 should vanish and light_kdf's default "1" be
  // appended at the end.
  options.environment = {"PATH=/bin", "CORVAN_SIGNER_LIGHT_KDF=0", "HOME=/h"};
  {
    auto host = EngineHost::start(options);
    ASSERT_TRUE(host.has_value()) << host.error().text();
    // bridge is false by default, so the engine is told --bridge-port 0.
    EXPECT_EQ((*host)->bridge_port(), 0);
    const auto exit = (*host)->stop();
    ASSERT_TRUE(exit.has_value()) << exit.error();
    EXPECT_EQ(*exit, (platform::ChildExit{0, std::nullopt}));
  }
  // The documented order: --exit-with-parent first, the default port 0, the host's options, and
  // more_args last.
  EXPECT_EQ(corvan_testing::read_file(record + ".args"),
            "--exit-with-parent\n--port\n0\n--data-dir\n" + folder_.file("data") +
                "\n--rpc\nhttp://127.0.0.1:9/\n--signer\n/s/corvan-signer\n--bridge-port\n0\n--open\n--ui\n/ui\n");
  // The s suffix keeps the embedded NULs that separate /proc environ entries; the light variable
  // comes after the given entries.
  EXPECT_EQ(corvan_testing::read_file(record + ".env"), "PATH=/bin\0HOME=/h\0CORVAN_SIGNER_LIGHT_KDF=1\0"s);

  // Every option flipped: no --exit-with-parent, no light variable, a bridge on a free port and a
  // fixed window port.
  options.exit_with_parent = false;
  options.light_kdf = std::nullopt;
  options.bridge = true;
  options.port = 5151;
  options.more_args = {};
  {
    auto host = EngineHost::start(options);
    ASSERT_TRUE(host.has_value()) << host.error().text();
    const std::uint16_t bridge = (*host)->bridge_port();
    EXPECT_NE(bridge, 0);
    ASSERT_TRUE((*host)->stop().has_value());
    EXPECT_EQ(corvan_testing::read_file(record + ".args"),
              "--port\n5151\n--data-dir\n" + folder_.file("data") + "\n--rpc\nhttp://127.0.0.1:9/\n--signer\n" +
                  "/s/corvan-signer\n--bridge-port\n" + std::to_string(bridge) + "\n");
  }
  // The environment's own CORVAN_SIGNER_LIGHT_KDF is dropped even when light_kdf is absent.
  EXPECT_EQ(corvan_testing::read_file(record + ".env"), "PATH=/bin\0HOME=/h\0"s);
}

TEST_F(EngineHostStandInTest, AnEngineWithoutItsLineFailsWithWhatItLeft) {
  struct Case {
    std::string body;
    std::string why;  // the start of the failure's reason
    std::optional<platform::ChildExit> exit;
    std::string error_stream;
    std::chrono::milliseconds line_limit = std::chrono::minutes(2);
  };
  // Early exit with its standard error kept; a partial line without its newline, quoted in the
  // reason; a line naming pid 1; a first line that is not an ENGINE line; silence past a 300 ms
  // limit. The last three end in SIGKILL.
  const Case cases[] = {
      {"echo 'data dir: Not a directory' >&2\nexit 101\n", "the engine ended before its ENGINE line",
       platform::ChildExit{101, std::nullopt}, "data dir: Not a directory\n"},
      {"printf 'ENGINE'\nexit 0\n", "the engine ended before its ENGINE line; its standard output held: ENGINE",
       platform::ChildExit{0, std::nullopt}, ""},
      {"echo 'ENGINE {\"pid\":1,\"url\":\"http://127.0.0.1:7/t/" + kToken + "/\"}'\nexec /bin/sleep 1000\n",
       "the ENGINE line names process 1, not the engine's", platform::ChildExit{std::nullopt, SIGKILL}, ""},
      {"echo 'listening'\nexec /bin/sleep 1000\n", "the engine's first line is not an ENGINE line: listening",
       platform::ChildExit{std::nullopt, SIGKILL}, ""},
      {"exec /bin/sleep 1000\n", "no ENGINE line within 300 ms; the engine was killed",
       platform::ChildExit{std::nullopt, SIGKILL}, "", std::chrono::milliseconds(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EngineHostOptions options = stand_in(c.body);
    options.line_limit = c.line_limit;
    const auto host = EngineHost::start(options);
    ASSERT_FALSE(host.has_value());
    // A prefix match, since the reason may carry more detail after it.
    EXPECT_TRUE(host.error().why.starts_with(c.why)) << host.error().text();
    EXPECT_EQ(host.error().exit, c.exit);
    EXPECT_EQ(host.error().error_stream, c.error_stream);
  }
}

TEST_F(EngineHostStandInTest, StopsByClosingTheInputAndKillsAfterTheGrace) {
  struct Case {
    std::string body;
    platform::ChildExit exit;
    std::string error_stream;
    std::chrono::milliseconds grace;
  };
  // The first script notices the closed input when cat ends, writes to standard error and exits 0;
  // the second replaces the shell with sleep (same pid) and ignores its input, so the 300 ms grace
  // runs out and SIGKILL follows.
  const Case cases[] = {
      {announce() + "/bin/cat > /dev/null\necho 'the host is gone' >&2\nexit 0\n", {0, std::nullopt},
       "the host is gone\n", std::chrono::minutes(1)},
      {announce() + "exec /bin/sleep 1000\n", {std::nullopt, SIGKILL}, "", std::chrono::milliseconds(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EngineHostOptions options = stand_in(c.body);
    options.stop_grace = c.grace;
    auto host = EngineHost::start(options);
    ASSERT_TRUE(host.has_value()) << host.error().text();
    const auto exit = (*host)->stop();
    ASSERT_TRUE(exit.has_value()) << exit.error();
    EXPECT_EQ(*exit, c.exit);
    // Waits for standard error to end before comparing, so the reader thread has taken in
    // everything the script wrote.
    EXPECT_TRUE((*host)->wait_for_error_end(std::chrono::minutes(1)));
    EXPECT_EQ((*host)->error_stream(), c.error_stream);
  }
}

TEST_F(EngineHostStandInTest, AnythingAfterTheEngineLineOnStandardOutputFailsTheStop) {
  // One extra line before stop(), and text without a newline written only after the input is
  // closed; both count as stray output.
  const std::string cases[] = {
      announce() + "echo 'one line more'\n/bin/cat > /dev/null\n",
      announce() + "/bin/cat > /dev/null\nprintf 'last words'\n",
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    auto host = EngineHost::start(stand_in(body));
    ASSERT_TRUE(host.has_value()) << host.error().text();
    const auto exit = (*host)->stop();
    ASSERT_FALSE(exit.has_value());
    EXPECT_NE(exit.error().find("wrote more than its ENGINE line to standard output: "), std::string::npos)
        << exit.error();
  }
}

TEST_F(EngineHostStandInTest, DroppingTheHostLeavesNoEngine) {
  int pid = 0;
  {
    auto host = EngineHost::start(stand_in(announce() + "exec /bin/sleep 1000\n"));
    ASSERT_TRUE(host.has_value()) << host.error().text();
    // The pid is copied out before the host is dropped at the end of the scope.
    pid = (*host)->pid();
  }
  // The destructor sends SIGKILL and reaps, so no process, not even a zombie, is left under that
  // pid.
  EXPECT_FALSE(corvan_testing::process_exists(pid));
}

}  // namespace
