// The engine-host program as `tools/dev main` runs it: the ENGINE line on its standard output, and the
// engine (and the development chain) stopped however the program is asked to stop.
#include <signal.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/address.h"
#include "core/amount.h"
#include "core/json.h"
#include "core/u256.h"
#include "platform/child_process.h"
#include "rpc/node_calls.h"
#include "rpc/rpc_client.h"
#include "testing/dev_chain.h"
#include "testing/engine_host.h"
#include "testing/fake_node.h"
#include "testing/files.h"
#include "testing/probes.h"
#include "testing/temp_folder.h"
#include "testing/wallet_process.h"

// The process environment, read entry by entry up to its null pointer; both helpers below copy it
// into a child's spec.
extern char** environ;

namespace {

using namespace std::string_literals;

// The engine-host binary is taken from the compile-time definition when the build gives one.
// Otherwise it is testing/engine-host under CORVAN_BUILD_DIR, or under the current directory when
// that variable is unset.
std::string engine_host_program() {
#ifdef CORVAN_ENGINE_HOST_PROGRAM
  return CORVAN_ENGINE_HOST_PROGRAM;
#else
  const char* build = std::getenv("CORVAN_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/testing/engine-host";
#endif
}

// What a shell run left behind. exit stays empty when /bin/sh could not start or the wait failed,
// and no expected ChildExit equals an empty one.
struct ShellRun {
  std::optional<platform::ChildExit> exit;
  std::string out;
  std::string err;
};

// `command` run by /bin/sh exactly as a person would paste it, in this process's environment.
ShellRun run_shell(const std::string& command) {
  // The whole environment is copied, so the pasted command sees the same PATH and variables as the
  // test runner.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  auto shell = platform::ChildProcess::start(
      {"/bin/sh", {"-c", command}, std::move(environment), platform::ChildSpec::ErrorStream::Capture});
  ShellRun run;
  if (!shell) {
    run.err = "<cannot start /bin/sh: " + core::error_text(shell.error()) + ">";
    return run;
  }
  // With standard input closed, a command that reads its input sees end of file instead of
  // waiting.
  shell->close_input();
  // Lines are read until end of output (an empty inner optional) or a read failure (an empty outer
  // one). Each line keeps its line break, so out is the text exactly as printed.
  for (;;) {
    auto line = shell->output().read_line();
    if (!line || !*line) break;
    run.out += **line;
  }
  // Standard error is read whole once the output has ended. An unreadable stream leaves a marker
  // text, so a failing expectation still shows something.
  run.err = shell->read_error_stream().value_or("<standard error unreadable>");
  if (auto exit = shell->wait()) run.exit = *exit;
  return run;
}

// Runs the engine-host binary as a child process; each test gets a fresh temporary folder to hold
// its data directory.
class EngineHostProgramTest : public ::testing::Test {
 protected:
  // engine-host with `args`, in this process's environment with the light variable set, which the
  // program must not pass on unless asked.
  platform::ChildProcess start(std::vector<std::string> args) {
    platform::ignore_broken_pipe();
    // The light variable goes first and any inherited copy is dropped, so the child holds exactly
    // one CORVAN_SIGNER_LIGHT_KDF=1 whatever the runner's environment has. The tests then check
    // whether the engine inherited it.
    std::vector<std::string> environment = {"CORVAN_SIGNER_LIGHT_KDF=1"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with("CORVAN_SIGNER_LIGHT_KDF=")) environment.emplace_back(*entry);
    }
    auto child = platform::ChildProcess::start(
        {engine_host_program(), std::move(args), std::move(environment), platform::ChildSpec::ErrorStream::Capture});
    EXPECT_TRUE(child.has_value()) << core::error_text(child.error());
    return std::move(*child);
  }
  // The ENGINE line the program printed, checked.
  static std::optional<corvan_testing::EngineLine> engine_line(platform::ChildProcess& host) {
    auto line = host.output().read_line();
    if (!line || !*line) return std::nullopt;
    auto parsed = corvan_testing::parse_engine_line(**line);
    EXPECT_TRUE(parsed.has_value()) << **line;
    return parsed;
  }

  // Each test's own temporary folder; the data directory is put in it as "data".
  corvan_testing::TempFolder folder_;
};

TEST_F(EngineHostProgramTest, PrintsTheEngineLineAndStopsTheEngineOnTheEndOfItsInputOrASignal) {
  const corvan_testing::FakeNode node;
  const int cases[] = {0, SIGTERM, SIGINT};  // 0: the input ends
  for (const int stop_signal : cases) {
    SCOPED_TRACE(stop_signal);
    // --light-kdf is passed here, so the engine must carry the light variable. The
    // development-chain test omits it and expects the opposite.
    platform::ChildProcess host = start({"--data-dir", folder_.file("data"), "--rpc", node.url(), "--light-kdf"});
    const auto line = engine_line(host);
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE(corvan_testing::process_alive(line->pid));
    EXPECT_TRUE(corvan_testing::accepts_connection(line->port));
    // /proc/<pid>/environ separates entries with NUL bytes. Framing the entry with NULs matches it
    // whole rather than inside another value, and the s suffix keeps the embedded NULs in the
    // string.
    EXPECT_NE(corvan_testing::read_file("/proc/" + std::to_string(line->pid) + "/environ")
                  .find("\0CORVAN_SIGNER_LIGHT_KDF=1\0"s),
              std::string::npos);

    if (stop_signal == 0) {
      host.close_input();
    } else {
      ASSERT_EQ(::kill(host.pid(), stop_signal), 0);
    }
    // After the stop, the next read must be a clean end of output: an engaged outer optional
    // holding nullopt. This proves the ENGINE line was the only line printed.
    const auto more = host.output().read_line();
    ASSERT_TRUE(more.has_value());
    EXPECT_EQ(*more, std::nullopt) << "the ENGINE line alone";
    const auto exit = host.wait();
    ASSERT_TRUE(exit.has_value());
    // Exit 0 with no signal even after SIGTERM or SIGINT: the host handles these signals itself
    // instead of being killed by them.
    EXPECT_EQ(*exit, (platform::ChildExit{0, std::nullopt}));
    const auto errors = host.read_error_stream();
    ASSERT_TRUE(errors.has_value());
    EXPECT_NE(errors->find("engine-host: the wallet window is at " + line->url() + "\n"), std::string::npos);
    // The engine's own exit message must come directly before the host's report of status 0, and
    // nothing may follow them.
    EXPECT_TRUE(errors->ends_with("engine: the host is gone; exiting\nengine-host: the engine ended with status 0\n"))
        << *errors;
    // By the time the host has exited, the engine process no longer exists at all.
    EXPECT_FALSE(corvan_testing::process_exists(line->pid));
  }
}

TEST_F(EngineHostProgramTest, AnEngineThatEndsByItselfEndsTheHostWithAFailure) {
  const corvan_testing::FakeNode node;
  platform::ChildProcess host = start({"--data-dir", folder_.file("data"), "--rpc", node.url()});
  const auto line = engine_line(host);
  ASSERT_TRUE(line.has_value());
  // SIGKILL goes to the engine, not the host, so the engine ends without the host asking it to.
  ASSERT_EQ(::kill(line->pid, SIGKILL), 0);
  const auto exit = host.wait();
  ASSERT_TRUE(exit.has_value());
  // Exit 1 marks an engine that ended on its own, unlike 0 for a requested stop and 2 for a usage
  // error.
  EXPECT_EQ(*exit, (platform::ChildExit{1, std::nullopt}));
  const auto errors = host.read_error_stream();
  ASSERT_TRUE(errors.has_value());
  EXPECT_TRUE(errors->ends_with("engine-host: the engine ended by itself with signal 9\n")) << *errors;
}

TEST_F(EngineHostProgramTest, WithTheDevelopmentChainGivesItAsTheNodeAndStopsBoth) {
  // No --rpc: --dev-chain starts a chain and hands it to the engine. No --light-kdf is given, so
  // the variable that start sets must not reach the engine.
  platform::ChildProcess host = start({"--dev-chain", "--data-dir", folder_.file("data")});
  const auto line = engine_line(host);
  ASSERT_TRUE(line.has_value()) << "no ENGINE line; is the development chain installed (npm ci)?";

  const std::string proc = "/proc/" + std::to_string(line->pid);
  const std::string arguments = corvan_testing::read_file(proc + "/cmdline");
  const std::string rpc = "\0--rpc\0http://127.0.0.1:"s;
  const std::size_t at = arguments.find(rpc);
  ASSERT_NE(at, std::string::npos) << arguments;
  const int chain_port = std::atoi(arguments.c_str() + at + rpc.size());
  ASSERT_GT(chain_port, 0);
  EXPECT_TRUE(corvan_testing::accepts_connection(static_cast<std::uint16_t>(chain_port)));
  EXPECT_EQ(corvan_testing::read_file(proc + "/environ").find("CORVAN_SIGNER_LIGHT_KDF"), std::string::npos)
      << "keys made under engine-host get the full key derivation";

  // A single SIGINT to the host must stop both children: afterwards the engine's pid is gone and
  // the chain's port refuses connections.
  ASSERT_EQ(::kill(host.pid(), SIGINT), 0);
  const auto exit = host.wait();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, (platform::ChildExit{0, std::nullopt}));
  EXPECT_FALSE(corvan_testing::process_exists(line->pid));
  EXPECT_FALSE(corvan_testing::accepts_connection(static_cast<std::uint16_t>(chain_port)));
}

// `tools/dev main` ends with the window's address, which serves no page here: the lines after it tell a
// newcomer what to run instead, and each of them, pasted into a shell, works.
TEST_F(EngineHostProgramTest, TheCommandsItShowsANewcomerWorkAsPrinted) {
  platform::ChildProcess host = start({"--dev-chain", "--data-dir", folder_.file("data")});
  const auto line = engine_line(host);
  ASSERT_TRUE(line.has_value()) << "no ENGINE line; is the development chain installed (npm ci)?";

  // Its standard error up to the line that says how to stop it: the chain's address, then the commands,
  // each on an indented line of its own.
  const std::string chain_said = "engine-host: development chain at ";
  std::string chain_url;
  std::vector<std::string> commands;
  std::string seen;
  for (;;) {
    const auto next = host.error_output().read_line();
    // A read failure or an end of standard error before the Ctrl-C line fails the test, showing
    // everything read so far.
    ASSERT_TRUE(next.has_value() && next->has_value()) << "standard error ended after:\n" << seen;
    const std::string& text = **next;
    seen += text;
    if (text.starts_with(chain_said)) chain_url = text.substr(chain_said.size(), text.size() - chain_said.size() - 1);
    // Command lines are the ones indented by two spaces; they keep their line breaks, as the
    // expected strings show.
    if (text.starts_with("  ")) commands.push_back(text);
    if (text.starts_with("engine-host: Ctrl-C")) break;
  }
  ASSERT_EQ(commands.size(), 2u) << seen;
  EXPECT_EQ(commands[0], "  curl " + line->url() + "api/state\n");
  EXPECT_EQ(commands[1], "  " + corvan_testing::wallet_program() + " --rpc " + chain_url + " --key-hex " +
                             std::string(corvan_testing::kDevAccount0Key) + " send --to " +
                             std::string(corvan_testing::kDevAccount1) + " --amount 1\n");

  // The window's API answers this engine's state document, which names the chain as its node.
  const ShellRun state = run_shell(commands[0]);
  EXPECT_EQ(state.exit, (platform::ChildExit{0, std::nullopt})) << state.err;
  const auto document = core::parse_json(state.out);
  ASSERT_TRUE(document.has_value()) << state.out;
  const core::JsonValue* node = document->find("node");
  ASSERT_NE(node, nullptr) << state.out;
  const core::JsonValue* endpoint = node->find("endpoint");
  ASSERT_TRUE(endpoint != nullptr && endpoint->as_string() != nullptr) << state.out;
  EXPECT_EQ(*endpoint->as_string(), chain_url);

  // The wallet pays 1 CVN from the funded account: a transaction hash, and the receiver has it.
  rpc::RpcClient client(chain_url);
  // The balance is read straight from the chain before and after the wallet runs, so only the
  // wallet's transfer explains a difference.
  const core::Address receiver = *core::parse_address(corvan_testing::kDevAccount1);
  const auto before = rpc::balance(client, receiver);
  ASSERT_TRUE(before.has_value());
  const ShellRun paid = run_shell(commands[1]);
  EXPECT_EQ(paid.exit, (platform::ChildExit{0, std::nullopt})) << paid.err;
  // The wallet's entire standard output must be 0x, 64 lowercase hex digits and a line break.
  EXPECT_TRUE(std::regex_match(paid.out, std::regex("0x[0-9a-f]{64}\n"))) << paid.out << paid.err;
  const auto after = rpc::balance(client, receiver);
  ASSERT_TRUE(after.has_value());
  // checked_add gives an optional result, so after is wrapped to compare. The receiver must have
  // gained exactly the amount that "1" parses to.
  EXPECT_EQ(std::optional(*after), core::checked_add(*before, *core::parse_amount("1")));

  // Closing the input stops the host, as in the first test's 0 case, and it must still exit 0.
  host.close_input();
  const auto exit = host.wait();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, (platform::ChildExit{0, std::nullopt}));
}

TEST_F(EngineHostProgramTest, UsageErrorsStartNothing) {
  // The usage errors are: no arguments, --rpc without --data-dir, --data-dir without a node, both
  // --rpc and --dev-chain, --rpc without its value, and --open, which is refused here.
  const std::vector<std::string> cases[] = {
      {},
      {"--rpc", "http://127.0.0.1:9/"},
      {"--data-dir", folder_.file("data")},
      {"--data-dir", folder_.file("data"), "--rpc", "http://127.0.0.1:9/", "--dev-chain"},
      {"--data-dir", folder_.file("data"), "--rpc"},
      {"--data-dir", folder_.file("data"), "--dev-chain", "--open"},
  };
  for (const auto& args : cases) {
    // Each run is labelled by its last argument, or "(none)" for the empty one.
    SCOPED_TRACE(args.empty() ? "(none)" : args.back());
    platform::ChildProcess host = start(args);
    const auto exit = host.wait();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(*exit, (platform::ChildExit{2, std::nullopt}));
    const auto errors = host.read_error_stream();
    ASSERT_TRUE(errors.has_value());
    EXPECT_NE(errors->find("usage: engine-host"), std::string::npos) << *errors;
  }
  // No run created the data directory, so the arguments were refused before anything was started
  // or written.
  EXPECT_FALSE(std::filesystem::exists(folder_.file("data")));
}

}  // namespace
