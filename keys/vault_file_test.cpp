/*
 * Checks the vault text and the associated data against fixed golden strings, and the
 * temporary-path rule case by case. The writer is tested two ways: against an in-memory file
 * system whose folder creation, writes or renames can be forced to fail, and against the real
 * POSIX file system in a temporary folder. After each forced failure, the old vault's text must
 * remain and the temporary file must be gone.
 */
#include "keys/vault_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "testing/temp_folder.h"

namespace keys {

using core::Bytes;
using core::error_text;
using core::ErrorKind;
using core::fail_os;
using core::parse_address;
using core::Result;

namespace {

// A file system in memory whose writes or renames can be made to fail.
class FakeFileSystem final : public platform::FileSystem {
 public:
  Result<std::string> read_file(const std::string& path) override {
    const auto it = files.find(path);
    // A missing path fails with ENOENT, as the real system does, so callers get an Io error.
    if (it == files.end()) return fail_os(ENOENT);
    return it->second;
  }
  Result<void> create_directories(const std::string& path) override {
    if (fail_folders) return fail_os(EACCES);
    folders.push_back(path);
    return {};
  }
  Result<void> write_file(const std::string& path, std::string_view data) override {
    if (fail_writes) {
      // A failing write still leaves half the data behind. The test then proves that the writer
      // removes the temporary file itself, rather than relying on the write having left nothing.
      files[path] = std::string(data.substr(0, data.size() / 2));  // a torn write
      return fail_os(ENOSPC);
    }
    files[path] = std::string(data);
    return {};
  }
  Result<void> rename_file(const std::string& from, const std::string& to) override {
    // The forced failure comes before the source is looked up, so the temporary file still exists
    // and the writer must remove it.
    if (fail_renames) return fail_os(EXDEV);
    const auto it = files.find(from);
    if (it == files.end()) return fail_os(ENOENT);
    files[to] = it->second;
    files.erase(it);
    return {};
  }
  // exists and has_entry both only test the map; folders go into `folders`, never into `files`.
  bool exists(const std::string& path) override { return files.contains(path); }
  bool has_entry(const std::string& path) override { return files.contains(path); }
  Result<void> create_new(const std::string& path, std::string_view data) override {
    // emplace fails when the path is already there, which gives create_new its create-only
    // behaviour.
    if (!files.emplace(path, data).second) return fail_os(EEXIST);
    return {};
  }
  Result<void> remove_file(const std::string& path) override {
    if (files.erase(path) == 0) return fail_os(ENOENT);
    return {};
  }

  // Path to content; its size lets a test prove that no temporary file remains.
  std::map<std::string, std::string> files;
  // The paths passed to create_directories, in call order.
  std::vector<std::string> folders;
  bool fail_folders = false;
  bool fail_writes = false;
  bool fail_renames = false;
};

// The address of the standard test phrase, written in its checksum form.
constexpr std::string_view kAddress = "0x9858EfFD232B4033E47d90003D41EC34EcaEda94";

VaultFile golden_vault() {
  VaultFile vault;
  vault.version = 1;
  vault.kdf = KdfParams{"argon2id", 262144, 3, 1, "0x000102030405060708090a0b0c0d0e0f"};
  vault.cipher = CipherParams{"xchacha20poly1305", "0x101112131415161718191a1b1c1d1e1f2021222324252627"};
  vault.sealed = "0xdeadbeef";
  auto address = parse_address(kAddress);
  // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(address.has_value());
  vault.public_part = Public{*address, SecretKind::Phrase, 1700000000, std::nullopt};
  vault.backed_up = false;
  return vault;
}

// The exact bytes of golden_vault's text: two spaces a level, null for the absent hint, no final
// line break.
constexpr std::string_view kGoldenText = R"({
  "version": 1,
  "kdf": {
    "algorithm": "argon2id",
    "m_kib": 262144,
    "t": 3,
    "p": 1,
    "salt": "0x000102030405060708090a0b0c0d0e0f"
  },
  "cipher": {
    "algorithm": "xchacha20poly1305",
    "nonce": "0x101112131415161718191a1b1c1d1e1f2021222324252627"
  },
  "sealed": "0xdeadbeef",
  "public": {
    "address": "0x9858EfFD232B4033E47d90003D41EC34EcaEda94",
    "kind": "phrase",
    "created_unix": 1700000000,
    "chain_id_hint": null
  },
  "backed_up": false
})";

TEST(VaultTextTest, IsTheGoldenTextByteForByte) {
  EXPECT_EQ(vault_file_text(golden_vault()), kGoldenText);
}

TEST(VaultTextTest, WritesHintsFlagsAndEscapes) {
  VaultFile vault = golden_vault();
  vault.public_part.kind = SecretKind::Key;
  // The largest uint64 hint and uint32 version check that numbers are written in full.
  vault.public_part.chain_id_hint = 18446744073709551615ULL;
  vault.backed_up = true;
  vault.version = 4294967295U;
  // The 8 bytes are a, quote, backslash, two control characters, a tab and the two-byte é, one
  // byte from each escape class.
  vault.kdf.algorithm = std::string("a\"\\\x01\x1f\t\u00e9", 8);
  const std::string text = vault_file_text(vault);
  // Each search includes the line break and indent around the value, so the value must appear as a
  // whole member line.
  EXPECT_NE(text.find("\n  \"version\": 4294967295,\n"), std::string::npos);
  EXPECT_NE(text.find("\n    \"algorithm\": \"a\\\"\\\\\\u0001\\u001f\\t\u00e9\",\n"), std::string::npos);
  EXPECT_NE(text.find("\n    \"kind\": \"key\",\n"), std::string::npos);
  EXPECT_NE(text.find("\n    \"chain_id_hint\": 18446744073709551615\n  },\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  \"backed_up\": true\n}"));
}

TEST(PublicAadTest, IsTheGoldenCompactText) {
  const VaultFile vault = golden_vault();
  const Bytes aad = public_aad(vault.public_part);
  EXPECT_EQ(std::string(aad.begin(), aad.end()),
            R"({"address":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94","kind":"phrase","created_unix":1700000000,"chain_id_hint":null})");
  Public with_hint = vault.public_part;
  with_hint.kind = SecretKind::Key;
  // A present hint is written as a bare number.
  with_hint.chain_id_hint = 7310;
  const Bytes hinted = public_aad(with_hint);
  EXPECT_EQ(std::string(hinted.begin(), hinted.end()),
            R"({"address":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94","kind":"key","created_unix":1700000000,"chain_id_hint":7310})");
}

TEST(VaultTempPathTest, ReplacesTheExtensionOfTheLastComponent) {
  struct Case {
    std::string path, temp;
  };
  const Case cases[] = {
      {"vault.json", "vault.json.tmp"},
      {"/data/wallet/vault.json", "/data/wallet/vault.json.tmp"},
      {"/data/wallet/vault.dat", "/data/wallet/vault.json.tmp"},
      {"/data/wallet/vault", "/data/wallet/vault.json.tmp"},
      {"/data/my.wallet/vault", "/data/my.wallet/vault.json.tmp"},
      {"/data/.vault", "/data/.vault.json.tmp"},
      {"/data/vault.tar.gz", "/data/vault.tar.json.tmp"},
      {"vault.", "vault.json.tmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(vault_temp_path(c.path), c.temp) << c.path;
}

TEST(WriteVaultTest, WritesThroughTheTemporaryFile) {
  FakeFileSystem fs;
  ASSERT_TRUE(write_vault_for_signer(fs, "/data/a/b/vault.dat", golden_vault()).has_value());
  EXPECT_EQ(fs.folders, std::vector<std::string>{"/data/a/b"});
  // Only one entry is left: the temporary "/data/a/b/vault.json.tmp" was renamed onto the vault
  // path.
  EXPECT_EQ(fs.files.size(), 1U);
  EXPECT_EQ(fs.files["/data/a/b/vault.dat"], kGoldenText);
}

TEST(WriteVaultTest, AFailureNeverTouchesTheOldFileAndLeavesNoTemporaryFile) {
  struct Case {
    std::string why;
    bool fail_folders, fail_writes, fail_renames;
  };
  const Case cases[] = {
      {"folders", true, false, false},
      {"write", false, true, false},
      {"rename", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh fake for each case, so one failure mode cannot affect the next.
    FakeFileSystem fs;
    fs.files["/data/vault.dat"] = "old";
    fs.fail_folders = c.fail_folders;
    fs.fail_writes = c.fail_writes;
    fs.fail_renames = c.fail_renames;
    auto written = write_vault_for_signer(fs, "/data/vault.dat", golden_vault());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, ErrorKind::Io);
    EXPECT_EQ(fs.files["/data/vault.dat"], "old");
    // "/data/vault.json.tmp" is the temporary path for "/data/vault.dat".
    EXPECT_FALSE(fs.files.contains("/data/vault.json.tmp"));
  }
}

class PosixVaultFileTest : public ::testing::Test {
 protected:
  corvan_testing::TempFolder folder_;
  // Members initialise in declaration order, so folder_ exists before its path is read.
  const std::string dir_ = folder_.path().string();
  platform::PosixFileSystem fs_;
};

TEST_F(PosixVaultFileTest, ReplacesTheFileAndCreatesFolders) {
  const std::string path = dir_ + "/one/two/vault.json";
  ASSERT_TRUE(write_vault_for_signer(fs_, path, golden_vault()).has_value());
  VaultFile second = golden_vault();
  second.backed_up = true;
  ASSERT_TRUE(write_vault_for_signer(fs_, path, second).has_value());
  auto text = fs_.read_file(path);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, vault_file_text(second));
  // For "vault.json", path + ".tmp" is the temporary path "vault.json.tmp".
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);  // the sealed secret is nobody else's business
}

TEST_F(PosixVaultFileTest, FailedWriteKeepsTheOldFile) {
  const std::string path = dir_ + "/vault.json";
  ASSERT_TRUE(fs_.write_file(path, "old").has_value());
  // A folder where the temporary file should go makes the write fail.
  std::filesystem::create_directory(dir_ + "/vault.json.tmp");
  auto written = write_vault_for_signer(fs_, path, golden_vault());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ErrorKind::Io);
  // An Io error carries the system's text and error number, with no position.
  EXPECT_EQ(error_text(written.error()), "Is a directory (os error 21)");
  EXPECT_EQ(*fs_.read_file(path), "old");
}

TEST_F(PosixVaultFileTest, FolderThatIsAFileIsAnIoError) {
  ASSERT_TRUE(fs_.write_file(dir_ + "/plain", "x").has_value());
  // "plain" is a regular file, so the folder "plain" cannot be made and the error is ENOTDIR.
  auto written = write_vault_for_signer(fs_, dir_ + "/plain/vault.json", golden_vault());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ErrorKind::Io);
  EXPECT_EQ(written.error().os_code, ENOTDIR);
}

}  // namespace
}  // namespace keys
