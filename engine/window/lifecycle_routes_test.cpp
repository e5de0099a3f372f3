// The wallet's lifecycle as the window drives it: the built engine, the real signer (light key
// derivation) behind a recorder, every answer compared whole.
#include "engine/window/lifecycle_routes.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "engine/data_records.h"
#include "engine/test_window_host.h"
#include "platform/clock.h"
#include "testing/known_phrase.h"

namespace {

using corvan_testing::HttpAnswer;
using engine_test::json;
using engine_test::kWide;

// The one password of these tests; it passes the signer's eight-character minimum, and the first
// test's last check searches standard error for it.
const std::string kPassword = "correct horse battery";

// The signer's status as the engine answers it: sorted keys, compact.
std::string status(std::string_view address, bool backed_up, bool fresh, bool has_vault, std::string_view kind,
                   bool unlocked) {
  const auto word = [](bool b) { return b ? std::string("true") : std::string("false"); };
  // Empty text becomes JSON null, so an absent address or kind reads as null, as in kNoWallet.
  const auto text_or_null = [](std::string_view t) {
    return t.empty() ? std::string("null") : "\"" + std::string(t) + "\"";
  };
  // Keys in sorted order with no spaces, so the string equals the engine's answer byte for byte;
  // status("", false, false, false, "", false) gives
  // {"address":null,"backed_up":false,"fresh_phrase_pending":false,"has_vault":false,"kind":null,"unlocked":false}.
  return "{\"address\":" + text_or_null(address) + ",\"backed_up\":" + word(backed_up) +
         ",\"fresh_phrase_pending\":" + word(fresh) + ",\"has_vault\":" + word(has_vault) +
         ",\"kind\":" + text_or_null(kind) + ",\"unlocked\":" + word(unlocked) + "}";
}
const std::string kNoWallet = status("", false, false, false, "", false);

// Plain concatenation without escaping: the password must hold no quote or backslash.
std::string password_body(std::string_view password) { return "{\"password\":\"" + std::string(password) + "\"}"; }

// The words of a create answer.
std::vector<std::string> words_of(const core::JsonValue& answer) {
  std::vector<std::string> words;
  // A missing or non-array "words" gives an empty list, which the 24-word check then catches; a
  // non-string entry becomes empty text so the positions stay aligned.
  if (const core::JsonValue* list = answer.find("words"); list != nullptr && list->as_array() != nullptr) {
    for (const core::JsonValue& word : *list->as_array()) words.push_back(word.as_string() ? *word.as_string() : "");
  }
  return words;
}

// Index counts from zero while the signer's refusals count from one: a wrong word at index 0 is
// refused as "word 1".
std::string check(std::size_t index, std::string_view word) {
  return "{\"index\":" + std::to_string(index) + ",\"word\":\"" + std::string(word) + "\"}";
}

class LifecycleRoutesTest : public engine_test::WindowHostTest {};

TEST_F(LifecycleRoutesTest, CreateConfirmLockUnlockRevealBackUpAndRemove) {
  start();
  // The screen is still "welcome", so the refusal comes from the missing password.
  EXPECT_EQ(post("api/create", "{}"), refused("missing password"));
  const HttpAnswer created = post("api/create", password_body(kPassword));
  ASSERT_EQ(created.status, 200) << created.body;
  const core::JsonValue answer = json(created.body);
  const std::string address = answer.find("address") && answer.find("address")->as_string()
                                  ? *answer.find("address")->as_string()
                                  : "";
  const std::vector<std::string> words = words_of(answer);
  ASSERT_EQ(words.size(), 24u) << created.body;
  EXPECT_EQ(created.body, "{\"address\":\"" + address + "\",\"words\":" + core::to_json(*answer.find("words")) + "}");
  // The network row is still the built-in first one: its chain id becomes the vault's hint.
  EXPECT_TRUE(std::regex_search(recorded("input"), std::regex(R"(\{"chain_id":7310,"id":3,"op":"create",)")))
      << "the create request as the signer got it";

  // Once a wallet exists the screen check comes first, so even a body without a password gets the
  // existing-wallet refusal.
  EXPECT_EQ(post("api/create", "{}"), refused("refused: a wallet already exists on this machine"));
  EXPECT_EQ(post("api/create", password_body(kPassword)), refused("refused: a wallet already exists on this machine"));

  // Two right words are still refused: the signer asks for three.
  EXPECT_EQ(post("api/create/confirm", "{\"checks\":[" + check(0, words[0]) + "," + check(5, words[5]) + "]}"),
            refused("refused: three words are checked"));
  // Any word other than the real first one serves as the wrong one.
  const std::string wrong = words[0] == "zoo" ? "abandon" : "zoo";
  EXPECT_EQ(post("api/create/confirm",
                 "{\"checks\":[" + check(0, wrong) + "," + check(5, words[5]) + "," + check(23, words[23]) + "]}"),
            refused("refused: word 1 is not right"));
  // Three right words set backed_up and clear fresh_phrase_pending while the vault stays unlocked.
  EXPECT_EQ(post("api/create/confirm",
                 "{\"checks\":[" + check(0, words[0]) + "," + check(5, words[5]) + "," + check(23, words[23]) + "]}"),
            ok(status(address, true, false, true, "phrase", true)));

  EXPECT_EQ(post("api/lock"), ok(status(address, true, false, true, "phrase", false)));
  EXPECT_EQ(post("api/unlock", password_body("not the password")),
            refused("refused: wrong password, or the vault file is damaged"));
  // After the wrong password the right one still unlocks the vault.
  EXPECT_EQ(post("api/unlock", password_body(kPassword)), ok(status(address, true, false, true, "phrase", true)));

  const HttpAnswer revealed = post("api/reveal", password_body(kPassword));
  ASSERT_EQ(revealed.status, 200) << revealed.body;
  // The key is 64 lowercase hex digits after 0x, and the words must equal those of create.
  EXPECT_TRUE(std::regex_match(revealed.body, std::regex(R"(\{"key":"0x[0-9a-f]{64}","words":\[.*\]\})")))
      << revealed.body;
  EXPECT_EQ(words_of(json(revealed.body)), words);

  // backed_up is already true after confirm, so the status is unchanged.
  EXPECT_EQ(post("api/backed-up"), ok(status(address, true, false, true, "phrase", true)));
  EXPECT_EQ(post("api/remove", "{}"), refused("missing password"));
  // Removal drops the vault file and brings back the "welcome" screen, which lets a new create
  // succeed.
  EXPECT_EQ(post("api/remove", password_body(kPassword)), ok(kNoWallet));
  EXPECT_FALSE(std::filesystem::exists(data_file("vault.json")));
  EXPECT_EQ(post("api/create", password_body(kPassword)).status, 200) << "a new wallet after the removal";

  // No password of the above reached standard error.
  EXPECT_EQ(host_->error_stream().find(kPassword), std::string::npos);
}

TEST_F(LifecycleRoutesTest, ImportsAPhraseAKeyOrAnAddressToWatch) {
  start();
  const std::string key = "0x0000000000000000000000000000000000000000000000000000000000000001";
  const std::string key_address = "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf";
  const std::string phrase(corvan_testing::kPhrase);

  // Modes are matched exactly, so "SEED" is unknown while no wallet exists.
  EXPECT_EQ(post("api/import", "{\"mode\":\"SEED\",\"data\":\"" + phrase + "\"}"),
            refused("unknown import mode SEED"));
  // Mode is read before data, so a body missing both reports the mode.
  EXPECT_EQ(post("api/import", "{\"data\":\"" + phrase + "\"}"), refused("missing mode"));
  EXPECT_EQ(post("api/import", "{\"mode\":\"seed\"}"), refused("missing data"));
  // No password member: the empty one goes to the signer, whose rule it is.
  EXPECT_EQ(post("api/import", "{\"mode\":\"seed\",\"data\":\"" + phrase + "\"}"),
            refused("refused: the password needs at least 8 characters"));
  EXPECT_EQ(post("api/import", "{\"mode\":\"key\",\"data\":\"" + key + "\",\"password\":\"" + kPassword + "\"}"),
            ok("{\"address\":\"" + key_address + "\"}"));
  // With a wallet in place the screen check comes before any mode is read, even an unknown one.
  EXPECT_EQ(post("api/import", "{\"mode\":\"seed\",\"data\":\"" + phrase + "\",\"password\":\"" + kPassword + "\"}"),
            refused("refused: a wallet already exists on this machine"));
  EXPECT_EQ(post("api/import", "{\"mode\":\"SEED\",\"data\":\"x\"}"),
            refused("refused: a wallet already exists on this machine"));
  EXPECT_EQ(post("api/remove", password_body(kPassword)), ok(kNoWallet));

  // A bad address fails in parsing, before watch.json is written.
  EXPECT_EQ(post("api/import", "{\"mode\":\"watch\",\"data\":\"0x123\"}"),
            refused("an address has 40 hex digits, not 3"));
  EXPECT_FALSE(std::filesystem::exists(data_file("watch.json")));

  // The record's creation time must fall between this reading and one taken after the answer.
  const std::uint64_t before = platform::now_unix();
  const std::string lower = "0x9858effd232b4033e47d90003d41ec34ecaeda94";
  // A lowercase address is answered in checksum text; a non-string password is treated as empty
  // text and a watch import ignores it.
  EXPECT_EQ(post("api/import", "{\"mode\":\"watch\",\"data\":\"" + lower + "\",\"password\":1}"),
            ok("{\"address\":\"" + std::string(corvan_testing::kPhraseAddress) + "\"}"));
  const auto record = engine::parse_watch_file(corvan_testing::read_file(data_file("watch.json")));
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->watch_only);
  EXPECT_EQ(core::checksum_text(record->address), corvan_testing::kPhraseAddress);
  EXPECT_GE(record->created_unix, before);
  EXPECT_LE(record->created_unix, platform::now_unix());
  // The file holds exactly what serialize_watch_file writes for the record read back.
  EXPECT_EQ(corvan_testing::read_file(data_file("watch.json")), engine::serialize_watch_file(*record));

  EXPECT_EQ(post("api/reveal", password_body(kPassword)),
            refused("refused: a watch-only wallet has no words and no key here"));
  EXPECT_EQ(post("api/create", "{}"), refused("refused: a wallet already exists on this machine"));
  // A watch-only removal needs no password, so no body is sent.
  EXPECT_EQ(post("api/remove"), ok(R"({"removed":true})"));
  EXPECT_FALSE(std::filesystem::exists(data_file("watch.json")));

  EXPECT_EQ(post("api/import", "{\"mode\":\"watch\",\"data\":\"" + lower + "\"}").status, 200);
  // With watch.json deleted outside the engine, remove skips the missing file and still drops the
  // record.
  ASSERT_TRUE(std::filesystem::remove(data_file("watch.json")));
  EXPECT_EQ(post("api/remove"), ok(R"({"removed":true})")) << "deleted by hand meanwhile";
  // No wallet of either kind is left, so remove takes the signer path, which wants a password.
  EXPECT_EQ(post("api/remove"), refused("missing password")) << "no wallet of either kind is left";
}

TEST_F(LifecycleRoutesTest, AWatchOnlyWalletOutlivesARestart) {
  start();
  EXPECT_EQ(post("api/import", "{\"mode\":\"watch\",\"data\":\"" + std::string(corvan_testing::kPhraseAddress) + "\"}")
                .status,
            200);
  // The second start reads watch.json back, so the watch-only refusals still apply.
  start();
  EXPECT_EQ(post("api/reveal", "{}"), refused("refused: a watch-only wallet has no words and no key here"));
  EXPECT_EQ(post("api/import", "{\"mode\":\"watch\",\"data\":\"x\"}"),
            refused("refused: a wallet already exists on this machine"));
}

TEST_F(LifecycleRoutesTest, QuitEndsTheEngineWithStatusZeroEvenWithoutItsSigner) {
  // The same quit is tried with the signer alive and with it killed.
  for (const bool signer_gone : {false, true}) {
    SCOPED_TRACE(signer_gone ? "signer gone" : "signer running");
    std::filesystem::remove(folder_.file("pid"));
    start(false);
    if (signer_gone) {
      // The signer is killed and the test waits until it is gone, so quit's lock call cannot reach
      // it.
      const int pid = signer_pid();
      ASSERT_GT(pid, 0);
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
      ASSERT_TRUE(corvan_testing::eventually([&] { return !corvan_testing::process_alive(pid); }, kWide));
    }
    // The lock's failure is ignored, so the answer is still {"ok":true}.
    EXPECT_EQ(post("api/quit"), ok(R"({"ok":true})"));
    // The engine ends by itself with exit status 0 and no signal.
    EXPECT_EQ(host_->wait_for_end(kWide), (platform::ChildExit{0, std::nullopt}));
    const auto exit = host_->stop();
    ASSERT_TRUE(exit.has_value()) << exit.error();
    // Resetting the host lets the next pass start a fresh engine.
    host_.reset();
  }
}

TEST(DelayedExitTest, EndsTheProcessWithStatusZero) {
  // The threadsafe style re-runs the test binary for the child that dies, which suits a process
  // that may hold other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A 1 ms delay keeps the test short; "^$" wants nothing on standard error.
  EXPECT_EXIT(engine::delayed_exit(std::chrono::milliseconds(1)), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
