// The engine-host program as `tools/dev main` runs it: the ENGINE line on its standard output, and the
// engine (and the development chain) stopped however the program is asked to stop.
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "testing/engine_host.h"
#include "testing/fake_node.h"
#include "testing/files.h"
#include "testing/probes.h"
#include "testing/temp_folder.h"

extern char** environ;

namespace {

using namespace std::string_literals;

std::string engine_host_program() {
#ifdef CORVAN_ENGINE_HOST_PROGRAM
  return CORVAN_ENGINE_HOST_PROGRAM;
#else
  const char* build = std::getenv("CORVAN_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/testing/engine-host";
#endif
}

class EngineHostProgramTest : public ::testing::Test {
 protected:
  // engine-host with `args`, in this process's environment with the light variable set, which the
  // program must not pass on unless asked.
  platform::ChildProcess start(std::vector<std::string> args) {
    platform::ignore_broken_pipe();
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

  corvan_testing::TempFolder folder_;
};

TEST_F(EngineHostProgramTest, PrintsTheEngineLineAndStopsTheEngineOnTheEndOfItsInputOrASignal) {
  const corvan_testing::FakeNode node;
  const int cases[] = {0, SIGTERM, SIGINT};  // 0: the input ends
  for (const int stop_signal : cases) {
    SCOPED_TRACE(stop_signal);
    platform::ChildProcess host = start({"--data-dir", folder_.file("data"), "--rpc", node.url(), "--light-kdf"});
    const auto line = engine_line(host);
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE(corvan_testing::process_alive(line->pid));
    EXPECT_TRUE(corvan_testing::accepts_connection(line->port));
    EXPECT_NE(corvan_testing::read_file("/proc/" + std::to_string(line->pid) + "/environ")
                  .find("\0CORVAN_SIGNER_LIGHT_KDF=1\0"s),
              std::string::npos);

    if (stop_signal == 0) {
      host.close_input();
    } else {
      ASSERT_EQ(::kill(host.pid(), stop_signal), 0);
    }
    const auto more = host.output().read_line();
    ASSERT_TRUE(more.has_value());
    EXPECT_EQ(*more, std::nullopt) << "the ENGINE line alone";
    const auto exit = host.wait();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(*exit, (platform::ChildExit{0, std::nullopt}));
    const auto errors = host.read_error_stream();
    ASSERT_TRUE(errors.has_value());
    EXPECT_NE(errors->find("engine-host: the wallet window is at " + line->url() + "\n"), std::string::npos);
    EXPECT_TRUE(errors->ends_with("engine: the host is gone; exiting\nengine-host: the engine ended with status 0\n"))
        << *errors;
    EXPECT_FALSE(corvan_testing::process_exists(line->pid));
  }
}

TEST_F(EngineHostProgramTest, AnEngineThatEndsByItselfEndsTheHostWithAFailure) {
  const corvan_testing::FakeNode node;
  platform::ChildProcess host = start({"--data-dir", folder_.file("data"), "--rpc", node.url()});
  const auto line = engine_line(host);
  ASSERT_TRUE(line.has_value());
  ASSERT_EQ(::kill(line->pid, SIGKILL), 0);
  const auto exit = host.wait();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, (platform::ChildExit{1, std::nullopt}));
  const auto errors = host.read_error_stream();
  ASSERT_TRUE(errors.has_value());
  EXPECT_TRUE(errors->ends_with("engine-host: the engine ended by itself with signal 9\n")) << *errors;
}

TEST_F(EngineHostProgramTest, WithTheDevelopmentChainGivesItAsTheNodeAndStopsBoth) {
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

  ASSERT_EQ(::kill(host.pid(), SIGINT), 0);
  const auto exit = host.wait();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, (platform::ChildExit{0, std::nullopt}));
  EXPECT_FALSE(corvan_testing::process_exists(line->pid));
  EXPECT_FALSE(corvan_testing::accepts_connection(static_cast<std::uint16_t>(chain_port)));
}

TEST_F(EngineHostProgramTest, UsageErrorsStartNothing) {
  const std::vector<std::string> cases[] = {
      {},
      {"--rpc", "http://127.0.0.1:9/"},
      {"--data-dir", folder_.file("data")},
      {"--data-dir", folder_.file("data"), "--rpc", "http://127.0.0.1:9/", "--dev-chain"},
      {"--data-dir", folder_.file("data"), "--rpc"},
      {"--data-dir", folder_.file("data"), "--dev-chain", "--open"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args.back());
    platform::ChildProcess host = start(args);
    const auto exit = host.wait();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(*exit, (platform::ChildExit{2, std::nullopt}));
    const auto errors = host.read_error_stream();
    ASSERT_TRUE(errors.has_value());
    EXPECT_NE(errors->find("usage: engine-host"), std::string::npos) << *errors;
  }
  EXPECT_FALSE(std::filesystem::exists(folder_.file("data")));
}

}  // namespace
