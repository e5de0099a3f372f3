// The built engine run as the host runs it: its one line on standard output, how it stops, and what its
// fatal stops leave behind.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/data_records.h"
#include "engine/test_engine_process.h"
#include "engine/test_support.h"
#include "platform/tcp.h"

namespace {

using engine::testing::EngineProcess;
using engine::testing::TempDir;

class EngineProcessTest : public ::testing::Test {
 protected:
  // The node URL: a loopback listener of the test's own, so no engine ever reaches a real node.
  std::vector<std::string> args(std::string signer, std::vector<std::string> more = {}) {
    std::vector<std::string> all = {"--port", "0", "--data-dir", dir_.file("data"), "--rpc",
                                    "http://127.0.0.1:" + std::to_string(node_->port()) + "/",
                                    "--signer", std::move(signer), "--bridge-port", "0"};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  std::vector<std::string> environment() const {
    const char* path = std::getenv("PATH");
    return {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"), "CORVAN_SIGNER_LIGHT_KDF=1"};
  }
  std::string recorder(bool wait_for_go = false) {
    const std::string program = dir_.file("recorder");
    engine::testing::write_signer_recorder(program, dir_.path().string(), false, wait_for_go);
    return program;
  }
  int recorded_pid() const {
    std::string text;
    // The recorder writes its id first thing, but the engine may have ended before it ran.
    if (!engine::testing::eventually([&] { return !(text = engine::testing::read_file(dir_.file("pid"))).empty(); })) {
      return -1;
    }
    return std::atoi(text.c_str());
  }
  void expect_no_signer_left() {
    const int pid = recorded_pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(engine::testing::eventually([&] { return !engine::testing::process_alive(pid); }))
        << "signer " << pid << " outlived the engine";
  }

  TempDir dir_;
  std::optional<platform::TcpListener> node_ = [] {
    auto listener = platform::TcpListener::listen_loopback(0);
    EXPECT_TRUE(listener.has_value());
    return listener ? std::optional<platform::TcpListener>(std::move(*listener)) : std::nullopt;
  }();
};

TEST_F(EngineProcessTest, AnnouncesAListeningWindowOnOneLineAndStopsWhenTheHostGoes) {
  EngineProcess engine(args(recorder(), {"--exit-with-parent", "--open"}), environment());
  const auto line = engine.read_line();
  ASSERT_TRUE(line.has_value());
  const auto announced = engine::testing::parse_engine_line(*line);
  ASSERT_TRUE(announced.has_value()) << *line;
  EXPECT_EQ(announced->pid, engine.pid());
  EXPECT_TRUE(engine::testing::accepts_connection(announced->port));
  EXPECT_TRUE(engine::testing::accepts_connection(announced->port));

  engine.close_input();
  EXPECT_EQ(engine.read_line(), std::nullopt) << "standard output carries the ENGINE line alone";
  EXPECT_EQ(engine.wait(), (platform::ChildExit{0, std::nullopt}));
  const std::string errors = engine.error_stream();
  EXPECT_NE(errors.find("engine: could not open a browser ("), std::string::npos) << errors;
  EXPECT_TRUE(errors.ends_with("engine: the host is gone; exiting\n")) << errors;
  expect_no_signer_left();
}

TEST_F(EngineProcessTest, TheHostGoingAwayDuringStartUpEndsTheEngine) {
  // The recorder holds start-up at the vault's opening until the test lets it go on.
  EngineProcess engine(args(recorder(true), {"--exit-with-parent"}), environment());
  ASSERT_GT(recorded_pid(), 0);
  engine.close_input();
  EXPECT_EQ(engine.read_line(), std::nullopt) << "no ENGINE line from an unfinished start-up";
  EXPECT_EQ(engine.wait(), (platform::ChildExit{0, std::nullopt}));
  engine::testing::write_file(dir_.file("go"), "");
  EXPECT_EQ(engine.error_stream(), "engine: the host is gone; exiting\n");
  expect_no_signer_left();
}

TEST_F(EngineProcessTest, ALineThatIsNotTextFromTheHostEndsTheEngine) {
  EngineProcess engine(args(recorder(), {"--exit-with-parent"}), environment());
  ASSERT_TRUE(engine::testing::parse_engine_line(engine.read_line().value_or("")).has_value());
  engine.write_input("still here\n");
  engine.write_input("\xff\xfe\n");
  EXPECT_EQ(engine.wait(), (platform::ChildExit{0, std::nullopt}));
  EXPECT_EQ(engine.error_stream(), "engine: the host is gone; exiting\n");
}

TEST_F(EngineProcessTest, WithoutExitWithParentTheEngineNeverReadsItsInput) {
  EngineProcess engine(args(recorder()), environment());
  const auto announced = engine::testing::parse_engine_line(engine.read_line().value_or(""));
  ASSERT_TRUE(announced.has_value());
  engine.close_input();
  EXPECT_TRUE(engine::testing::accepts_connection(announced->port));
  engine.kill();
  EXPECT_EQ(engine.wait(), (platform::ChildExit{std::nullopt, SIGKILL}));
  expect_no_signer_left();
}

TEST_F(EngineProcessTest, KeepsServingAfterItsSignerWasKilled) {
  EngineProcess engine(args(recorder(), {"--exit-with-parent"}), environment());
  const auto announced = engine::testing::parse_engine_line(engine.read_line().value_or(""));
  ASSERT_TRUE(announced.has_value());
  ASSERT_EQ(::kill(recorded_pid(), SIGKILL), 0);
  EXPECT_TRUE(engine::testing::accepts_connection(announced->port));
  engine.close_input();
  EXPECT_EQ(engine.wait(), (platform::ChildExit{0, std::nullopt}));
}

TEST_F(EngineProcessTest, FatalStopsEndWithStatus101AndTheirStepsWordsAndLeaveNoSigner) {
  engine::testing::write_file(dir_.file("a-file"), "");
  const std::string exits_at_once = dir_.file("exits-at-once");
  engine::testing::write_file(exits_at_once, "#!/bin/sh\necho $$ > '" + dir_.file("pid") + "'\n", true);
  auto taken = platform::TcpListener::listen_loopback(0);
  ASSERT_TRUE(taken.has_value());

  // Options placed first win over the usual ones that follow: an option given twice keeps its first value.
  struct Case {
    std::vector<std::string> first;
    std::string signer;
    std::string first_words;
    bool signer_started;
    std::string vault;  // vault.json's contents, when there is one
  };
  const Case cases[] = {
      {{"--data-dir", dir_.file("a-file/data")}, recorder(), "data dir", false, ""},
      {{}, dir_.file("missing"), "the signer process: starting the signer ", false, ""},
      {{}, exits_at_once, "open the vault path", true, ""},
      {{}, recorder(), "open the vault path", true, "{ not json"},
      {{"--port", std::to_string(taken->port())}, recorder(), "serve", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_words);
    std::filesystem::remove(dir_.file("pid"));
    std::filesystem::remove_all(dir_.file("data"));
    if (!c.vault.empty()) {
      std::filesystem::create_directories(dir_.file("data"));
      engine::testing::write_file(dir_.file("data/vault.json"), c.vault);
    }
    std::vector<std::string> case_args = c.first;
    for (std::string& a : args(c.signer)) case_args.push_back(std::move(a));

    EngineProcess engine(case_args, environment());
    if (auto line = engine.read_line()) {
      ADD_FAILURE() << "a fatal stop announced a window: " << *line;
      engine.kill();
      continue;
    }
    EXPECT_EQ(engine.wait(), (platform::ChildExit{101, std::nullopt}));
    const std::string errors = engine.error_stream();
    EXPECT_TRUE(errors.starts_with(c.first_words + (c.first_words.ends_with(' ') ? "" : ": "))) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
    if (c.signer_started) expect_no_signer_left();
  }
}

TEST_F(EngineProcessTest, UnreadableDataFilesAreMovedAsideAndToldOnStandardError) {
  const std::string data = dir_.file("data");
  std::filesystem::create_directories(data);
  engine::testing::write_file(data + "/settings.json", "{\"rpc\": \"\xff\"}");
  engine::testing::write_file(data + "/history.json", R"([{"hash": "0x1", "to": null}])");
  engine::testing::write_file(data + "/sites.json", "[]");

  EngineProcess engine(args(recorder(), {"--exit-with-parent"}), environment());
  ASSERT_TRUE(engine::testing::parse_engine_line(engine.read_line().value_or("")).has_value());
  engine.close_input();
  EXPECT_EQ(engine.wait(), (platform::ChildExit{0, std::nullopt}));
  const std::string errors = engine.error_stream();
  std::smatch told;
  ASSERT_TRUE(std::regex_match(
      errors, told,
      std::regex("engine: settings\\.json could not be read \\(not UTF-8\\); moved aside to "
                 "(settings\\.json\\.unreadable-[0-9]+)\n"
                 "engine: history\\.json could not be read \\(invalid type: unit value, expected a string at line 1 "
                 "column 27\\); moved aside to (history\\.json\\.unreadable-[0-9]+)\n"
                 "engine: the host is gone; exiting\n")))
      << errors;
  EXPECT_EQ(engine::testing::read_file(data + "/" + told[1].str()), "{\"rpc\": \"\xff\"}");
  EXPECT_EQ(engine::testing::read_file(data + "/" + told[2].str()), R"([{"hash": "0x1", "to": null}])");
  EXPECT_TRUE(engine::parse_settings(engine::testing::read_file(data + "/settings.json")).has_value())
      << "start-up wrote the defaults in its place";
  EXPECT_FALSE(std::filesystem::exists(data + "/history.json")) << "written only when the history changes";
  EXPECT_EQ(engine::testing::read_file(data + "/sites.json"), "[]");
}

TEST_F(EngineProcessTest, ASignerOutlivesNoKilledEngine) {
  EngineProcess engine(args(recorder()), environment());
  ASSERT_TRUE(engine::testing::parse_engine_line(engine.read_line().value_or("")).has_value());
  engine.kill();
  EXPECT_EQ(engine.wait(), (platform::ChildExit{std::nullopt, SIGKILL}));
  expect_no_signer_left();
}

}  // namespace
