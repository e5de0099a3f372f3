/*
 * Runs WindowHandler in this process, calling handle directly. Each handler sits on a new
 * SharedState over a temporary folder whose ui folder the fixture fills. A GoneSigner records any
 * line written to it, and a fake clock drives activity times. The tests cover routing by token,
 * method and exact path; which calls mark activity; file serving and its refusals; a poisoned
 * state lock; and api/lock while another call holds the state.
 */
#include "engine/window/window_handler.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/json.h"
#include "engine/data_records.h"
#include "engine/test_engine_state.h"
#include "engine/window/static_files.h"
#include "platform/file_system.h"
#include "platform/line_stream.h"
#include "testing/files.h"
#include "testing/platform_fakes.h"
#include "testing/temp_folder.h"

namespace {

using engine::HttpResponse;
using namespace std::string_literals;

// 32 hex characters. Every request path must begin with kPrefix, which keeps the trailing slash.
const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kPrefix = "/t/" + kToken + "/";

// A signer whose output has ended: no route of these tests may get as far as asking it.
class GoneSigner final : public platform::LineWriter, public platform::LineReader {
 public:
  // Keeps every line it is given, so a test can check that nothing was sent to the signer.
  [[nodiscard]] core::Result<void> write_line(std::string_view line) override {
    written += line;
    return {};
  }
  [[nodiscard]] core::Result<std::optional<std::string>> read_line() override {
    // An empty optional, read as the signer's output having ended.
    return std::optional<std::string>();
  }
  std::string written;
};

HttpResponse json_answer(std::uint16_t status, std::string body) {
  return HttpResponse{status, "application/json", std::move(body), std::nullopt};
}

// Has the same shape as the handler's own error answer: status 400 and {"error": text} in compact
// JSON.
HttpResponse error_answer(std::string text) {
  core::JsonValue body = core::JsonValue::object();
  body.set("error", core::JsonValue::string(std::move(text)));
  return json_answer(400, core::to_json(body));
}

// The answer to a body that is not JSON: the JSON reader's own error.
HttpResponse json_error(std::string_view body) {
  // Uses the parser's own text, so the expectation follows the JSON reader whatever its wording.
  return error_answer(core::error_text(core::parse_json(body).error()));
}

// The window's handler in this process, on a state of its own with the --ui folder below.
class WindowHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names include "js" and "api" with no dot, "PAGE.HTML" in upper case and an unlisted
    // ".txt", so the extension table is tested at its edges.
    const std::pair<std::string, std::string> files[] = {
        {"index.html", "<!doctype html>"}, {"app.js", "export {}"},  {"mod.mjs", "export const a = 1;"},
        {"style.css", "body {}"},          {"data.json", "{}"},       {"icon.svg", "<svg/>"},
        {"pic.png", "\x89PNG\r\n"s},       {"font.woff2", "wOF2"},     {"js", "let js;"},
        {"PAGE.HTML", "<p>"},              {"notes.txt", "notes"},     {"api", "a file named api"},
    };
    std::filesystem::create_directories(folder_.file("ui"));
    for (const auto& [name, contents] : files) {
      ASSERT_TRUE(corvan_testing::write_file(folder_.file("ui/" + name), contents).has_value());
    }
  }

  // A handler over a new state; `ui` false: started without --ui.
  std::unique_ptr<engine::WindowHandler> window(bool ui = true) {
    // A new state on each call, so no test sees another's activity, quotes or poisoned lock.
    // signer_ serves as both the writer and the reader.
    auto state = std::make_shared<engine::SharedState>(engine_test::test_state(
        files_, folder_.path().string(), ui ? std::optional<std::string>(folder_.file("ui")) : std::nullopt, signer_,
        signer_));
    return std::make_unique<engine::WindowHandler>(kPrefix, std::move(state),
                                                   engine::WindowContext{.clock = clock_, .quit_delay = {}});
  }

  // -1 when the lock cannot be taken, which these tests never expect.
  static std::int64_t last_activity(const engine::WindowHandler& handler) {
    auto held = handler.state()->lock();
    return held ? (*held)->last_activity : -1;
  }

  corvan_testing::TempFolder folder_;
  platform::PosixFileSystem files_;
  corvan_testing::FakeClock clock_;
  GoneSigner signer_;
};

TEST_F(WindowHandlerTest, RoutesByTokenMethodAndExactPath) {
  const auto handler = window();
  // The settings answer expected from a new test state.
  const std::string settings = core::to_json(engine::settings_json(engine::Settings{
      "http://127.0.0.1:9/", 5, "system", true, {}}));
  const HttpResponse index = {200, "text/html; charset=utf-8", "<!doctype html>", std::nullopt};
  const HttpResponse no_token = json_answer(403, R"({"error":"no token"})");
  const HttpResponse not_in_build = error_answer("not in this build");
  const HttpResponse missing_password = error_answer("missing password");
  // nested_256 is 256 arrays deep and nested_257 is 257. The parser accepts the first, and unlock
  // then wants a password. The second fails on the depth limit, as the check at the end confirms.
  std::string nested_256(256, '[');
  nested_256 += std::string(256, ']');
  const std::string nested_257 = "[" + nested_256 + "]";
  struct Case {
    std::string method, path, body;
    HttpResponse expected;
  };
  // The query is cut before the prefix check: "/t/<token>?/" lacks the slash and gets 403.
  // "?api/settings" after the prefix becomes the root and serves index.html even to POST. "api"
  // without a slash is a file. Routes match the method's case, the path's case and the exact path:
  // "post", a trailing slash, "Activity" and an extra segment all answer "not in this build".
  const Case cases[] = {
      {"GET", "/t/" + kToken, "", no_token},
      {"GET", "/t/" + kToken + "?/", "", no_token},
      {"GET", "/t/ffffffffffffffffffffffffffffffff/api/settings", "", no_token},
      {"POST", "/T/" + kToken + "/api/activity", "", no_token},
      {"GET", kPrefix + "?from=host", "", index},
      {"GET", kPrefix, "", index},
      {"POST", kPrefix + "?api/settings", "", index},
      {"GET", kPrefix + "api/settings?x=1", "", json_answer(200, settings)},
      {"GET", kPrefix + "api/settings", "[not json", json_error("[not json")},
      {"GET", kPrefix + "api", "", {200, "application/octet-stream", "a file named api", std::nullopt}},
      {"GET", kPrefix + "api/", "", not_in_build},
      {"GET", kPrefix + "api/lock", "", not_in_build},
      {"POST", kPrefix + "api/state", "", not_in_build},
      {"PUT", kPrefix + "api/settings", "", not_in_build},
      {"post", kPrefix + "api/activity", "", not_in_build},
      {"POST", kPrefix + "api/activity/", "", not_in_build},
      {"POST", kPrefix + "api/Activity", "", not_in_build},
      {"POST", kPrefix + "api/activity/more", "", not_in_build},
      {"POST", kPrefix + "api/activity", "", json_answer(200, R"({"ok":true})")},
      {"GET", kPrefix + "api/tx/", "", error_answer("a hash has 32 bytes")},
      {"GET", kPrefix + "api/tx/0xzz?x=1", "", error_answer(core::error_text(core::hex_decode("0xzz").error()))},
      {"POST", kPrefix + "api/tx/0x00", "", not_in_build},
      {"GET", kPrefix + "api/tx", "", not_in_build},
      {"POST", kPrefix + "api/unlock", "", missing_password},
      {"POST", kPrefix + "api/unlock", "[\"password\"]", missing_password},
      {"POST", kPrefix + "api/unlock", "\"password\"", missing_password},
      {"POST", kPrefix + "api/unlock", R"({"password": 12345678})", missing_password},
      {"POST", kPrefix + "api/unlock", nested_256, missing_password},
      {"POST", kPrefix + "api/unlock", nested_257, json_error(nested_257)},
      // A route's error is escaped where it becomes the answer, whatever text it holds.
      {"GET", kPrefix + "api/tx/\x1bz", "", error_answer(R"(not a hex digit: \u001b)")},
      {"POST", kPrefix + "api/import", R"({"mode": "se\u202eed\n", "data": ""})",
       error_answer(R"(unknown import mode se\u202eed\n)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body.substr(0, 20));
    // Each case goes through the same handler and state, in order.
    EXPECT_EQ(handler->handle({c.method, c.path, {}, c.body}), c.expected);
  }
  EXPECT_EQ(signer_.written, "") << "no call above reaches the signer";
  // Shows that the 257-deep failure comes from recursion depth, not some other parse error.
  EXPECT_NE(core::error_text(core::parse_json(nested_257).error()).find("recursion limit exceeded"), std::string::npos);
}

// The idle lock counts the person, not the window's polling: reading calls keep no wallet unlocked.
TEST_F(WindowHandlerTest, OnlyPostRoutesMarkActivityFailingOnesIncludedNotBodiesThatAreNotJson) {
  const auto handler = window();
  const struct {
    std::string method, path, body;
    bool marks;
  } cases[] = {
      {"GET", "api/settings", "", false},       {"GET", "api/state", "", false},
      {"GET", "api/bridge/pending", "", false}, {"GET", "api/tx/0x12", "", false},
      {"POST", "api/unlock", "{}", true},       {"POST", "api/activity", "", true},
      {"DELETE", "api/", "", false},            {"POST", "api/no-such-route", "", false},
      {"POST", "api/activity", "{", false},     {"POST", "api/activity", "{} {}", false},
      {"GET", "index.html", "", false},
  };
  std::int64_t now = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    const std::int64_t before = last_activity(*handler);
    // The clock moves one step before each call, so a mark shows as the new value and no mark as
    // the old one.
    clock_.monotonic = ++now;
    (void)handler->handle({c.method, kPrefix + c.path, {}, c.body});
    EXPECT_EQ(last_activity(*handler), c.marks ? now : before);
  }
}

// Checks each name against the extension table and then against the file's bytes on disk.
TEST_F(WindowHandlerTest, ServesTheUiFolderByTheExtensionsTable) {
  const auto handler = window();
  struct Case {
    std::string name;
    std::optional<std::string> type;  // none: 404
  };
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"", "text/html; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"mod.mjs", "text/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"data.json", "application/json"},
      {"icon.svg", "image/svg+xml"},
      {"pic.png", "image/png"},
      {"font.woff2", "font/woff2"},
      {"js", "text/javascript; charset=utf-8"},
      {"PAGE.HTML", "application/octet-stream"},
      {"notes.txt", "application/octet-stream"},
      {"missing.html", std::nullopt},
      {"../ui/index.html", std::nullopt},
      {"sub/..", std::nullopt},
      {"/index.html", std::nullopt},
      {"index.html\0.png"s, std::nullopt},
      {"pic.png\0"s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResponse answer = handler->handle({"GET", kPrefix + c.name, {}, ""});
    if (!c.type) {
      EXPECT_EQ(answer, engine::not_found());
      continue;
    }
    // The root path serves index.html, so its bytes are the ones compared.
    const std::string file = c.name.empty() ? "index.html" : c.name;
    const std::string bytes = corvan_testing::read_file(folder_.file("ui/" + file));
    EXPECT_EQ(answer, (HttpResponse{200, *c.type, bytes, std::nullopt}));
  }
  // Without --ui, every file and the root answer 404.
  EXPECT_EQ(window(false)->handle({"GET", kPrefix + "index.html", {}, ""}), engine::not_found());
  EXPECT_EQ(window(false)->handle({"GET", kPrefix, {}, ""}), engine::not_found());
}

// Only regular files of at most max_static_file_bytes, found inside the folder: a FIFO is not waited
// for, and a link is followed only while it stays in the folder.
TEST_F(WindowHandlerTest, ServesOnlyRegularFilesInsideTheUiFolder) {
  // Builds one refused case of each kind: a FIFO, links out of the folder (absolute, relative and
  // through a folder), a device, a folder, and a file one byte over the cap. Two links that stay
  // inside the folder are also made and must work.
  const std::string ui = folder_.file("ui");
  ASSERT_TRUE(corvan_testing::write_file(folder_.file("secret.txt"), "outside").has_value());
  std::filesystem::create_directories(ui + "/sub");
  ASSERT_TRUE(corvan_testing::write_file(ui + "/sub/page.html", "<p>inner</p>").has_value());
  ASSERT_EQ(::mkfifo((ui + "/pipe.js").c_str(), 0600), 0);
  std::filesystem::create_symlink(folder_.file("secret.txt"), ui + "/out.txt");
  std::filesystem::create_symlink("../secret.txt", ui + "/up.txt");
  std::filesystem::create_symlink(folder_.path(), ui + "/parent");
  std::filesystem::create_symlink("/dev/zero", ui + "/zero.js");
  std::filesystem::create_symlink("sub/page.html", ui + "/inner.html");
  std::filesystem::create_symlink("sub", ui + "/same");
  ASSERT_TRUE(corvan_testing::write_file(ui + "/big.png", "").has_value());
  // The file is grown to max_static_file_bytes plus 1 without writing its bytes.
  std::filesystem::resize_file(ui + "/big.png", engine::max_static_file_bytes + 1);
  const auto handler = window();
  struct Case {
    std::string name;
    std::optional<std::string> body;  // none: 404
  };
  const Case cases[] = {
      {"pipe.js", std::nullopt},        {"out.txt", std::nullopt},       {"up.txt", std::nullopt},
      {"parent/secret.txt", std::nullopt}, {"zero.js", std::nullopt},   {"sub", std::nullopt},
      {"big.png", std::nullopt},        {"inner.html", "<p>inner</p>"}, {"same/page.html", "<p>inner</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResponse answer = handler->handle({"GET", kPrefix + c.name, {}, ""});
    if (!c.body) {
      EXPECT_EQ(answer, engine::not_found());
    } else {
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body, *c.body);
    }
  }
}

// Throwing while the lock is held poisons it. After that, every window route, unknown ones such as
// PUT api/nothing included, answers "refused: engine lock".
TEST_F(WindowHandlerTest, APoisonedStateLockRefusesEveryApiCallAndHidesTheFiles) {
  const auto handler = window();
  try {
    auto held = handler->state()->lock();
    ASSERT_TRUE(held.has_value());
    throw std::runtime_error("a route failed while holding the state");
  } catch (const std::runtime_error&) {
  }
  const HttpResponse engine_lock = error_answer("refused: engine lock");
  for (const engine::Route& route : engine::window_routes()) {
    SCOPED_TRACE(route.path);
    EXPECT_EQ(handler->handle({std::string(route.method), kPrefix + std::string(route.path), {}, "{}"}), engine_lock);
  }
  // api/quit gets the same refusal, so the window cannot end a poisoned engine.
  EXPECT_EQ(handler->handle({"POST", kPrefix + "api/quit", {}, ""}), engine_lock) << "the window cannot end it";
  EXPECT_EQ(handler->handle({"PUT", kPrefix + "api/nothing", {}, ""}), engine_lock);
  EXPECT_EQ(handler->handle({"GET", kPrefix + "index.html", {}, ""}), engine::not_found());
  // A wrong token is answered 403 before the state is reached.
  EXPECT_EQ(handler->handle({"GET", "/t/other/", {}, ""}), json_answer(403, R"({"error":"no token"})"));
  EXPECT_EQ(signer_.written, "");
}

// api/lock while another call holds the state, as a quote waiting for a silent node does: the signer is
// locked and the answer given at once; the quotes and the stored status follow at the state's next holder.
TEST(WindowLockTest, LocksTheSignerWhileAnotherCallHoldsTheState) {
  engine_test::FakeSigner signer;
  platform::PosixFileSystem files;
  corvan_testing::FakeClock clock;
  auto shared = std::make_shared<engine::SharedState>(
      engine_test::test_state("http://127.0.0.1:9/", engine::SignerClient(signer, signer), files));
  (*shared->lock())->quotes["q"] = engine::Quote{};
  // The constructor finds the signer client under the lock once, so api/lock can reach it later
  // without taking the lock.
  const engine::WindowHandler handler(kPrefix, shared, engine::WindowContext{.clock = clock});

  std::future<HttpResponse> answer;
  {
    // While this block holds the state, api/lock runs on another thread and must finish without
    // the lock.
    auto held = shared->lock();
    answer = std::async(std::launch::async, [&] { return handler.handle({"POST", kPrefix + "api/lock", {}, ""}); });
    EXPECT_EQ(answer.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "api/lock waited for the state";
    // The quote stays while the state is held: clearing it waits for the next holder.
    EXPECT_EQ((*held)->quotes.size(), 1u);
  }
  // The answer reports the signer as locked at once.
  EXPECT_EQ(answer.get(), json_answer(200, core::to_json(engine_test::signer_status(false))));
  EXPECT_EQ(signer.ops, (std::vector<std::string>{"lock"}));

  // This call is the state's next holder. It clears the quotes, stores the locked status and asks
  // the signer for its status once.
  EXPECT_EQ(handler.handle({"GET", kPrefix + "api/settings", {}, ""}).status, 200);
  auto held = shared->lock();
  EXPECT_TRUE((*held)->quotes.empty());
  EXPECT_EQ((*held)->signer_status, engine_test::signer_status(false));
  EXPECT_EQ(signer.ops, (std::vector<std::string>{"lock", "status"}));
}

}  // namespace
