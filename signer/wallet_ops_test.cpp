// The wallet operations in-process, where the files and the environment can be chosen: failure paths,
// what survives them, and the session's invariants.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/address.h"
#include "core/json.h"
#include "keys/key_signer.h"
#include "keys/vault_file.h"
#include "keys/vault_seal.h"
#include "signer/dispatch.h"
#include "signer/protocol.h"
#include "signer/test_vectors.h"
#include "signer/vault_creation.h"
#include "testing/platform_fakes.h"
#include "testing/temp_folder.h"

namespace {

using corvan_testing::FakeEnvironment;
using corvan_testing::FlakyFiles;
using corvan_testing::TempFolder;
using signer::testing::kKey;
using signer::testing::kKeyAddress;
using signer::testing::kPhrase;
using signer::testing::kPhraseAddress;


// Reads a whole file byte for byte, for comparing with what the vault code wrote.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets a fresh temporary folder, a file system that can be told to fail, a fake
// environment and an empty session. Requests go in as text through read_request and dispatch_op.
class WalletOpsTest : public ::testing::Test {
 protected:
  // Every test starts with the light profile set, which keeps vault creation cheap. The test that
  // checks the profile changes this value itself.
  WalletOpsTest() { environment.values["CORVAN_SIGNER_LIGHT_KDF"] = "1"; }

  core::Result<core::JsonValue> run(const std::string& request_text) {
    auto value = core::parse_json(request_text, core::kJsonRequestDepth);
    // A request that does not parse is a fault of the test itself, so it is flagged here rather
    // than passed on.
    EXPECT_TRUE(value.has_value()) << request_text;
    if (!value) return std::unexpected(value.error());
    const signer::SignerRequest request = signer::read_request(std::move(*value));
    return signer::dispatch_op(session, platform, request.op, request.value);
  }
  // The reply's text for an operation that must succeed, or its error's text.
  std::string text_of(const core::Result<core::JsonValue>& outcome) {
    return outcome ? core::to_json(*outcome) : "error: " + core::error_text(outcome.error());
  }
  // All tests share one vault path inside the temporary folder.
  std::string vault_path() const { return (dir.path() / "vault.json").string(); }
  void open() { ASSERT_TRUE(run(R"({"op":"open","path":)" + core::json_quote(vault_path()) + "}").has_value()); }
  // Imports the well-known phrase and requires the reply to be exactly its address.
  void import_phrase(std::string_view password = "password1") {
    ASSERT_EQ(text_of(run(R"({"op":"import_phrase","password":)" + core::json_quote(password) + R"(,"phrase":)" +
                          core::json_quote(kPhrase) + "}")),
              R"({"address":")" + std::string(kPhraseAddress) + R"("})");
  }
  // Parses the file as written. A parse failure is reported and gives a default value.
  core::JsonValue vault_on_disk() {
    auto value = core::parse_json(read_text(vault_path()));
    EXPECT_TRUE(value.has_value());
    return value ? *value : core::JsonValue();
  }

  TempFolder dir;
  FlakyFiles files;
  FakeEnvironment environment;
  signer::SignerPlatform platform{files, environment};
  signer::SignerSession session;
};

// A broken file at a new path fails with a JSON error before open touches the session: the path,
// the vault and the unlocked key all stay.
TEST_F(WalletOpsTest, OpenOfAnUnreadableVaultKeepsTheSessionAsItWas) {
  open();
  import_phrase();
  const std::filesystem::path broken = dir.path() / "broken.json";
  // The file holds an unfinished object.
  std::ofstream(broken) << "{\"version\": 1,";
  const auto opened = run(R"({"op":"open","path":)" + core::json_quote(broken.string()) + "}");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, core::ErrorKind::Json);
  EXPECT_EQ(session.vault_path, vault_path());
  EXPECT_TRUE(session.unlocked.has_value());
  EXPECT_EQ(core::checksum_text(session.vault->public_part.address), kPhraseAddress);
}

// Whatever was planted at the temporary path, the new vault is a file of its owner's alone and nothing
// else is written: a planted readable file would keep its mode, a link would carry the vault elsewhere.
TEST_F(WalletOpsTest, APlantedTemporaryFileOrLinkNeverReachesTheVault) {
  // vault.json.tmp is the temporary path beside the vault, and each case plants something there
  // before create.
  const std::filesystem::path temp = dir.path() / "vault.json.tmp";
  const std::filesystem::path target = dir.path() / "target";
  struct Case {
    std::string why;
    bool link;
  };
  for (const Case& c : {Case{"a temporary file readable by all", false}, Case{"a symbolic link", true}}) {
    SCOPED_TRACE(c.why);
    // Each round starts without a vault file and with a fresh target that holds "target".
    std::filesystem::remove(vault_path());
    std::filesystem::remove(target);
    std::ofstream(target) << "target";
    if (c.link) {
      std::filesystem::create_symlink(target, temp);
    } else {
      std::ofstream(temp) << "planted";
      std::filesystem::permissions(temp, std::filesystem::perms(0644));
    }
    open();
    ASSERT_TRUE(run(R"({"op":"create","password":"password1"})").has_value());
    // lstat rather than stat, so a link left at the vault path would fail S_ISREG. The mode must
    // be exactly owner read-write.
    struct stat info {};
    ASSERT_EQ(lstat(vault_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(read_text(target), "target");
    // symlink_status also catches a link whose target is gone, so nothing at all may be left at
    // the temporary path.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));
    // The file really holds the new vault and not the planted content.
    EXPECT_EQ(core::checksum_text(session.vault->public_part.address),
              *vault_on_disk().find("public")->find("address")->as_string());
  }
}

TEST_F(WalletOpsTest, OpenOfAFifoFailsAtOnce) {
  const std::filesystem::path fifo = dir.path() / "fifo";
  // Opening a FIFO for reading can block until a writer appears, so the test expects it to be
  // refused by its file type.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(text_of(run(R"({"op":"open","path":)" + core::json_quote(fifo.string()) + "}")),
            "error: the vault file is not a regular file");
}

TEST_F(WalletOpsTest, OpenLocksButKeepsPendingWords) {
  open();
  // After create, the key is unlocked and words are pending. Reopening the same path reloads the
  // vault and drops the key but keeps the words.
  ASSERT_TRUE(run(R"({"op":"create","password":"password1"})").has_value());
  open();
  EXPECT_FALSE(session.unlocked.has_value());
  EXPECT_TRUE(session.fresh_phrase.has_value());
  EXPECT_TRUE(session.vault.has_value());
}

TEST_F(WalletOpsTest, CreateNeedsAVaultPathAndWritesNothingWithout) {
  // Both creation paths stop at the missing path before any write, as the write counter shows.
  EXPECT_EQ(text_of(run(R"({"op":"create","password":"password1"})")), "error: no vault path: send open first");
  EXPECT_EQ(text_of(run(R"({"op":"import_key","key":")" + std::string(kKey) + R"(","password":"password1"})")),
            "error: no vault path: send open first");
  EXPECT_EQ(files.writes, 0);
  // Unlock reports no wallet rather than a missing path, because it checks for the vault first.
  EXPECT_EQ(text_of(run(R"({"op":"unlock","password":"password1"})")), "error: no wallet on this machine");
  // set_backed_up without a vault is a success that writes nothing and returns the empty status.
  EXPECT_EQ(text_of(run(R"({"op":"set_backed_up"})")),
            R"({"address":null,"backed_up":false,"fresh_phrase_pending":false,"has_vault":false,"kind":null,"unlocked":false})");
  EXPECT_EQ(files.writes, 0);
}

TEST_F(WalletOpsTest, OnlyAnUnsignedIntegerIsAChainId) {
  open();
  struct Case {
    std::string chain_id;
    bool stored;
  };
  // Only the bare integer is stored. A text, a negative, a fraction, an exponent, null and one
  // past the 64-bit range all give a null hint, and creation still succeeds.
  for (const Case& c : {Case{"7310", true}, Case{"\"7310\"", false}, Case{"-1", false}, Case{"7310.0", false},
                        Case{"7.31e3", false}, Case{"null", false}, Case{"18446744073709551616", false}}) {
    SCOPED_TRACE(c.chain_id);
    // Each round creates a new vault over the previous one at the same path.
    ASSERT_TRUE(run(R"({"chain_id":)" + c.chain_id + R"(,"op":"create","password":"password1"})").has_value());
    const core::JsonValue hint = *vault_on_disk().find("public")->find("chain_id_hint");
    if (c.stored) {
      EXPECT_EQ(hint.as_u64(), 7310u);
    } else {
      EXPECT_TRUE(hint.is_null());
    }
  }
}

TEST_F(WalletOpsTest, TheLightProfileIsChosenAfreshAtEveryCreation) {
  open();
  // An empty value still counts as set, giving 8192 KiB and one pass.
  environment.values["CORVAN_SIGNER_LIGHT_KDF"] = "";
  ASSERT_TRUE(run(R"({"op":"create","password":"password1"})").has_value());
  EXPECT_EQ(vault_on_disk().find("kdf")->find("m_kib")->as_u64(), 8192u);
  EXPECT_EQ(vault_on_disk().find("kdf")->find("t")->as_u64(), 1u);

  environment.values["CORVAN_SIGNER_LIGHT_KDF"] = "\xFF";  // not valid Unicode: as if not set
  EXPECT_FALSE(signer::light_kdf_requested(environment));
  // With the variable gone, the normal profile gives 262144 KiB and three passes. This shows the
  // choice is read at each creation, not fixed when the fixture was built.
  environment.values.clear();
  ASSERT_TRUE(run(R"({"op":"create","password":"password1"})").has_value());
  EXPECT_EQ(vault_on_disk().find("kdf")->find("m_kib")->as_u64(), 262144u);
  EXPECT_EQ(vault_on_disk().find("kdf")->find("t")->as_u64(), 3u);
}

TEST_F(WalletOpsTest, CreateOverAWalletReplacesItAndWaitsForTheNewWords) {
  open();
  import_phrase();
  // Creating replaces the imported wallet: a new address, the new key unlocked, backed_up false
  // and its words pending.
  const auto created = run(R"({"op":"create","password":"password1"})");
  ASSERT_TRUE(created.has_value());
  const std::string address = *created->find("address")->as_string();
  EXPECT_NE(address, kPhraseAddress);
  EXPECT_EQ(text_of(run(R"({"op":"status"})")), R"({"address":")" + address +
                                                     R"(","backed_up":false,"fresh_phrase_pending":true,"has_vault":true,"kind":"phrase","unlocked":true})");
  EXPECT_EQ(core::checksum_text(session.unlocked->address()), address);
}

TEST_F(WalletOpsTest, AFailedCreationLeavesTheUnlockedKeyAlone) {
  open();
  import_phrase();
  struct Case {
    std::string why, request, error;
  };
  // Each request fails at a different step, at or before sealing. The first case shows the key is
  // refused before the short password is looked at.
  const Case cases[] = {
      {"bad key before a short password", R"({"op":"import_key","key":"0x1234","password":"abc"})",
       "a private key has 32 bytes, not 2"},
      {"short password", R"({"op":"import_key","key":")" + std::string(kKey) + R"(","password":"seven77"})",
       "the password needs at least 8 characters"},
      {"bad phrase", R"({"op":"import_phrase","phrase":"abandon abandon","password":"password1"})",
       "2 words: a phrase has 12, 15, 18, 21 or 24"},
      {"missing password", R"({"op":"create"})", "missing field password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(text_of(run(c.request)), "error: " + c.error);
    EXPECT_EQ(core::checksum_text(session.unlocked->address()), kPhraseAddress);
    EXPECT_EQ(core::checksum_text(session.vault->public_part.address), kPhraseAddress);
  }
  // The session is pointed at a path in a missing folder while directory creation fails, so the
  // write fails with Io after derivation and sealing have succeeded.
  files.fail_directories = true;
  session.vault_path = (dir.path() / "deeper" / "vault.json").string();
  const auto created = run(R"({"op":"create","password":"password1"})");
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind, core::ErrorKind::Io);
  EXPECT_EQ(core::checksum_text(session.unlocked->address()), kPhraseAddress);
  // No words are pending, because a failed create stores none.
  EXPECT_FALSE(session.fresh_phrase.has_value());
}

TEST_F(WalletOpsTest, AFailedSecondWriteOfAnImportKeepsTheNewWalletInTheSession) {
  open();
  // Failing the second write lets create_vault succeed and makes the backed-up write fail.
  files.fail_write = files.writes + 2;  // the first write makes the vault, the second marks it backed up
  const auto imported = run(R"({"op":"import_key","key":")" + std::string(kKey) + R"(","password":"password1"})");
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error().kind, core::ErrorKind::Io);
  // The session keeps the new key with the flag set, while the file still holds the first write,
  // with backed_up false.
  EXPECT_EQ(core::checksum_text(session.unlocked->address()), kKeyAddress);
  EXPECT_TRUE(session.vault->backed_up);
  EXPECT_EQ(vault_on_disk().find("backed_up")->as_bool(), false);
}

TEST_F(WalletOpsTest, UnlockRevealAndRemoveRefuseAVaultWhosePublicPartWasChanged) {
  open();
  import_phrase();
  // Only the public part is altered: at + 16 is just past the member name and the space, so a 1
  // goes before the first digit.
  std::string text = read_text(vault_path());
  const std::size_t at = text.find("\"created_unix\": ");
  ASSERT_NE(at, std::string::npos);
  text.insert(at + 16, "1");
  std::ofstream(vault_path(), std::ios::trunc) << text;
  // Reopening loads the altered file and locks the session. Every unseal then fails, so the public
  // part is bound to the seal.
  open();
  for (const char* op : {"unlock", "reveal", "remove"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(text_of(run(std::string(R"({"op":")") + op + R"(","password":"password1"})")),
              "error: wrong password, or the vault file is damaged");
  }
  // Remove was refused, so the file stays.
  EXPECT_TRUE(std::filesystem::exists(vault_path()));
}

TEST_F(WalletOpsTest, AVaultSealedUnderAnotherAddressIsNotUnlockedButStillRevealed) {
  // Builds a vault by hand whose public part names the phrase's address while it seals the
  // well-known key, using the light parameters.
  keys::Secret secret{keys::SecretKind::Key, platform::SecureBuffer(kKey)};
  auto other = core::parse_address(kPhraseAddress);
  ASSERT_TRUE(other.has_value());
  auto vault = keys::seal_vault(secret, "password1", keys::Public{*other, keys::SecretKind::Key, 1, std::nullopt},
                                keys::new_kdf_params(8192, 1));
  ASSERT_TRUE(vault.has_value());
  ASSERT_TRUE(keys::write_vault_for_signer(files, vault_path(), *vault).has_value());
  open();
  // Unlock compares the derived address with the recorded one and refuses. Reveal does not, and
  // returns the key with null words because the kind is Key.
  EXPECT_EQ(text_of(run(R"({"op":"unlock","password":"password1"})")),
            "error: the key in the vault does not match its address");
  EXPECT_FALSE(session.unlocked.has_value());
  EXPECT_EQ(text_of(run(R"({"op":"reveal","password":"password1"})")),
            R"({"key":")" + std::string(kKey) + R"(","words":null})");
}

TEST_F(WalletOpsTest, AWrongPasswordChangesNothing) {
  open();
  import_phrase();
  // A wrong password leaves the earlier unlock in place, and a wrong removal leaves the file.
  EXPECT_EQ(text_of(run(R"({"op":"unlock","password":"password2"})")),
            "error: wrong password, or the vault file is damaged");
  EXPECT_TRUE(session.unlocked.has_value());
  EXPECT_EQ(text_of(run(R"({"op":"remove","password":"password2"})")),
            "error: wrong password, or the vault file is damaged");
  EXPECT_TRUE(std::filesystem::exists(vault_path()));
}

TEST_F(WalletOpsTest, AFailedRemovalKeepsTheWallet) {
  open();
  import_phrase();
  // With removal failing, the session is not cleared.
  files.fail_remove = true;
  const auto removed = run(R"({"op":"remove","password":"password1"})");
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().kind, core::ErrorKind::Io);
  EXPECT_TRUE(session.vault.has_value());
  EXPECT_TRUE(session.unlocked.has_value());
  files.fail_remove = false;
  // After a successful removal the path remains, so the import writes a new file there.
  EXPECT_TRUE(run(R"({"op":"remove","password":"password1"})").has_value());
  // The path stays: a later import writes to the same place.
  import_phrase();
  EXPECT_TRUE(std::filesystem::exists(vault_path()));
}

TEST_F(WalletOpsTest, ConfirmWordsChecksEachWordAndKeepsThemUntilAllAreRight) {
  open();
  const auto created = run(R"({"op":"create","password":"password1"})");
  ASSERT_TRUE(created.has_value());
  const auto& words = *created->find("words")->as_array();
  // The created phrase has 24 words, so index 23 is the last.
  ASSERT_EQ(words.size(), 24u);
  const std::string w0 = core::json_quote(*words[0].as_string());
  const std::string w1 = core::json_quote(*words[1].as_string());
  const std::string w23 = core::json_quote(*words[23].as_string());
  struct Case {
    std::string why, checks, error;
  };
  // Every case must fail and leave the words pending. Malformed checks fail before any word is
  // compared, and index 24 is one past the end, so it reports word 25.
  const Case cases[] = {
      {"absent", "", "no checks"},
      {"not an array", R"(,"checks":{"index":0})", "no checks"},
      {"two checks", R"(,"checks":[{"index":0,"word":)" + w0 + R"(},{"index":1,"word":)" + w1 + "}]",
       "three words are checked"},
      {"index as text", R"(,"checks":[{"index":"0","word":)" + w0 + R"(},{"index":1,"word":)" + w1 +
                            R"(},{"index":1,"word":)" + w1 + "}]",
       "bad check"},
      {"index with a fraction", R"(,"checks":[{"index":1.5,"word":)" + w0 + R"(},{"index":1,"word":)" + w1 +
                                    R"(},{"index":1,"word":)" + w1 + "}]",
       "bad check"},
      {"negative index", R"(,"checks":[{"index":0,"word":)" + w0 + R"(},{"index":-1,"word":)" + w1 +
                             R"(},{"index":1,"word":)" + w1 + "}]",
       "bad check"},
      {"not an object", R"(,"checks":[0,1,2])", "bad check"},
      {"no word", R"(,"checks":[{"index":0},{"index":1,"word":)" + w1 + R"(},{"index":1,"word":)" + w1 + "}]",
       "missing field word"},
      {"one past the last word", R"(,"checks":[{"index":0,"word":)" + w0 + R"(},{"index":24,"word":)" + w1 +
                                     R"(},{"index":1,"word":)" + w1 + "}]",
       "refused: word 25 is not right"},
      {"a wrong word after right ones", R"(,"checks":[{"index":0,"word":)" + w0 + R"(},{"index":1,"word":)" + w1 +
                                            R"(},{"index":23,"word":)" + w0 + "}]",
       (words[23] == words[0]) ? "" : "refused: word 24 is not right"},
  };
  for (const Case& c : cases) {
    // An empty expected error marks the case skipped when the phrase's last word equals its first,
    // since the check would then pass.
    if (c.error.empty()) continue;
    SCOPED_TRACE(c.why);
    EXPECT_EQ(text_of(run(R"({"op":"confirm_words")" + c.checks + "}")), "error: " + c.error);
    EXPECT_TRUE(session.fresh_phrase.has_value());
  }
  // Four checks with a repeated index are accepted. Success drops the words and writes backed_up
  // true.
  EXPECT_TRUE(run(R"({"op":"confirm_words","checks":[{"index":0,"word":)" + w0 + R"(},{"index":1,"word":)" + w1 +
                  R"(},{"index":23,"word":)" + w23 + R"(},{"index":0,"word":)" + w0 + "}]}")
                  .has_value());
  EXPECT_FALSE(session.fresh_phrase.has_value());
  EXPECT_EQ(vault_on_disk().find("backed_up")->as_bool(), true);
  // Once the words are confirmed none are pending, so even an empty checks array gets "no words to
  // confirm" rather than "three words are checked".
  EXPECT_EQ(text_of(run(R"({"op":"confirm_words","checks":[]})")), "error: no words to confirm");
}

TEST_F(WalletOpsTest, LockDropsPendingWords) {
  open();
  ASSERT_TRUE(run(R"({"op":"create","password":"password1"})").has_value());
  EXPECT_TRUE(run(R"({"op":"lock"})").has_value());
  // Lock drops the words, so the pending check fails before the checks are read.
  EXPECT_EQ(text_of(run(R"({"op":"confirm_words","checks":[]})")), "error: no words to confirm");
}

TEST_F(WalletOpsTest, AFailedWriteOfTheBackedUpFlagIsReportedButTheFlagStays) {
  open();
  ASSERT_TRUE(run(R"({"op":"create","password":"password1"})").has_value());
  // Only the next write fails, which is the one set_backed_up makes.
  files.fail_write = files.writes + 1;
  const auto marked = run(R"({"op":"set_backed_up"})");
  ASSERT_FALSE(marked.has_value());
  EXPECT_EQ(marked.error().kind, core::ErrorKind::Io);
  EXPECT_TRUE(session.vault->backed_up);
  // The in-memory flag stays true while the file still says false.
  EXPECT_EQ(vault_on_disk().find("backed_up")->as_bool(), false);
}

}  // namespace
