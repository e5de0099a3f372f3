// The window's API when things go wrong around it: the engine killed in the middle of its writes, its
// signer killed under it, and bodies it must refuse; each time the engine is the built one under its host.
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "engine/data_records.h"
#include "engine/test_window_host.h"
#include "testing/loopback_client.h"

namespace {

using engine_test::kWide;

class WindowProcessTest : public engine_test::WindowHostTest {};

TEST_F(WindowProcessTest, AKillDuringSettingsWritesLeavesAFileThatReadsAsBeforeOrAsPosted) {
  start(false);
  ASSERT_EQ(post("api/settings", R"({"theme": "before"})").status, 200);
  std::string previous = "before";
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::uint16_t port = host_->line().port;
    const std::string prefix = "/t/" + host_->line().token + "/";
    std::atomic<int> answered = 0;
    std::thread poster([&] {
      for (int i = 0; i < 400; ++i) {
        const std::string body = "{\"theme\": \"" + std::to_string(round) + "-" + std::to_string(i) + "\"}";
        auto answer = corvan_testing::http_call(port, "POST", prefix + "api/settings", body);
        if (!answer || answer->status != 200) return;
        answered += 1;
      }
    });
    // Killed after a different number of answered writes each round, while the poster goes on writing.
    EXPECT_TRUE(corvan_testing::eventually([&] { return answered.load() >= 1 + round * 5; }, kWide));
    const auto killed = host_->kill();
    poster.join();
    ASSERT_TRUE(killed.has_value()) << killed.error();
    host_.reset();

    const auto saved = engine::parse_settings(corvan_testing::read_file(data_file("settings.json")));
    ASSERT_TRUE(saved.has_value()) << core::error_text(saved.error());
    EXPECT_TRUE(saved->theme == previous || saved->theme.starts_with(std::to_string(round) + "-")) << saved->theme;
    previous = saved->theme;

    start(false);
    EXPECT_EQ(host_->error_stream().find("could not be read"), std::string::npos) << host_->error_stream();
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
      EXPECT_EQ(entry.path().filename().string().find("unreadable"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(call("GET", "api/settings").body.find("\"theme\":" + core::json_quote(previous)) != std::string::npos,
              true);
  }
}

// A killed signer is replaced by the next request that needs one: the routes answer as the signer does,
// never with a broken pipe or a signer that stopped.
TEST_F(WindowProcessTest, AKilledSignerIsReplacedByTheNextSignerRouteWhileTheRestServes) {
  start(false);
  const int pid = signer_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(corvan_testing::eventually([&] { return !corvan_testing::process_alive(pid); }, kWide));

  const std::regex gone(R"re(signer stopped|Broken pipe|os error)re");
  const std::string password = R"({"password": "correct horse battery"})";
  const std::pair<std::string, std::string> calls[] = {
      {"api/unlock", password},
      {"api/lock", ""},
      {"api/create", password},
      {"api/create/confirm", "{}"},
      {"api/import", R"({"mode": "key", "data": "0x01", "password": "correct horse battery"})"},
      {"api/reveal", password},
      {"api/remove", password},
      {"api/backed-up", ""},
      {"api/unlock", password},
  };
  for (const auto& [rest, body] : calls) {
    SCOPED_TRACE(rest);
    const corvan_testing::HttpAnswer answer = post(rest, body);
    EXPECT_FALSE(std::regex_search(answer.body, gone)) << answer.body;
  }
  EXPECT_EQ(post("api/unlock", password), refused("refused: no wallet on this machine"));
  EXPECT_EQ(call("GET", "api/settings").status, 200);
  EXPECT_EQ(post("api/quit"), ok(R"({"ok":true})"));
  EXPECT_EQ(host_->wait_for_end(kWide), (platform::ChildExit{0, std::nullopt}));
}

TEST_F(WindowProcessTest, ABodyItRefusesCostsOnlyItsOwnCall) {
  start(false);
  std::string nested(257, '[');
  nested += std::string(257, ']');
  const std::pair<std::string, std::string> bodies[] = {
      {"{\"password\": ", core::error_text(core::parse_json("{\"password\": ").error())},
      {nested, core::error_text(core::parse_json(nested).error())},
  };
  for (const auto& [body, error] : bodies) {
    SCOPED_TRACE(body.substr(0, 20));
    EXPECT_EQ(post("api/unlock", body), refused(error));
    EXPECT_EQ(call("GET", "api/settings").status, 200);
  }
  // One byte over the bound is refused from the head alone, the body unsent.
  auto client = corvan_testing::LoopbackClient::connect(host_->line().port);
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(client->send("POST /t/" + host_->line().token +
                           "/api/unlock HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"));
  EXPECT_EQ(client->read_all(),
            corvan_testing::http_answer(400, "Bad Request", "application/json", R"({"error":"body too large"})"));
  EXPECT_EQ(call("GET", "api/settings").status, 200);
}

}  // namespace
