/*
 * Tests the key_acquisition functions against real files in a fresh temporary folder for each
 * test. CountingFiles passes every call through to the POSIX file system and counts it, so the
 * --key-hex cases can show that no file was touched. cli_with builds a Cli with only the key and
 * vault options varied. Each case table compares a single text against the expected one: a
 * checksummed address or an error's text, a password or an error, or a vault's fields.
 */
#include "cli/key_acquisition.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/test_vault_fixtures.h"
#include "core/address.h"
#include "platform/unique_fd.h"
#include "testing/temp_folder.h"

namespace cli {
namespace {

using testing::kKeyAddress;
using testing::kKeyHex;
using testing::kPhrase;
using testing::kPhraseAddress;
using testing::write_bytes;

// The real files, counting every call: a key given as text must not make the command look at any file.
class CountingFiles final : public platform::FileSystem {
 public:
  core::Result<std::string> read_file(const std::string& path) override {
    ++calls;
    return real_.read_file(path);
  }
  core::Result<void> create_directories(const std::string& path) override {
    ++calls;
    return real_.create_directories(path);
  }
  core::Result<void> write_file(const std::string& path, std::string_view data) override {
    ++calls;
    return real_.write_file(path, data);
  }
  core::Result<void> rename_file(const std::string& from, const std::string& to) override {
    ++calls;
    return real_.rename_file(from, to);
  }
  bool exists(const std::string& path) override {
    ++calls;
    return real_.exists(path);
  }
  bool has_entry(const std::string& path) override {
    ++calls;
    return real_.has_entry(path);
  }
  core::Result<void> create_new(const std::string& path, std::string_view data) override {
    ++calls;
    return real_.create_new(path, data);
  }
  core::Result<void> remove_file(const std::string& path) override {
    ++calls;
    return real_.remove_file(path);
  }
  // Counts every override, the bool queries included. Each case builds a new CountingFiles, so the
  // count starts at zero.
  int calls = 0;

 private:
  platform::PosixFileSystem real_;
};

// The RPC URL and the Address{} are fixed; the test cases only vary the key text and the vault.
Cli cli_with(std::optional<std::string> key_hex, std::optional<std::string> vault) {
  Cli cli{"http://127.0.0.1:8545", std::move(vault), std::nullopt, Address{}};
  if (key_hex) cli.key_hex.emplace(std::string_view(*key_hex));
  return cli;
}

class KeyAcquisitionTest : public ::testing::Test {
 protected:
  std::string path(std::string_view name) const { return (dir_.path() / name).string(); }
  corvan_testing::TempFolder dir_;
};

TEST_F(KeyAcquisitionTest, LoadSigningKeyTakesTheKeyFromWhereTheCommandLineSays) {
  const std::string password = path("password");
  const std::string wrong = path("wrong");
  const std::string phrase_vault = path("phrase.json");
  const std::string key_vault = path("key.json");
  const std::string greedy_vault = path("greedy.json");
  // The stored password has a trailing "\n", which read_password_file cuts, so it matches the
  // vault's password. The `wrong` file differs by one final "!" and has no line break to cut.
  write_bytes(password, "correct horse battery\n");
  write_bytes(wrong, "correct horse battery!");
  write_bytes(phrase_vault, testing::light_vault_text(keys::SecretKind::Phrase, kPhrase, "correct horse battery"));
  write_bytes(key_vault, testing::light_vault_text(keys::SecretKind::Key, "0x" + std::string(kKeyHex),
                                                   "correct horse battery"));
  // A vault asking for more memory than any vault may: refused before a derivation is started.
  std::string greedy = testing::light_vault_text(keys::SecretKind::Phrase, kPhrase, "correct horse battery");
  // The replaced text is 13 characters long, quotes, colon and space included. If the fixture
  // stopped containing it, find would give npos and replace would throw std::out_of_range.
  greedy.replace(greedy.find("\"m_kib\": 8192"), 13, "\"m_kib\": 4194305");
  write_bytes(greedy_vault, greedy);

  struct Case {
    std::string why;
    std::optional<std::string> key_hex;
    std::optional<std::string> vault;
    std::optional<std::string> password_file;
    std::string address_or_error;
  };
  // The first case names paths that do not exist to show that key text wins. The 31-byte case
  // drops the first two hex digits: 62 digits make 31 bytes.
  const Case cases[] = {
      {"key text, the vault path names nothing", std::string(kKeyHex), path("none.json"), path("none"),
       std::string(kKeyAddress)},
      {"key text with 0x", "0x" + std::string(kKeyHex), std::nullopt, std::nullopt, std::string(kKeyAddress)},
      {"key text of 31 bytes", "0x" + std::string(kKeyHex.substr(2)), phrase_vault, password,
       "a private key has 32 bytes, not 31"},
      {"no vault file, no password option", std::nullopt, path("none.json"), std::nullopt,
       "No such file or directory (os error 2)"},
      {"a readable vault, no password option", std::nullopt, phrase_vault, std::nullopt, "--password-file is needed"},
      {"neither key nor vault", std::nullopt, std::nullopt, password, "--vault is needed"},
      {"no password file", std::nullopt, phrase_vault, path("none"), "No such file or directory (os error 2)"},
      {"wrong password", std::nullopt, phrase_vault, wrong, "wrong password, or the vault file is damaged"},
      {"a phrase vault gives index 0", std::nullopt, phrase_vault, password, std::string(kPhraseAddress)},
      {"a key vault", std::nullopt, key_vault, password, std::string(kKeyAddress)},
      {"costs beyond the bound", std::nullopt, greedy_vault, password, "kdf parameters: memory cost is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CountingFiles files;
    // A success and a failure are both turned into text, so one comparison covers every case.
    const auto key = load_signing_key(files, cli_with(c.key_hex, c.vault), c.password_file);
    EXPECT_EQ(key ? core::checksum_text(key->address()) : core::error_text(key.error()), c.address_or_error);
    // Only the key-text cases may assert zero calls; every other path has to read the vault.
    if (c.key_hex) {
      EXPECT_EQ(files.calls, 0);
    }
  }
}

TEST_F(KeyAcquisitionTest, APasswordFileLosesOnlyItsFinalLineBreaks) {
  struct Case {
    std::string bytes;
    std::string password_or_error;
  };
  // The cases cover mixed final CR and LF bytes, a file made only of breaks, an empty file, inner
  // CR and LF kept, a valid two-byte UTF-8 sequence, and a 0xFF byte, which never occurs in UTF-8.
  const Case cases[] = {
      {"correct horse \r\n\n", "correct horse "},
      {"\r\n\n\r", ""},
      {"", ""},
      {"a\rb\n\tc\n", "a\rb\n\tc"},
      {"caf\xC3\xA9\n", "caf\xC3\xA9"},
      {"pass\xFFword\n", "the password file is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    write_bytes(path("password"), c.bytes);
    const auto password = read_password_file(path("password"));
    EXPECT_EQ(password ? std::string(password->view()) : core::error_text(password.error()), c.password_or_error);
  }
  // A missing file keeps the system's error number, not only its text.
  const auto missing = read_password_file(path("none"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_code, ENOENT);
}

TEST_F(KeyAcquisitionTest, StandardInputMustBeUtf8) {
  int fds[2];
  // The pipe is never seen by a child process, because of O_CLOEXEC.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const platform::UniqueFd read_end(fds[0]);
  {
    const platform::UniqueFd write_end(fds[1]);
    // That is 8 bytes of text and the 0xFF byte. The write end closes at the end of this block, so
    // the read below meets end of input instead of blocking.
    ASSERT_EQ(::write(write_end.get(), "abandon \xFF", 9), 9);
  }
  const auto text = read_stdin_secret(read_end.get());
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), (core::Error{core::ErrorKind::Io, "standard input is not valid UTF-8"}));
}

TEST_F(KeyAcquisitionTest, ReadVaultFollowsTheVaultsReadingRules) {
  const std::string sealed = testing::light_vault_text(keys::SecretKind::Phrase, kPhrase, "correct horse battery");
  // The cases below cut or change the text by position, so they rely on this exact tail.
  ASSERT_TRUE(sealed.ends_with(",\n  \"backed_up\": false\n}"));
  // Cuts from the comma before "backed_up" and closes the object again, leaving valid JSON without
  // that member.
  const std::string without_backed_up = sealed.substr(0, sealed.rfind(",\n  \"backed_up\"")) + "\n}";
  // The same vault written as an array of five values instead of an object, which must also read.
  const std::string array =
      R"([1, {"algorithm": "argon2id", "m_kib": 8192, "t": 1, "p": 1, "salt": "0x000102030405060708090a0b0c0d0e0f"},
 {"algorithm": "xchacha20poly1305", "nonce": "0x101112131415161718191a1b1c1d1e1f2021222324252627"}, "0xdeadbeef",
 {"address": "0x9858EfFD232B4033E47d90003D41EC34EcaEda94", "kind": "phrase", "created_unix": 1, "chain_id_hint": null}])";
  struct Case {
    std::string why;
    std::string text;
    std::string error;  // empty: it reads
    bool backed_up = false;
  };
  const Case cases[] = {
      {"as written", sealed, ""},
      {"an unknown member", "{\n  \"comment\": [1, {}],\n" + sealed.substr(2), ""},
      {"backed_up true", sealed.substr(0, sealed.size() - 7) + "true\n}", "", true},
      {"no backed_up", without_backed_up, ""},
      {"an array of five values", array, ""},
      {"version twice", "{\n  \"version\": 1,\n" + sealed.substr(2), "duplicate field `version` at line 3 column 11"},
      {"an empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"text after the value", sealed + "\n{}", "trailing characters at line 23 column 1"},
      {"not UTF-8", sealed.substr(0, sealed.size() - 2) + "\xFF}", "the vault file is not valid UTF-8"},
  };
  platform::PosixFileSystem files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    write_bytes(path("vault.json"), c.text);
    const auto vault = read_vault(files, path("vault.json"));
    // An empty expected error means the case must read, and its address and backed_up flag are
    // checked.
    if (c.error.empty()) {
      ASSERT_TRUE(vault.has_value()) << core::error_text(vault.error());
      EXPECT_EQ(core::checksum_text(vault->public_part.address), kPhraseAddress);
      EXPECT_EQ(vault->backed_up, c.backed_up);
    } else {
      ASSERT_FALSE(vault.has_value());
      EXPECT_EQ(core::error_text(vault.error()), c.error);
    }
  }
}

}  // namespace
}  // namespace cli
