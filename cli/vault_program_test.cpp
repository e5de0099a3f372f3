// The vault commands of the built corvan-wallet, as a user meets them: what each prints, the file that
// create and import write, their refusals, and that none of them talks to the node.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/test_vault_fixtures.h"
#include "cli/wallet_main.h"
#include "core/address.h"
#include "core/json.h"
#include "keys/mnemonic.h"
#include "keys/vault_reader.h"
#include "keys/vault_seal.h"
#include "platform/tcp.h"
#include "testing/fake_node.h"
#include "testing/signer_process.h"
#include "testing/temp_folder.h"
#include "testing/wallet_process.h"

namespace cli {
namespace {

using testing::kKeyAddress;
using testing::kKeyHex;
using testing::kPhrase;
using testing::kPhraseAddress;
using testing::read_bytes;
using corvan_testing::run_wallet;
using corvan_testing::Stdin;
using corvan_testing::WalletExit;
using testing::write_bytes;

// Written, with a newline, to each test's password file. sealed_text and signer_replies use it to
// open the vaults.
constexpr std::string_view kPassword = "correct horse battery";
// kExists exactly as the program prints it on standard error, with its prefix and newline.
constexpr std::string_view kExists = "corvan-wallet: that vault file exists; choose another path\n";

// A URL where nothing listens: the port was bound and let go again.
std::string closed_port_url() {
  // Port 0 lets the system choose a free port. The listener is dropped on return, so nothing
  // listens there when the URL is used. The other port only keeps the URL well formed after a
  // failed listen, which the EXPECT already reports.
  auto listener = platform::TcpListener::listen_loopback(0);
  EXPECT_TRUE(listener.has_value());
  return "http://127.0.0.1:" + std::to_string(listener ? listener->port() : 9) + "/";
}

// Sets the process's umask until dropped; children inherit it.
class ScopedUmask {
 public:
  // umask returns the previous mask, which is kept so the destructor can restore it.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

std::string regex_escaped(std::string_view text) {
  // Every regex metacharacter, so literal text such as the vault layout can be embedded in a
  // pattern.
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // $& is the whole match, so each special character gets a backslash in front of it: "a.b"
  // becomes "a\.b".
  return std::regex_replace(std::string(text), special, R"(\$&)");
}

// The secret a vault file seals, opened with its password (the vault's own, full, derivation).
std::string sealed_text(const std::string& path, std::string_view password) {
  platform::PosixFileSystem files;
  const auto vault = keys::load_vault(files, path);
  // Errors come back as text in angle brackets, so the comparison with the expected secret fails
  // and shows the reason.
  if (!vault) return "<" + core::error_text(vault.error()) + ">";
  const auto secret = keys::unseal_vault(*vault, password);
  if (!secret) return "<" + core::error_text(secret.error()) + ">";
  return std::string(keys::secret_kind_text(secret->kind)) + ": " + std::string(secret->text.view());
}

// corvan-signer's replies to opening the vault file at `path`, unlocking it with `password` and revealing
// its secret: the signer reads what the command-line wallet wrote with its own code.
std::vector<std::string> signer_replies(const std::string& path, std::string_view password) {
  // A failed start yields a single element, which the callers' size check of 3 catches and prints.
  auto signer = corvan_testing::SignerProcess::start();
  if (!signer) return {signer.error()};
  // Path and password go through the JSON encoder, so quotes or backslashes in them still give
  // valid requests.
  const std::string quoted_path = core::to_json(core::JsonValue::string(path));
  const std::string quoted_password = core::to_json(core::JsonValue::string(std::string(password)));
  // Open, then unlock, then reveal, each with the same password. Index 1 of the result is the
  // unlock reply and index 2 the reveal reply.
  return {signer->ask(R"({"id":1,"op":"open","path":)" + quoted_path + "}"),
          signer->ask(R"({"id":2,"op":"unlock","password":)" + quoted_password + "}"),
          signer->ask(R"({"id":3,"op":"reveal","password":)" + quoted_password + "}")};
}

std::string unlocked_status(std::string_view address, std::string_view kind, bool backed_up) {
  // Only address, kind and backed_up vary; fresh_phrase_pending is false in every use here.
  return R"({"id":2,"ok":true,"result":{"address":")" + std::string(address) + R"(","backed_up":)" +
         (backed_up ? "true" : "false") + R"(,"fresh_phrase_pending":false,"has_vault":true,"kind":")" +
         std::string(kind) + R"(","unlocked":true}})";
}

class VaultProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets the password file in its own temporary folder, ending in a newline.
    write_bytes(password_file_, std::string(kPassword) + "\n");
  }
  std::string path(std::string_view name) const { return (dir_.path() / name).string(); }

  corvan_testing::TempFolder dir_;
  // Members are initialised in declaration order, so dir_ already exists when path() builds this.
  const std::string password_file_ = path("password");
  corvan_testing::FakeNode node_;  // --rpc of most runs: it must never be asked anything
};

TEST_F(VaultProgramTest, CreateWritesANewVaultThenShowsTheWordsOnce) {
  const std::string vault = path("wallet.json");
  // The seconds taken before and after the run bound the created_unix that the vault records.
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  WalletExit created;
  {
    // With 022 the mask alone would let group and others read the file, so the 0600 checked below
    // must come from the program. The mask applies only to this run.
    const ScopedUmask umask(022);
    created = run_wallet({{"--rpc", node_.url(), "--vault", vault, "create", "--password-file", password_file_}});
  }
  const auto after = static_cast<std::uint64_t>(std::time(nullptr));
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.err, "");

  // "address {A}", "vault   {path}", the heading, then the 24 words numbered in a field of two.
  std::smatch head;
  // The address is captured from the first line and reused to build every expected text that
  // follows.
  ASSERT_TRUE(std::regex_search(created.out, head, std::regex("^address (0x[0-9a-fA-F]{40})\n")));
  const std::string address = head[1];
  std::vector<std::string> words;
  std::string expected_out = "address " + address + "\nvault   " + vault +
                             "\nwords (shown once; write them down; anyone with them has your CVN):\n";
  // Two or three spaces, the number, then lower-case letters up to the newline. The lookahead does
  // not consume the newline, so it can start the next match.
  const std::regex word_line(R"(\n {2,3}(\d+)\. ([a-z]+)(?=\n))");
  for (std::sregex_iterator it(created.out.begin(), created.out.end(), word_line), end; it != end; ++it) {
    words.push_back((*it)[2]);
    // Rebuilds the exact text from what was matched, so a stray or misnumbered line makes the
    // equality below fail.
    expected_out += (words.size() < 10 ? "   " : "  ") + std::to_string(words.size()) + ". " + words.back() + "\n";
  }
  ASSERT_EQ(words.size(), 24U);
  EXPECT_EQ(created.out, expected_out);
  std::string phrase;
  // Joined with single spaces, the form key_from_phrase is given here.
  for (const std::string& word : words) phrase += (phrase.empty() ? "" : " ") + word;
  const auto key = keys::key_from_phrase(phrase, 0);  // a valid phrase whose first key is the one shown
  ASSERT_TRUE(key.has_value()) << core::error_text(key.error());
  EXPECT_EQ(core::checksum_text(key->address()), address);

  // The signer's layout, literally but for the values.
  const std::string text = read_bytes(vault);
  // Escaped first, so only the four placeholders below turn into patterns: SALT becomes 32 hex
  // digits, NONCE 48, SEALED any length, and CREATED a captured number.
  const std::string layout = regex_escaped(
      "{\n  \"version\": 1,\n  \"kdf\": {\n    \"algorithm\": \"argon2id\",\n    \"m_kib\": 262144,\n    \"t\": 3,\n"
      "    \"p\": 1,\n    \"salt\": \"SALT\"\n  },\n  \"cipher\": {\n    \"algorithm\": \"xchacha20poly1305\",\n"
      "    \"nonce\": \"NONCE\"\n  },\n  \"sealed\": \"SEALED\",\n  \"public\": {\n    \"address\": \"" + address +
      "\",\n    \"kind\": \"phrase\",\n    \"created_unix\": CREATED,\n    \"chain_id_hint\": null\n  },\n"
      "  \"backed_up\": false\n}");
  const std::string pattern = std::regex_replace(
      std::regex_replace(std::regex_replace(std::regex_replace(layout, std::regex("SALT"), "0x[0-9a-f]{32}"),
                                            std::regex("NONCE"), "0x[0-9a-f]{48}"),
                         std::regex("SEALED"), "0x[0-9a-f]+"),
      std::regex("CREATED"), "([0-9]+)");
  std::smatch file;
  // regex_match needs the whole file to fit, so an extra field, a reordering or a spacing change
  // fails. file[1] is CREATED, the only capture group.
  ASSERT_TRUE(std::regex_match(text, file, std::regex(pattern))) << text;
  const std::uint64_t created_unix = std::stoull(file[1]);
  EXPECT_GE(created_unix, before);
  EXPECT_LE(created_unix, after);
  struct stat info {};
  ASSERT_EQ(::stat(vault.c_str(), &info), 0);
  // Only the permission bits are compared: read and write for the owner, nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600U);

  // Deriving index 0 from the shown words must give the shown address, which ties the words to the
  // vault.
  const WalletExit derived = run_wallet({{"--rpc", node_.url(), "derive"}, Stdin::of(phrase + "\n")});
  EXPECT_EQ(derived.out, "m/44'/60'/0'/0/0 " + address + "\n");
  const WalletExit shown = run_wallet({{"--rpc", node_.url(), "--vault", vault, "address"}});
  EXPECT_EQ(shown.out, "{\"address\":\"" + address + "\",\"backed_up\":false,\"kind\":\"phrase\"}\n");
  EXPECT_EQ(shown.status, 0);
  // Three runs were given the fake node's URL, and none of them asked it anything.
  EXPECT_TRUE(node_.requests().empty());

  const std::vector<std::string> replies = signer_replies(vault, kPassword);
  // If the signer failed to start, the only element is its error, which this assertion prints.
  ASSERT_EQ(replies.size(), 3U) << replies.front();
  EXPECT_EQ(replies[1], unlocked_status(address, "phrase", false));
  std::string revealed_words;
  for (const std::string& word : words) revealed_words += (revealed_words.empty() ? "\"" : ",\"") + word + "\"";
  // The signer reveals both the key hex and the word list, so the sealed phrase is checked against
  // the printed words.
  EXPECT_EQ(replies[2], R"({"id":3,"ok":true,"result":{"key":")" + std::string(keys::key_to_hex(*key).view()) +
                            R"(","words":[)" + revealed_words + "]}}");
}

TEST_F(VaultProgramTest, CreateRefusesBeforeItWritesAnything) {
  const std::string taken = path("taken.json");
  write_bytes(taken, "someone's vault");
  const std::string dangling = path("dangling.json");
  // The link points at a file that is never made. The link itself counts as an entry, so create
  // must refuse without making the target.
  std::filesystem::create_symlink(path("nowhere.json"), dangling);
  // Seven characters once the newline is dropped, one short of the minimum.
  write_bytes(path("short"), "1234567\n");
  write_bytes(path("wide"), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\n");  // four characters in eight bytes
  struct Case {
    std::string why;
    std::vector<std::string> args;
    std::string err;
  };
  // The first case shows the order of checks: the taken path is refused before the missing
  // password file is looked at.
  const Case cases[] = {
      {"a file, no password file", {"--vault", taken, "create", "--password-file", path("none")}, std::string(kExists)},
      {"a folder", {"--vault", dir_.path().string(), "create", "--password-file", password_file_},
       std::string(kExists)},
      {"a dangling link", {"--vault", dangling, "create", "--password-file", password_file_}, std::string(kExists)},
      {"no --vault", {"create", "--password-file", password_file_}, "corvan-wallet: --vault is needed\n"},
      {"7 bytes of password", {"--vault", path("a.json"), "create", "--password-file", path("short")},
       "corvan-wallet: the password needs at least 8 characters\n"},
      {"4 characters of password", {"--vault", path("b.json"), "create", "--password-file", path("wide")},
       "corvan-wallet: the password needs at least 8 characters\n"},
      {"no password file", {"--vault", path("c.json"), "create", "--password-file", path("none")},
       "corvan-wallet: No such file or directory (os error 2)\n"},
      {"a missing folder", {"--vault", path("no-folder/d.json"), "create", "--password-file", password_file_},
       "corvan-wallet: No such file or directory (os error 2)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args{"--rpc", node_.url()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // No Stdin is given, so each run reads /dev/null, and its output goes to a pipe.
    const WalletExit exit = run_wallet({args});
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.out, "");
    EXPECT_EQ(exit.err, c.err);
  }
  EXPECT_EQ(read_bytes(taken), "someone's vault");
  EXPECT_FALSE(std::filesystem::exists(path("nowhere.json")));
  // No file at any refused path, and no folder made for the missing one.
  for (const char* name : {"a.json", "b.json", "c.json", "no-folder"}) EXPECT_FALSE(std::filesystem::exists(path(name)));
  EXPECT_TRUE(node_.requests().empty());
}

TEST_F(VaultProgramTest, ImportSealsAKeyAsTypedAndWordsNormalised) {
  struct Case {
    std::string why;
    std::string input;
    std::string rpc;
    std::string address;
    std::string sealed;
  };
  // The first case points --rpc at a closed port and the others at the fake node, whose request
  // list must stay empty.
  const std::string closed = closed_port_url();
  // Inputs are raw as piped: spaces and a CRLF around the 0x key, and tabs, blank lines and
  // capitals among the words, which are sealed normalised as kPhrase.
  const Case cases[] = {
      {"64 hex digits", std::string(kKeyHex) + "\n", closed, std::string(kKeyAddress), "key: " + std::string(kKeyHex)},
      {"0x and 64 hex digits", " 0x" + std::string(kKeyHex) + " \r\n", node_.url(), std::string(kKeyAddress),
       "key: 0x" + std::string(kKeyHex)},
      {"words with tabs, line breaks and capitals",
       "\n  Abandon\tabandon ABANDON abandon\n\nabandon abandon  abandon abandon\t\tabandon abandon abandon About \n",
       node_.url(), std::string(kPhraseAddress), "phrase: " + std::string(kPhrase)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string vault = path("import" + std::to_string(++n) + ".json");
    const WalletExit exit = run_wallet(
        {{"--rpc", c.rpc, "--vault", vault, "import", "--stdin", "--password-file", password_file_}, Stdin::of(c.input)});
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.out, "address " + c.address + "\n");
    EXPECT_EQ(exit.err, "");
    // Opens the vault with its full derivation, which shows the exact text that was sealed.
    EXPECT_EQ(sealed_text(vault, kPassword), c.sealed);
    const std::string text = read_bytes(vault);
    // Imported secrets are marked backed_up, which is the last field of the file.
    EXPECT_TRUE(text.ends_with("\n  \"backed_up\": true\n}")) << text;
    // The fixed costs, 262144 KiB and 3 passes, as the file records them.
    EXPECT_NE(text.find("\"m_kib\": 262144,\n    \"t\": 3,"), std::string::npos);
    // Only the first, plain-hex case is also opened by the signer, which reveals the key with a 0x
    // prefix and no words.
    if (n == 1) {
      const std::vector<std::string> replies = signer_replies(vault, kPassword);
      ASSERT_EQ(replies.size(), 3U) << replies.front();
      EXPECT_EQ(replies[1], unlocked_status(kKeyAddress, "key", true));
      EXPECT_EQ(replies[2], R"({"id":3,"ok":true,"result":{"key":"0x)" + std::string(kKeyHex) + R"(","words":null}})");
    }
  }
  EXPECT_TRUE(node_.requests().empty());
}

TEST_F(VaultProgramTest, ImportRefusals) {
  const std::string taken = path("taken.json");
  write_bytes(taken, "someone's vault");
  // Eight words in exactly 64 bytes, as asserted below, so import takes them as a key and fails at
  // the first letter that is not a hex digit.
  const std::string sixty_four_bytes_of_words =
      "abandon abandon abandon abandon abandon abandon abandon abstract";
  ASSERT_EQ(sixty_four_bytes_of_words.size(), 64U);
  struct Case {
    std::string why;
    std::vector<std::string> args;
    Stdin input;
    std::string err;
  };
  const std::string vault = path("new.json");
  // The arguments of a complete import. Cases whose arguments differ spell theirs out in full.
  const std::vector<std::string> import{"--vault", vault, "import", "--stdin", "--password-file", password_file_};
  // "0X..." has no spaces, so it is read as one word. The too-short 0x key is refused before the
  // password file is read, so the missing password file only shows with a good key.
  const Case cases[] = {
      {"0X is no key prefix", import, Stdin::of("0X" + std::string(kKeyHex)),
       "corvan-wallet: 1 words: a phrase has 12, 15, 18, 21 or 24\n"},
      {"64 bytes are a key, even of words", import, Stdin::of(sixty_four_bytes_of_words + "\n"),
       "corvan-wallet: not a hex digit: n\n"},
      {"a misspelt word", import, Stdin::of(std::string(kPhrase.substr(0, kPhrase.size() - 5)) + "abuot"),
       "corvan-wallet: the words are not a valid phrase: one is misspelt or the order is wrong\n"},
      // Standard input stays open: the refusal must not wait for it.
      {"no --stdin", {"--vault", vault, "import", "--password-file", password_file_}, Stdin::held_open(),
       "corvan-wallet: pass --stdin and pipe the words or the key in\n"},
      {"a bad key before a missing password file",
       {"--vault", vault, "import", "--stdin", "--password-file", path("none")}, Stdin::of("0x1234"),
       "corvan-wallet: a private key has 32 bytes, not 2\n"},
      {"a good key, no password file", {"--vault", vault, "import", "--stdin", "--password-file", path("none")},
       Stdin::of(std::string(kKeyHex)), "corvan-wallet: No such file or directory (os error 2)\n"},
      {"something at the path", {"--vault", taken, "import", "--stdin", "--password-file", password_file_},
       Stdin::of(std::string(kKeyHex)), std::string(kExists)},
      {"standard input not UTF-8", import, Stdin::of("abandon \xFF"),
       "corvan-wallet: standard input is not valid UTF-8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // 60 s instead of 120. With held-open input the run ends only if the program refuses without
    // reading, because finish() closes that input only after the outputs have closed.
    const WalletExit exit = run_wallet({c.args, c.input, corvan_testing::OutputTo::Pipe, std::chrono::seconds(60)});
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.out, "");
    EXPECT_EQ(exit.err, c.err);
    // The vault must not be left behind by any case.
    EXPECT_FALSE(std::filesystem::exists(vault));
  }
  EXPECT_EQ(read_bytes(taken), "someone's vault");
}

TEST_F(VaultProgramTest, DeriveShowsTheAddressAtAnIndex) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;
  };
  const std::string phrase = std::string(kPhrase) + "\n";
  // 2147483647 is 2^31 - 1, the largest index accepted, and one more is refused. Empty input
  // counts as 0 words. In the last case, --key-hex only adds its warning on standard error.
  const Case cases[] = {
      {{"derive"}, phrase, 0, "m/44'/60'/0'/0/0 0x9858EfFD232B4033E47d90003D41EC34EcaEda94\n", ""},
      {{"derive", "1"}, phrase, 0, "m/44'/60'/0'/0/1 0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0\n", ""},
      {{"derive", "2147483647"}, phrase, 0,
       "m/44'/60'/0'/0/2147483647 0x8848bfC75a28756B521b09afDC120BdDddC7d7c9\n", ""},
      {{"derive", "2147483648"}, phrase, 1, "", "corvan-wallet: derivation path: invalid child number\n"},
      {{"derive"}, "", 1, "", "corvan-wallet: 0 words: a phrase has 12, 15, 18, 21 or 24\n"},
      // Neither the vault nor a key given as text plays a part.
      {{"--vault", path("none.json"), "--key-hex", "00", "derive"}, phrase, 0,
       "m/44'/60'/0'/0/0 0x9858EfFD232B4033E47d90003D41EC34EcaEda94\n", std::string(key_hex_warning)},
  };
  const std::string closed = closed_port_url();
  for (const Case& c : cases) {
    // Each case runs twice, once against the fake node and once against a closed port, so derive's
    // result cannot depend on reaching the node.
    for (const std::string& rpc : {node_.url(), closed}) {
      SCOPED_TRACE(c.args.back() + " with --rpc " + rpc);
      std::vector<std::string> args{"--rpc", rpc};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const WalletExit exit = run_wallet({args, Stdin::of(c.input)});
      EXPECT_EQ(exit.status, c.status);
      EXPECT_EQ(exit.out, c.out);
      EXPECT_EQ(exit.err, c.err);
    }
  }
  EXPECT_TRUE(node_.requests().empty());
}

TEST_F(VaultProgramTest, AddressShowsThePublicPartWithoutOpeningTheVault) {
  const std::string key_vault = path("key.json");
  const std::string phrase_vault = path("phrase.json");
  // Sealed under a password nobody knows.
  write_bytes(key_vault, testing::light_vault_text(keys::SecretKind::Key, kKeyHex, "forgotten " + closed_port_url()));
  std::string backed_up = testing::light_vault_text(keys::SecretKind::Phrase, kPhrase, "forgotten too");
  // The layout ends with backed_up, so the last "false" is that field. Flipping it checks that
  // address reports the file's value.
  backed_up.replace(backed_up.rfind("false"), 5, "true");
  write_bytes(phrase_vault, backed_up);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // The last case passes the password file as a vault, so the JSON reader fails at its first
  // character.
  const Case cases[] = {
      {{"--vault", key_vault, "address"}, 0,
       "{\"address\":\"0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F\",\"backed_up\":false,\"kind\":\"key\"}\n", ""},
      {{"address", "--vault", phrase_vault}, 0,
       "{\"address\":\"0x9858EfFD232B4033E47d90003D41EC34EcaEda94\",\"backed_up\":true,\"kind\":\"phrase\"}\n", ""},
      {{"address"}, 1, "", "corvan-wallet: --vault is needed\n"},
      {{"--vault", path("none.json"), "address"}, 1, "", "corvan-wallet: No such file or directory (os error 2)\n"},
      {{"--vault", password_file_, "address"}, 1, "", "corvan-wallet: invalid literal at line 1 column 1\n"},
  };
  const std::string closed = closed_port_url();
  for (const Case& c : cases) {
    for (const std::string& rpc : {node_.url(), closed}) {
      SCOPED_TRACE(c.args.front() + " with --rpc " + rpc);
      std::vector<std::string> args{"--rpc", rpc};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const WalletExit exit = run_wallet({args});
      EXPECT_EQ(exit.status, c.status);
      EXPECT_EQ(exit.out, c.out);
      EXPECT_EQ(exit.err, c.err);
    }
  }
  EXPECT_TRUE(node_.requests().empty());

  // /dev/full makes the one write fail. Its error must reach standard error, with status 1.
  const WalletExit full = run_wallet({{"--vault", key_vault, "address"}, Stdin::null(), corvan_testing::OutputTo::DevFull});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "corvan-wallet: No space left on device (os error 28)\n");
}

// The key given on the command line leaves the process's argument list before the program waits for
// anything: another user of the machine reading /proc never sees it for long.
TEST_F(VaultProgramTest, KeyTextLeavesTheProcessList) {
  const std::string key = "0x" + std::string(kKeyHex.substr(0, 60)) + "beef";
  // Held-open input keeps derive waiting on standard input, so the argument list is read while the
  // program is still running.
  corvan_testing::WalletProcess wallet({{"--key-hex", key, "derive"}, Stdin::held_open()});
  ASSERT_GT(wallet.pid(), 0);
  const std::string cmdline = "/proc/" + std::to_string(wallet.pid()) + "/cmdline";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Until the list reads as the program's own (just after exec it is still empty) and without the key.
  const auto key_gone = [&](const std::string& list) {
    // The search uses the text after "0x", so the prefix plays no part in the check.
    return list.find("derive") != std::string::npos && list.find(key.substr(2)) == std::string::npos;
  };
  std::string seen = read_bytes(cmdline);
  // Polled every 5 ms for up to 5 s. The cmdline file gives the arguments separated by NUL bytes.
  while (!key_gone(seen) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    seen = read_bytes(cmdline);
  }
  EXPECT_TRUE(key_gone(seen)) << cmdline << " after 5 s: " << seen;
  // Ending the input lets derive read nothing, which gives the 0 words refusal after the --key-hex
  // warning.
  wallet.close_input();
  const WalletExit exit = wallet.finish();
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(exit.err, std::string(key_hex_warning) + "corvan-wallet: 0 words: a phrase has 12, 15, 18, 21 or 24\n");
}

}  // namespace
}  // namespace cli
