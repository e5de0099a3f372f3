/*
 * Tests the signer client against three kinds of signer: scripted in-process writer/readers, a
 * thread answering over real pipes, and real child processes started from small shell scripts or a
 * recorder. The in-process fakes pass their own streams to the stream constructor, so the client
 * has no program to start again and no child to reap. Calls go through the free functions
 * signer_call, signer_call_secret, open_vault, screen_name and is_unlocked, and the client's lock,
 * counter and lock-event count are observed only through what is written, read and returned.
 */
#include "engine/signer_client.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "engine/engine_state.h"
#include "engine/test_engine_state.h"
#include "engine/test_window_host.h"
#include "platform/file_system.h"
#include "platform/line_stream.h"
#include "testing/files.h"
#include "testing/known_phrase.h"
#include "testing/probes.h"
#include "testing/signer_recorder.h"
#include "testing/temp_folder.h"

namespace {

using corvan_testing::TempFolder;

// Parses a literal for a case table; a parse failure is recorded as a test failure naming the
// text, and a null value is returned so the table can still be built.
core::JsonValue json(std::string_view text) {
  auto value = core::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : core::JsonValue();
}

// A signer in this process without pipes: each write is recorded (or fails, or throws, as scripted) and
// each read takes the next scripted answer; when the script is used up the signer's output has ended.
class ScriptedSigner final : public platform::LineWriter, public platform::LineReader {
 public:
  // The write counter rises before the throw and failure checks, so failing_writes numbers count
  // every attempt, including ones that throw or fail; only successful writes reach `written`.
  [[nodiscard]] core::Result<void> write_line(std::string_view line) override {
    ++writes;
    if (throw_on_write) throw std::runtime_error("the pipe's writer failed unexpectedly");
    if (failing_writes.contains(writes)) return core::fail_os(EPIPE);
    written += line;
    return {};
  }
  // Returns an empty optional once the script is used up, which the client reports as "the signer
  // stopped".
  [[nodiscard]] core::Result<std::optional<std::string>> read_line() override {
    if (answers.empty()) return std::optional<std::string>();
    std::string answer = std::move(answers.front());
    answers.pop_front();
    return std::optional<std::string>(std::move(answer));
  }

  // Successful writes joined with nothing between them; the newlines seen here are the client's
  // own separate "\n" writes.
  std::string written;
  std::deque<std::string> answers;
  int writes = 0;
  std::set<int> failing_writes;  // numbered from 1; each call writes twice (the line, then "\n")
  bool throw_on_write = false;
};

// Runs the whole table through signer_call and signer_call_secret, each pass with a fresh client,
// so ids restart at 1. Trailing "\r\n", spaces or no newline still parse; "error" is ignored when
// "ok" is true; "ok" as a string, "error" as a number and a non-object answer all fall back to
// "signer error".
TEST(SignerCallTest, AnswersMapToResultsAndErrorsWithIdsRisingByOne) {
  struct Case {
    std::string answer;
    std::optional<std::string> result;  // compact JSON of the result, when the call succeeds
    core::ErrorKind kind = core::ErrorKind::Refused;
    std::string error_text;
  };
  const Case cases[] = {
      {"{\"id\":1,\"ok\":true,\"result\":{\"has_vault\":false}}\n", "{\"has_vault\":false}"},
      {"{\"ok\":true}\n", "null"},
      {"{\"ok\":true,\"result\":2}\r\n", "2"},
      {"{\"ok\":true,\"result\":3}   \n", "3"},
      {"{\"ok\":true,\"result\":4}", "4"},  // the output ended after the line, without its "\n"
      {"{\"ok\":\"true\",\"result\":1}\n", std::nullopt, core::ErrorKind::Refused, "refused: signer error"},
      {"{\"ok\":false,\"error\":42}\n", std::nullopt, core::ErrorKind::Refused, "refused: signer error"},
      {"{\"ok\":false}\n", std::nullopt, core::ErrorKind::Refused, "refused: signer error"},
      {"[true]\n", std::nullopt, core::ErrorKind::Refused, "refused: signer error"},
      // One "refused: " in front, whether the signer's text had it or not.
      {"{\"error\":\"refused: x\",\"id\":9,\"ok\":false}\n", std::nullopt, core::ErrorKind::Refused, "refused: x"},
      {"{\"error\":\"bad check\",\"id\":9,\"ok\":false}\n", std::nullopt, core::ErrorKind::Refused,
       "refused: bad check"},
      {"{\"error\":\"the wallet is locked\",\"ok\":true}\n", "null"},
      {"\n", std::nullopt, core::ErrorKind::Json, ""},
      {"{\"ok\":true} {}\n", std::nullopt, core::ErrorKind::Json, ""},
      {"{\"ok\":true,\"result\":\"\xff\"}\n", std::nullopt, core::ErrorKind::Io, "stream did not contain valid UTF-8"},
  };
  for (const bool secret : {false, true}) {
    SCOPED_TRACE(secret ? "signer_call_secret" : "signer_call");
    ScriptedSigner signer;
    for (const Case& c : cases) signer.answers.push_back(c.answer);
    engine::SignerClient client(signer, signer);
    // The secret path sends an empty member list, giving the same "{id,op}" line as the plain
    // path's empty object, and returns a copy of the SecretJson's value for comparison.
    const auto call = [&]() -> core::Result<core::JsonValue> {
      if (!secret) return engine::signer_call(client, "status", core::JsonValue::object());
      auto answer = engine::signer_call_secret(client, "status", {});
      if (!answer) return std::unexpected(std::move(answer.error()));
      return answer->value();
    };

    std::string expected_written;
    std::uint64_t id = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.answer);
      auto result = call();
      // Every case's write succeeds, so each call adds one line with the next id whether its
      // answer is a result or an error.
      expected_written += "{\"id\":" + std::to_string(++id) + ",\"op\":\"status\"}\n";
      if (c.result) {
        ASSERT_TRUE(result.has_value()) << core::error_text(result.error());
        EXPECT_EQ(core::to_json(*result), *c.result);
        continue;
      }
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, c.kind);
      if (!c.error_text.empty()) {
        EXPECT_EQ(core::error_text(result.error()), c.error_text);
      }
    }
    EXPECT_EQ(signer.written, expected_written);

    // The script is used up: the signer's output has ended, for this call and every later one.
    for (int i = 0; i < 2; ++i) {
      auto stopped = call();
      ASSERT_FALSE(stopped.has_value());
      EXPECT_EQ(stopped.error(), core::fail(core::ErrorKind::Refused, "the signer stopped").error());
    }
  }
}

TEST(SignerCallTest, RequestsCarryTheParamsWithTheClientsIdAndOpOnOneSortedLine) {
  struct Case {
    std::string op;
    core::JsonValue params;
    std::string line;
  };
  const Case cases[] = {
      {"status", core::JsonValue::null(), "{\"id\":1,\"op\":\"status\"}"},
      {"status", json("[1,2]"), "{\"id\":2,\"op\":\"status\"}"},
      {"lock", json("\"text\""), "{\"id\":3,\"op\":\"lock\"}"},
      {"open", json("{\"path\":\"/d/vault.json\",\"id\":\"mine\",\"op\":\"other\"}"),
       "{\"id\":4,\"op\":\"open\",\"path\":\"/d/vault.json\"}"},
      {"unlock", json("{\"z\":[1,{\"b\":2,\"a\":1}],\"password\":\"p\\u00e9 \\\"q\\\"\"}"),
       "{\"id\":5,\"op\":\"unlock\",\"password\":\"p\xc3\xa9 \\\"q\\\"\",\"z\":[1,{\"a\":1,\"b\":2}]}"},
  };
  for (const bool secret : {false, true}) {
    SCOPED_TRACE(secret ? "signer_call_secret" : "signer_call");
    ScriptedSigner signer;
    engine::SignerClient client(signer, signer);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      // One answer per case, pushed before the call, so the read never meets the end of the
      // script.
      signer.answers.push_back("{\"ok\":true}\n");
      signer.written.clear();
      const int writes_before = signer.writes;
      if (secret) {
        // The same members, written from where they lie.
        std::vector<engine::SecretMember> members;
        // Members point into c.params, which outlives the call; non-object params give no members,
        // matching signer_call, and case four's "id" and "op" members are dropped by the client.
        if (const auto* given = c.params.as_object()) {
          for (const core::JsonMember& member : *given) {
            members.push_back({.name = member.name, .value = &member.value});
          }
        }
        ASSERT_TRUE(engine::signer_call_secret(client, c.op, members).has_value());
      } else {
        ASSERT_TRUE(engine::signer_call(client, c.op, c.params).has_value());
      }
      EXPECT_EQ(signer.written, c.line + "\n");
      EXPECT_EQ(signer.writes, writes_before + 2) << "the line and its \"\\n\" are two writes";
    }
  }
}

// A pipe that breaks is shown as the signer having stopped, never as the pipe's own error.
TEST(SignerCallTest, AFailedWriteFailsThatCallButStillUsesUpItsId) {
  ScriptedSigner signer;
  // Call one uses writes 1 and 2. Call two fails at write 3 on its line and skips the "\n", so id
  // 2 never appears. Call three writes its line at 4 and fails the "\n" at 5. Call four uses
  // writes 6 and 7. Only calls one and four read, taking results 0 and 1.
  signer.failing_writes = {3, 5};  // the second call's line, the third call's "\n"
  for (int i = 0; i < 4; ++i) signer.answers.push_back("{\"ok\":true,\"result\":" + std::to_string(i) + "}\n");
  engine::SignerClient client(signer, signer);

  ASSERT_TRUE(engine::signer_call(client, "status", {}).has_value());
  for (int call = 2; call <= 3; ++call) {
    auto failed = engine::signer_call(client, "status", {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(core::error_text(failed.error()), "refused: the signer stopped");
  }
  ASSERT_TRUE(engine::signer_call(client, "status", {}).has_value());
  EXPECT_EQ(signer.written,
            "{\"id\":1,\"op\":\"status\"}\n{\"id\":3,\"op\":\"status\"}{\"id\":4,\"op\":\"status\"}\n");
}

// The exception thrown from the write leaves signer_call while the client's lock is held, which
// poisons it; the throw happens before any read, so one scripted answer is left.
TEST(SignerCallTest, ACallerThatFailsInsidePoisonsTheClientForEveryLaterCall) {
  ScriptedSigner signer;
  signer.answers = {"{\"ok\":true}\n", "{\"ok\":true}\n"};
  engine::SignerClient client(signer, signer);
  ASSERT_TRUE(engine::signer_call(client, "status", {}).has_value());

  signer.throw_on_write = true;
  std::thread failing([&] {
    try {
      (void)engine::signer_call(client, "lock", {});
      ADD_FAILURE() << "the write did not throw";
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();

  signer.throw_on_write = false;
  // Snapshot after the throw: the throwing write was counted but appended nothing, and the refused
  // calls below must change neither value.
  const std::string written = signer.written;
  const int writes = signer.writes;
  for (int i = 0; i < 2; ++i) {
    auto refused = engine::signer_call(client, "status", {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(core::error_text(refused.error()), "refused: signer lock");
  }
  EXPECT_EQ(signer.written, written);
  EXPECT_EQ(signer.writes, writes) << "nothing is written through a poisoned lock";
  EXPECT_EQ(signer.answers.size(), 1u) << "nothing is read through a poisoned lock";
}

// A signer on real pipes, run by a thread of this process: it answers each request with the next line
// of its script and, when the script is used up, ends as the test chose.
class PipeSigner {
 public:
  // CloseBoth closes both of the thread's ends once the script is used up; CloseOutputOnly closes
  // only the answer pipe and keeps draining requests.
  enum class End { CloseBoth, CloseOutputOnly };

  PipeSigner(std::vector<std::string> answers, End end) {
    // Makes a write into a pipe whose reading end is closed fail with an error rather than end the
    // test process with SIGPIPE.
    platform::ignore_broken_pipe();
    EXPECT_EQ(::pipe(requests_), 0);
    EXPECT_EQ(::pipe(answers_), 0);
    // Reads one request per scripted answer and stops early when a read fails or the request pipe
    // ends.
    thread_ = std::thread([this, answers = std::move(answers), end] {
      platform::FdLineReader in(requests_[0]);
      platform::FdLineWriter out(answers_[1]);
      for (const std::string& answer : answers) {
        auto request = in.read_line();
        if (!request || !*request) break;
        (void)out.write_line(answer);
      }
      // Closing the answer writer makes the client's next read_line find the end of output.
      close_fd(answers_[1]);
      if (end == End::CloseOutputOnly) {
        // Keep reading, so the client's writes still succeed and only its reads meet the end.
        for (;;) {
          auto request = in.read_line();
          if (!request || !*request) break;
        }
      }
      // Closing the request reader makes later client writes break, which the client reports as
      // "the signer stopped".
      close_fd(requests_[0]);
    });
    input_.emplace(requests_[1]);
    output_.emplace(answers_[0]);
  }
  // The client's ends are closed first, so a CloseOutputOnly thread still draining requests sees
  // their end and the join can return.
  ~PipeSigner() {
    close_fd(requests_[1]);
    close_fd(answers_[0]);
    if (thread_.joinable()) thread_.join();
  }
  // Waits until the signer has used up its script and ended (for CloseBoth).
  void wait_until_ended() { thread_.join(); }
  platform::LineWriter& input() { return *input_; }
  platform::LineReader& output() { return *output_; }

 private:
  // Marks the descriptor closed, so a second call on the same slot closes nothing.
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int requests_[2] = {-1, -1};
  int answers_[2] = {-1, -1};
  std::optional<platform::FdLineWriter> input_;
  std::optional<platform::FdLineReader> output_;
  std::thread thread_;
};

// The first section fails at the write, since both pipes are closed after wait_until_ended; the
// second still writes but finds the answers ended. wait_until_ended is used only for CloseBoth,
// because a CloseOutputOnly thread keeps reading until the destructor closes the request pipe.
TEST(SignerCallTest, ASignerThatExitedFailsThatCallAndEveryLaterOne) {
  {
    SCOPED_TRACE("the signer closed both pipes: the write breaks");
    PipeSigner signer({"{\"id\":1,\"ok\":true,\"result\":1}\n"}, PipeSigner::End::CloseBoth);
    engine::SignerClient client(signer.input(), signer.output());
    ASSERT_TRUE(engine::signer_call(client, "status", {}).has_value());
    signer.wait_until_ended();
    for (int i = 0; i < 3; ++i) {
      auto failed = engine::signer_call(client, "status", {});
      ASSERT_FALSE(failed.has_value());
      EXPECT_EQ(core::error_text(failed.error()), "refused: the signer stopped");
    }
  }
  {
    SCOPED_TRACE("the signer's output ended: the read finds the end");
    PipeSigner signer({"{\"id\":1,\"ok\":true,\"result\":1}\n"}, PipeSigner::End::CloseOutputOnly);
    engine::SignerClient client(signer.input(), signer.output());
    ASSERT_TRUE(engine::signer_call(client, "status", {}).has_value());
    for (int i = 0; i < 3; ++i) {
      auto failed = engine::signer_call(client, "status", {});
      ASSERT_FALSE(failed.has_value());
      EXPECT_EQ(core::error_text(failed.error()), "refused: the signer stopped");
    }
  }
}

// The plain file is written without an executable mode, so starting it fails with permission
// denied; the message is "starting the signer " and the path, then the system's text as
// core::error_text formats it.
TEST(SignerClientTest, AProgramThatCannotStartIsAnIoErrorNamingIt) {
  TempFolder dir;
  const std::string not_executable = dir.file("plain-file");
  ASSERT_TRUE(corvan_testing::write_file(not_executable, "#!/bin/sh\n"));
  struct Case {
    std::string program, text;
  };
  const Case cases[] = {
      {dir.file("missing"), "starting the signer " + dir.file("missing") + ": No such file or directory (os error 2)"},
      {not_executable, "starting the signer " + not_executable + ": Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    auto client = engine::SignerClient::start(c.program, {});
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().kind, core::ErrorKind::Io);
    EXPECT_EQ(core::error_text(client.error()), c.text);
  }
}

// The script answers its first request with its own pid ($$) and then execs sleep, so that pid
// stays the running child until the client is dropped.
TEST(SignerClientTest, DroppingTheClientEndsTheSignerAndWaitsForIt) {
  TempFolder dir;
  const std::string program = dir.file("stays");
  // Tells its process id as the answer to the first request, then never ends by itself.
  ASSERT_TRUE(corvan_testing::write_file(
      program, "#!/bin/sh\necho \"{\\\"ok\\\":true,\\\"result\\\":$$}\"\nexec /bin/sleep 1000\n", 0755));
  int pid = 0;
  {
    auto client = engine::SignerClient::start(program, {});
    ASSERT_TRUE(client.has_value()) << core::error_text(client.error());
    auto answer = engine::signer_call(*client, "status", {});
    ASSERT_TRUE(answer.has_value() && answer->as_u64().has_value());
    pid = static_cast<int>(*answer->as_u64());
    ASSERT_TRUE(corvan_testing::process_alive(pid));
  }
  // Waited for, not only killed: not even a zombie is left.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(errno, ESRCH);
}

// A signer child that was killed is reaped and no longer named; the next request starts a new one, opened
// as the first was, and the request goes to it.
TEST(SignerClientTest, AKilledSignerIsReapedAndTheNextRequestStartsANewOneOpenedAlike) {
  platform::ignore_broken_pipe();
  TempFolder dir;
  ASSERT_TRUE(corvan_testing::write_signer_recorder(dir.file("signer"), dir.path().string()));
  // The given list is the child's whole environment, reused as-is when the signer is started
  // again.
  auto client = engine::SignerClient::start(dir.file("signer"), {"CORVAN_SIGNER_LIGHT_KDF=1"});
  ASSERT_TRUE(client.has_value()) << core::error_text(client.error());
  core::JsonValue open = core::JsonValue::object();
  open.set("path", core::JsonValue::string(dir.file("vault.json")));
  ASSERT_TRUE(engine::open_vault(*client, open).has_value());
  core::JsonValue import = core::JsonValue::object();
  import.set("phrase", core::JsonValue::string(std::string(corvan_testing::kPhrase)))
      .set("password", core::JsonValue::string("long enough"));
  ASSERT_TRUE(engine::signer_call(*client, "import_phrase", std::move(import)).has_value());
  const int first = std::stoi(corvan_testing::read_file(dir.file("pid")));
  EXPECT_EQ(client->process_id(), first);
  EXPECT_EQ(client->watch()->lock_events, 0u);

  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // watch() reaps the killed child; reaping counts one lock event and nulls the streams, so
  // process_id then gives nullopt.
  ASSERT_TRUE(corvan_testing::eventually([&] { return !client->watch()->running; }));
  EXPECT_EQ(client->watch()->lock_events, 1u) << "a signer that ended counts as a lock";
  EXPECT_EQ(client->process_id(), std::nullopt);
  EXPECT_FALSE(corvan_testing::process_exists(first)) << "reaped, not left a zombie";

  // make_ready finds no input and a non-empty program, so it starts a new child and re-sends the
  // remembered "open" params before "status". The new child was not unlocked, hence "unlocked":
  // false.
  auto status = engine::signer_call(*client, "status", {});
  ASSERT_TRUE(status.has_value()) << core::error_text(status.error());
  const int second = std::stoi(corvan_testing::read_file(dir.file("pid")));
  EXPECT_NE(second, first);
  EXPECT_EQ(client->process_id(), second);
  EXPECT_EQ(status->find("has_vault")->as_bool(), true) << "the new signer was opened on the same vault";
  EXPECT_EQ(status->find("unlocked")->as_bool(), false);
}

// A signer nobody asks: the two decisions read the stored status alone.
class SilentSigner final : public platform::LineWriter, public platform::LineReader {
 public:
  [[nodiscard]] core::Result<void> write_line(std::string_view) override { return {}; }
  [[nodiscard]] core::Result<std::optional<std::string>> read_line() override { return std::optional<std::string>(); }
};

// is_unlocked ignores "has_vault", so the string "true" there gives "welcome" yet unlocked.
// Non-object statuses give "welcome", and a watch record gives "home" and unlocked whatever the
// stored status says.
TEST(ScreenNameTest, FollowsTheWatchRecordThenOnlyJsonTrueInTheStoredStatus) {
  platform::PosixFileSystem files;
  SilentSigner signer;
  engine::EngineState state = engine_test::test_state(files, "", std::nullopt, signer, signer);
  struct Case {
    std::string status;
    bool watch;
    std::string_view screen;
    bool unlocked;
  };
  const Case cases[] = {
      {"{}", false, "welcome", false},
      {"[true]", false, "welcome", false},
      {"null", false, "welcome", false},
      {R"({"has_vault": "true", "unlocked": true})", false, "welcome", true},
      {R"({"has_vault": 1})", false, "welcome", false},
      {R"({"has_vault": true})", false, "unlock", false},
      {R"({"has_vault": true, "unlocked": "true"})", false, "unlock", false},
      {R"({"has_vault": true, "unlocked": true})", false, "home", true},
      {"{}", true, "home", true},
      {R"({"has_vault": true, "unlocked": false})", true, "home", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + (c.watch ? " watch-only" : ""));
    state.signer_status = engine_test::json(c.status);
    // The state is shared across cases, so the watch record is cleared before each one sets its
    // own.
    state.watch.reset();
    if (c.watch) state.watch = engine::WatchFile{true, core::parse_address(corvan_testing::kPhraseAddress).value(), 1};
    EXPECT_EQ(engine::screen_name(state), c.screen);
    EXPECT_EQ(engine::is_unlocked(state), c.unlocked);
  }
}

}  // namespace
