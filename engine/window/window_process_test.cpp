// The window's API when things go wrong around it: the engine killed in the middle of its writes, its
// signer killed under it, bodies it must refuse, and its memory read for the secrets that passed through
// it; each time the engine is the built one under its host.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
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

// How often `needle` stands in the readable memory of process `pid` (/proc/<pid>/maps and /proc/<pid>/mem;
// regions the system will not give are passed over); nullopt when that memory cannot be read at all.
std::optional<std::size_t> count_in_memory(int pid, std::string_view needle) {
  const std::string base = "/proc/" + std::to_string(pid);
  const int mem = ::open((base + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return std::nullopt;
  std::istringstream maps(corvan_testing::read_file(base + "/maps"));
  std::size_t found = 0;
  std::size_t regions_read = 0;
  std::string line;
  std::string chunk;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    if (perms.empty() || perms[0] != 'r') continue;
    const std::size_t dash = range.find('-');
    std::uint64_t at = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // Read in pieces that overlap by the needle's length, so that none is missed at a seam.
    constexpr std::uint64_t piece = 1 << 20;
    bool read_any = false;
    while (at < end) {
      const std::uint64_t size = std::min<std::uint64_t>(piece + needle.size(), end - at);
      chunk.resize(size);
      const ssize_t n = ::pread(mem, chunk.data(), size, static_cast<off_t>(at));
      if (n <= 0) break;
      read_any = true;
      const std::string_view got(chunk.data(), static_cast<std::size_t>(n));
      for (std::size_t pos = got.find(needle); pos != std::string_view::npos; pos = got.find(needle, pos + 1)) {
        if (pos < piece || at + piece >= end) ++found;  // the overlap is counted in the next piece
      }
      if (static_cast<std::uint64_t>(n) < size || at + size >= end) break;
      at += piece;
    }
    regions_read += read_any;
  }
  ::close(mem);
  if (regions_read == 0) return std::nullopt;
  return found;
}

// The soft and hard "Max core file size" of process `pid` as /proc/<pid>/limits writes them.
std::string core_file_limit(int pid) {
  std::istringstream limits(corvan_testing::read_file("/proc/" + std::to_string(pid) + "/limits"));
  std::string line;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max core file size")) continue;
    std::istringstream fields(line.substr(18));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "not found";
}

// The members of `array` as the engine's JSON writes them, from `first` for `count`, joined by ",".
std::string joined(const core::JsonValue& array, std::size_t first, std::size_t count) {
  std::string text;
  const auto* items = array.as_array();
  for (std::size_t i = first; items != nullptr && i < first + count && i < items->size(); ++i) {
    text += (i == first ? "" : ",") + core::to_json((*items)[i]);
  }
  return text;
}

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

// Passwords, recovery words and keys only pass through the engine: once a call is answered none of them
// is left in its memory, and it never dumps core. The signer may hold them; it is another process.
TEST_F(WindowProcessTest, KeepsNoCopyOfAPasswordOrTheWordsAndCannotDumpCore) {
  start(false);
  const int pid = host_->pid();
  EXPECT_EQ(core_file_limit(pid), "0 0");
#if defined(__SANITIZE_ADDRESS__)
  // Reading terabytes of the sanitizer's reserved shadow memory builds page tables for all of it, which
  // takes the machine's memory and ends the engine.
  GTEST_SKIP() << "a sanitizer's shadow memory cannot be scanned whole";
#endif
  if (!count_in_memory(pid, "ENGINE")) GTEST_SKIP() << "the engine's memory cannot be read here";

  // A password short enough to live inside a std::string, and a long one that does not.
  for (const std::string password : {"Qv7#tZp9!wLx", "a long and rather distinctive pass phrase, 4711-Kq"}) {
    SCOPED_TRACE(password);
    const std::string with_password = "{\"password\":" + core::json_quote(password) + "}";
    const corvan_testing::HttpAnswer created = post("api/create", with_password);
    ASSERT_EQ(created.status, 200) << created.body;
    const core::JsonValue words = *engine_test::json(created.body).find("words");
    ASSERT_EQ(words.as_array()->size(), 24U);
    std::string checks = "[";
    for (std::size_t i : {0U, 11U, 23U}) {
      checks += (i == 0 ? "" : ",") + std::string(R"({"index":)") + std::to_string(i) +
                R"(,"word":)" + core::to_json((*words.as_array())[i]) + "}";
    }
    ASSERT_EQ(post("api/create/confirm", R"({"checks":)" + checks + "]}").status, 200);
    for (int round = 0; round < 20; ++round) {
      ASSERT_EQ(post("api/lock").status, 200);
      ASSERT_EQ(post("api/unlock", with_password).status, 200) << "round " << round;
    }
    const corvan_testing::HttpAnswer revealed = post("api/reveal", with_password);
    ASSERT_EQ(revealed.status, 200);
    const std::string key = *engine_test::json(revealed.body).find("key")->as_string();

    // Parts too: a freed block keeps all but its first bytes (the allocator's links overwrite those).
    const std::string needles[] = {password, password.substr(4), joined(words, 0, 24), joined(words, 10, 3),
                                   key.substr(2, 32), key.substr(40)};
    for (const std::string& needle : needles) {
      EXPECT_EQ(count_in_memory(pid, needle), std::optional<std::size_t>(0)) << needle;
    }
    ASSERT_EQ(post("api/remove", with_password).status, 200);
  }
}

}  // namespace
