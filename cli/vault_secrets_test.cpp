// Where the secrets of the vault commands, and of the commands that sign with them, go: not into any
// output they are not meant for, and not into any block of memory given back unwiped.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/key_acquisition.h"
#include "cli/test_output.h"
#include "cli/test_vault_fixtures.h"
#include "cli/vault_commands.h"
#include "core/address.h"
#include "core/envelope.h"
#include "core/transaction_json.h"
#include "core/u256.h"
#include "keys/key_signer.h"
#include "keys/mnemonic.h"
#include "platform/tcp.h"
#include "testing/checking_allocator.h"
#include "testing/temp_folder.h"
#include "testing/wallet_process.h"

namespace cli {
namespace {

using corvan_testing::run_wallet;
using corvan_testing::Stdin;
using corvan_testing::WalletExit;
using testing::kKeyHex;
using testing::kPhrase;
using testing::kPhraseAddress;
using testing::StringWriter;
using testing::write_bytes;

constexpr std::string_view kPassword = "correct horse battery staple";
// A key with letters in it, so that both cases of its hex can be looked for.
constexpr std::string_view kLetteredKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// Returns a copy with every byte upper-cased; the cast to unsigned char keeps bytes above 127 from
// reaching std::toupper as negative values. It builds the upper-case hex that import is given, and
// the upper-case form of each key that no output may hold.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Splits text into runs of letters, lower-cased; any other byte (digit, space, punctuation) ends a
// word and is dropped, so "Abc, d1e" gives {"abc", "d", "e"} and empty input gives no words.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  // The last run has no byte after it to end it, so it is pushed here when the text ends in a
  // letter.
  if (!word.empty()) words.push_back(word);
  return words;
}

// Whether `output`, read as a run of words whatever stands between them, holds three consecutive words
// of `phrase`.
bool holds_three_words(std::string_view output, std::string_view phrase) {
  const std::vector<std::string> shown = words_of(output);
  const std::vector<std::string> secret = words_of(phrase);
  // Both loops need at least three words on their side, so with fewer than three on either side
  // this returns false; a single or a pair of shared words never counts as a match.
  for (std::size_t i = 0; i + 3 <= shown.size(); ++i) {
    for (std::size_t j = 0; j + 3 <= secret.size(); ++j) {
      if (shown[i] == secret[j] && shown[i + 1] == secret[j + 1] && shown[i + 2] == secret[j + 2]) return true;
    }
  }
  return false;
}

// Derives the key at index 0 of the phrase and drops the first two characters of its hex text,
// giving the bare hex that the outputs are searched for; a phrase that yields no key fails the
// test here and gives an empty string.
std::string key_hex_of_phrase(std::string_view phrase) {
  const auto key = keys::key_from_phrase(phrase, 0);
  EXPECT_TRUE(key.has_value());
  return key ? std::string(keys::key_to_hex(*key).view().substr(2)) : std::string();
}

class VaultSecretsTest : public ::testing::Test {
 protected:
  // The password file ends in "\r\n", so the commands must take a password from a file with that
  // line ending for the runs that sign with vaults built from kPassword to succeed.
  void SetUp() override { write_bytes(password_file_, std::string(kPassword) + "\r\n"); }
  std::string path(std::string_view name) const { return (dir_.path() / name).string(); }

  corvan_testing::TempFolder dir_;
  // Initialised from path(), which reads dir_; this works only because dir_ is declared, and so
  // constructed, above this field.
  const std::string password_file_ = path("password");
  platform::PosixFileSystem files_for_keys_;
};

TEST_F(VaultSecretsTest, NoOutputHoldsASecretItIsNotMeantFor) {
  // A seven-character password: it makes create fail, and as the password of the phrase vault it
  // is the wrong one.
  write_bytes(path("short"), "1234567\n");
  // An existing file at the vault path, so the import that targets it must fail with status 1.
  write_bytes(path("taken.json"), "{}");
  // The phrase with its last five characters replaced by "abuot", which the runs that read it are
  // expected to reject.
  const std::string misspelt = std::string(kPhrase.substr(0, kPhrase.size() - 5)) + "abuot";
  // The commands that sign with a vault of words.
  const std::string phrase_vault = path("phrase.json");
  // The vault holds kPhrase under kPassword, so the sign, sign-tx and send cases each read these
  // words and the key derived from them.
  write_bytes(phrase_vault, testing::light_vault_text(keys::SecretKind::Phrase, kPhrase, kPassword));
  core::Eip1559Tx payment;
  payment.chain_id = 7310;
  payment.max_priority_fee_per_gas = core::from_u64(1'000'000'000);
  payment.max_fee_per_gas = core::from_u64(2'000'000'000);
  payment.gas_limit = 21000;
  payment.to = core::parse_address(kPhraseAddress).value();
  // Names the sender by the phrase's own address, so the envelope is one the phrase vault's key
  // can sign.
  const std::string envelope_from_phrase = core::unsigned_envelope_text(
      core::new_unsigned_envelope("Corvan devnet", *core::parse_address(kPhraseAddress), core::Transaction(payment)));
  // Status is the expected exit code. Password, words and key_hex are the secret forms no output
  // may hold; an empty password or a nullopt means that form is not searched for.
  struct Case {
    std::string why;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string password;
    std::optional<std::string> words;  // the phrase of the run; create's comes from its own output
    std::optional<std::string> key_hex;
  };
  // Shared by the words import and the misspelt one, so both write to import.json.
  const std::vector<std::string> import{"--vault", path("import.json"), "import", "--stdin", "--password-file",
                                        password_file_};
  const Case cases[] = {
      {"create", {"--vault", path("create.json"), "create", "--password-file", password_file_}, "", 0,
       std::string(kPassword), std::nullopt, std::nullopt},
      {"import of words", import, "  " + std::string(kPhrase) + "\n", 0, std::string(kPassword), std::string(kPhrase),
       key_hex_of_phrase(kPhrase)},
      {"import of a key",
       {"--vault", path("key.json"), "import", "--stdin", "--password-file", password_file_},
       upper(std::string(kLetteredKey)) + "\n", 0, std::string(kPassword), std::nullopt, std::string(kLetteredKey)},
      {"derive", {"derive", "3"}, std::string(kPhrase), 0, "", std::string(kPhrase), key_hex_of_phrase(kPhrase)},
      {"a short password", {"--vault", path("short.json"), "create", "--password-file", path("short")}, "", 1,
       "1234567", std::nullopt, std::nullopt},
      {"a misspelt word", import, misspelt, 1, std::string(kPassword), misspelt, std::nullopt},
      {"a path that exists", {"--vault", path("taken.json"), "import", "--stdin", "--password-file", password_file_},
       std::string(kLetteredKey), 1, std::string(kPassword), std::nullopt, std::string(kLetteredKey)},
      {"sign with a phrase vault", {"--vault", phrase_vault, "sign", "--password-file", password_file_},
       envelope_from_phrase, 0, std::string(kPassword), std::string(kPhrase), key_hex_of_phrase(kPhrase)},
      {"sign with a wrong password", {"--vault", phrase_vault, "sign", "--password-file", path("short")},
       envelope_from_phrase, 1, "1234567", std::string(kPhrase), key_hex_of_phrase(kPhrase)},
      {"sign-tx with a phrase vault", {"--vault", phrase_vault, "sign-tx", "--password-file", password_file_},
       core::to_json(core::serialize_transaction(payment)), 0, std::string(kPassword), std::string(kPhrase),
       key_hex_of_phrase(kPhrase)},
      {"sign-hash with a key", {"--key-hex", std::string(kLetteredKey), "sign-hash", "0x" + std::string(64, '1')}, "",
       0, "", std::nullopt, std::string(kLetteredKey)},
      {"send with a phrase vault and no node",
       {"--vault", phrase_vault, "send", "--to", std::string(kPhraseAddress), "--amount", "1", "--password-file",
        password_file_},
       "", 1, std::string(kPassword), std::string(kPhrase), key_hex_of_phrase(kPhrase)},
  };
  std::string closed;
  {
    // Port 0 lets the system pick a free port; the listener is destroyed when this block ends, so
    // later connections to that port find nothing listening.
    auto listener = platform::TcpListener::listen_loopback(0);  // bound, then let go
    ASSERT_TRUE(listener.has_value());
    closed = "http://127.0.0.1:" + std::to_string(listener->port()) + "/";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // With a node that cannot be reached: send fails there, after its key was read; the others need none.
    std::vector<std::string> args{"--rpc", closed};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const WalletExit exit = run_wallet({args, Stdin::of(c.input)});
    EXPECT_EQ(exit.status, c.status) << exit.err;
    std::optional<std::string> words = c.words;
    std::optional<std::string> key_hex = c.key_hex;
    // Create's words are not known in advance; its last 24 words on standard output are taken as
    // the phrase. For example, with 30 words shown, words 6 to 29 form it.
    if (c.why == "create") {
      // The one output meant to hold them: the new words on create's standard output.
      const std::vector<std::string> shown = words_of(exit.out);
      // Fewer than 24 words means no phrase was shown; the ASSERT stops this case, since the index
      // arithmetic below would underflow.
      ASSERT_GE(shown.size(), 24U);
      std::string phrase;
      for (std::size_t i = shown.size() - 24; i < shown.size(); ++i) phrase += (phrase.empty() ? "" : " ") + shown[i];
      words = phrase;
      // The key of the new phrase must then appear in neither stream, though the words themselves
      // may appear on standard output.
      key_hex = key_hex_of_phrase(phrase);
      EXPECT_TRUE(holds_three_words(exit.out, phrase));
    } else if (words) {
      EXPECT_FALSE(holds_three_words(exit.out, *words)) << exit.out;
    }
    if (words) {
      EXPECT_FALSE(holds_three_words(exit.err, *words)) << exit.err;
    }
    for (const std::string& output : {exit.out, exit.err}) {
      // Skipped when empty, since find of an empty string returns 0 and would fail every case that
      // has no password.
      if (!c.password.empty()) {
        EXPECT_EQ(output.find(c.password), std::string::npos) << output;
      }
      // Both cases are searched because hex may be printed in either; the "import of a key" case
      // feeds the key in upper case, so the lower-case form is also looked for.
      if (key_hex) {
        EXPECT_EQ(output.find(*key_hex), std::string::npos) << output;
        EXPECT_EQ(output.find(upper(*key_hex)), std::string::npos) << output;
      }
    }
  }
}

// A pipe that holds `bytes` and then ends, as standard input.
platform::UniqueFd input_of(std::string_view bytes) {
  // The bytes are written before any reader exists, so they must fit in the pipe's buffer or the
  // write blocks.
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Closing the write end when this returns lets the reader see end of input right after the
  // bytes.
  const platform::UniqueFd write_end(fds[1]);
  EXPECT_EQ(::write(write_end.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return platform::UniqueFd(fds[0]);
}

// Every block that held the password, standard input, the words, the secret's text or the key goes back
// to the allocator all zero, on success and on failure, the blocks left behind by growth included.
TEST_F(VaultSecretsTest, EveryBlockOfASecretIsWipedBeforeItIsFreed) {
  const std::string phrase_vault = path("phrase.json");
  write_bytes(phrase_vault, testing::light_vault_text(keys::SecretKind::Phrase, kPhrase, kPassword));
  // With no newline, unlike the first test, the file is read up to its end.
  write_bytes(path("short"), "1234567");
  // Spread out, so that reading it grows its buffer more than once.
  std::string spread_phrase;
  // Each word gets five bytes of spacing around it: a tab and a space before, two spaces and a
  // newline after. Upper-casing it makes the reader also fold the case of what it read.
  for (const std::string& word : words_of(kPhrase)) spread_phrase += "\t " + upper(word) + "  \n";
  ASSERT_GT(spread_phrase.size(), 128U);

  struct Case {
    std::string why;
    std::function<core::Result<void>(WalletIo&)> run;
    std::string input;
    bool succeeds;
  };
  const auto vault_at = [&](std::string name) {
    // The Cli's command is Address{}; each case passes its own Create, Import or Derive value as a
    // separate argument.
    return Cli{"", path(name), std::nullopt, Address{}};
  };
  const Case cases[] = {
      {"create", [&](WalletIo& io) { return run_create(vault_at("create.json"), Create{password_file_}, io); }, "",
       true},
      {"create with a short password",
       [&](WalletIo& io) { return run_create(vault_at("short.json"), Create{path("short")}, io); }, "", false},
      {"import of words",
       [&](WalletIo& io) { return run_import(vault_at("words.json"), Import{password_file_, true}, io); },
       spread_phrase, true},
      {"import of a key",
       [&](WalletIo& io) { return run_import(vault_at("key.json"), Import{password_file_, true}, io); },
       "0x" + std::string(kLetteredKey) + "\n", true},
      {"import of a misspelt word",
       [&](WalletIo& io) { return run_import(vault_at("bad.json"), Import{password_file_, true}, io); },
       spread_phrase.substr(0, spread_phrase.size() - 8) + "abuot", false},
      {"derive", [&](WalletIo& io) { return run_derive(Derive{5}, io); }, spread_phrase, true},
      {"the key of a phrase vault",
       [&](WalletIo&) -> core::Result<void> {
         // The loaded key is destroyed when the lambda returns, inside the checked scope.
         auto key = load_signing_key(files_for_keys_, vault_at("phrase.json"), password_file_);
         if (!key) return std::unexpected(key.error());
         return {};
       },
       "", true},
      {"key text",
       [&](WalletIo&) -> core::Result<void> {
         Cli cli = vault_at("none.json");
         // The key is given as text in a SecureBuffer, with no vault file and no password file.
         cli.key_hex.emplace(std::string_view(kLetteredKey));
         auto key = load_signing_key(files_for_keys_, cli, std::nullopt);
         if (!key) return std::unexpected(key.error());
         return {};
       },
       "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Made before any allocation of the run so that it counts them all; the inner block below ends
    // before the counts are read.
    corvan_testing::CheckingAllocator checker;
    {
      platform::PosixFileSystem files;
      const platform::SystemClock clock;
      StringWriter out;
      StringWriter err;
      const platform::UniqueFd input = input_of(c.input);
      WalletIo io{files, clock, input.get(), out, err};
      const auto result = c.run(io);
      EXPECT_EQ(result.has_value(), c.succeeds) << (result ? "" : core::error_text(result.error()));
    }
    // At least one allocation shows the checker saw the run at all; equal counts mean nothing
    // stayed allocated; dirty_releases must be zero.
    EXPECT_GE(checker.allocations(), 1U);
    EXPECT_EQ(checker.releases(), checker.allocations());
    EXPECT_EQ(checker.dirty_releases(), 0U);
  }
}

}  // namespace
}  // namespace cli
