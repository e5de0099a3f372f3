/*
 * Checks the vault reader against the text forms it accepts and the exact errors it gives, and
 * checks the sealing code against vault text that has been rewritten or edited. Parsing cases
 * build vault text with vault_text and run each through parse_vault_file in a table loop. Round
 * trips go through vault_file_text, and the sealing test seals a secret with seal_vault and opens
 * the reparsed text with unseal_vault. load_vault is checked on real files in temporary folders: a
 * missing file, a non-UTF-8 file, a FIFO, a folder, /dev/zero, and files at and just past the size
 * limit.
 */
#include "keys/vault_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "keys/vault_seal.h"
#include "testing/temp_folder.h"

namespace keys {

using core::error_text;
using core::ErrorKind;
using core::parse_address;

namespace {

// The mixed-case form that every parsed address is compared against through checksum_text,
// whatever case the vault text used.
constexpr std::string_view kAddress = "0x9858EfFD232B4033E47d90003D41EC34EcaEda94";

// The members of a vault with one placeholder for the public part and one for what follows it.
std::string vault_text(std::string_view public_part, std::string_view tail = R"(, "backed_up": true)") {
  // A full vault in object form with every member valid. The default tail adds backed_up true, and
  // an empty tail leaves it out so its default can be seen. The public part is spliced in raw, so
  // it may be an object, an array or broken text.
  return R"({"version": 1, "kdf": {"algorithm": "argon2id", "m_kib": 64, "t": 1, "p": 1,
  "salt": "0x000102030405060708090a0b0c0d0e0f"}, "cipher": {"algorithm": "xchacha20poly1305",
  "nonce": "0x101112131415161718191a1b1c1d1e1f2021222324252627"}, "sealed": "0xdeadbeef",
  "public": )" + std::string(public_part) + std::string(tail) + "}";
}

// The public part in object form with every member, the hint included. The hint 7310 is read back
// by later tests to show that the whole record arrived.
constexpr std::string_view kPublic =
    R"({"address": "0x9858EfFD232B4033E47d90003D41EC34EcaEda94", "kind": "phrase", "created_unix": 1700000000,
  "chain_id_hint": 7310})";

TEST(ParseVaultFileTest, ReadsEveryMember) {
  auto vault = parse_vault_file(vault_text(kPublic));
  ASSERT_TRUE(vault.has_value()) << error_text(vault.error());
  EXPECT_EQ(vault->version, 1U);
  // The brace order follows the records' declaration order: algorithm, m_kib, t, p and salt for
  // the kdf, then algorithm and nonce for the cipher.
  EXPECT_EQ(vault->kdf, (KdfParams{"argon2id", 64, 1, 1, "0x000102030405060708090a0b0c0d0e0f"}));
  EXPECT_EQ(vault->cipher, (CipherParams{"xchacha20poly1305", "0x101112131415161718191a1b1c1d1e1f2021222324252627"}));
  EXPECT_EQ(vault->sealed, "0xdeadbeef");
  EXPECT_EQ(checksum_text(vault->public_part.address), kAddress);
  EXPECT_EQ(vault->public_part.kind, SecretKind::Phrase);
  EXPECT_EQ(vault->public_part.created_unix, 1700000000U);
  EXPECT_EQ(vault->public_part.chain_id_hint, 7310U);
  EXPECT_TRUE(vault->backed_up);
  // What the signer writes reads back as the same record.
  auto again = parse_vault_file(vault_file_text(*vault));
  ASSERT_TRUE(again.has_value());
  // Compares whole records, so any member that the writer drops or changes fails here.
  EXPECT_EQ(*again, *vault);
}

TEST(ParseVaultFileTest, AcceptsWhatTheReadingRulesAllow) {
  struct Case {
    std::string why;
    std::string text;
    // Runs against the parsed vault; each case checks only the member its rule affects.
    std::function<void(const VaultFile&)> check;
  };
  const Case cases[] = {
      {"no backed_up", vault_text(kPublic, ""), [](const VaultFile& v) { EXPECT_FALSE(v.backed_up); }},
      {"no hint",
       vault_text(R"({"address": "0x9858EfFD232B4033E47d90003D41EC34EcaEda94", "kind": "key", "created_unix": 1})"),
       [](const VaultFile& v) { EXPECT_EQ(v.public_part.chain_id_hint, std::nullopt); }},
      {"null hint", vault_text(R"(["0x9858EfFD232B4033E47d90003D41EC34EcaEda94", "key", 1, null])"),
       [](const VaultFile& v) { EXPECT_EQ(v.public_part.chain_id_hint, std::nullopt); }},
      {"kind as tagged object",
       vault_text(R"({"address": "0x9858EfFD232B4033E47d90003D41EC34EcaEda94", "kind": {"key": null}, "created_unix": 1})"),
       [](const VaultFile& v) { EXPECT_EQ(v.public_part.kind, SecretKind::Key); }},
      {"lower-case address", vault_text(R"(["0x9858effd232b4033e47d90003d41ec34ecaeda94", "phrase", 1, 2])"),
       [](const VaultFile& v) { EXPECT_EQ(checksum_text(v.public_part.address), kAddress); }},
      {"unknown members and a version of the future",
       R"({"x": {"deep": [1, 2]}, "version": 2, "kdf": ["scrypt", 1, 1, 1, "s"], "cipher": ["aes", "n"],
          "sealed": "", "public": ["0x9858EfFD232B4033E47d90003D41EC34EcaEda94", "key", 1, null], "y": null})",
       [](const VaultFile& v) {
         EXPECT_EQ(v.version, 2U);
         EXPECT_EQ(v.kdf.algorithm, "scrypt");
         EXPECT_EQ(v.cipher.algorithm, "aes");
       }},
      {"array of five",
       R"([1, ["argon2id", 8, 1, 1, "s"], ["xchacha20poly1305", "n"], "0x",
          ["0x9858EfFD232B4033E47d90003D41EC34EcaEda94", "key", 1, null]])",
       [](const VaultFile& v) { EXPECT_FALSE(v.backed_up); }},
      {"trailing line break", vault_text(kPublic) + "\r\n \t", [](const VaultFile&) {}},
      {"largest numbers",
       R"({"version": 4294967295, "kdf": ["argon2id", 4294967295, 4294967295, 4294967295, ""], "cipher": ["", ""],
          "sealed": "", "public": ["0x9858EfFD232B4033E47d90003D41EC34EcaEda94", "key", 18446744073709551615,
          18446744073709551615]})",
       [](const VaultFile& v) { EXPECT_EQ(v.public_part.created_unix, 18446744073709551615ULL); }},
  };
  // SCOPED_TRACE names a failing case by its why, since all cases share the assertions below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto vault = parse_vault_file(c.text);
    ASSERT_TRUE(vault.has_value()) << error_text(vault.error());
    c.check(*vault);
  }
}

TEST(ParseVaultFileTest, RefusesWithTheRecordTexts) {
  struct Case {
    std::string text;
    std::string error;  // error_text; a position is checked where the case gives one
  };
  // The public part as a four-value array with a null hint, so each case below can break just one
  // record.
  const std::string pub4 = R"(["0x9858EfFD232B4033E47d90003D41EC34EcaEda94", "key", 1, null])";
  // Positions count columns from 1 and point where the fault is found. For the four-value
  // VaultFile array that is column 49, the closing bracket that ends it short. Six values are
  // expected, though the "array of five" case shows the last may be left out. A seventh value is
  // reported as trailing characters, not as a length error.
  const Case cases[] = {
      {"{}", "missing field `version` at line 1 column 2"},
      {R"([1, ["argon2id", 8, 1, 1, "s"], ["x", "n"], "0x"])",
       "invalid length 4, expected struct VaultFile with 6 elements at line 1 column 49"},
      {R"([1, ["argon2id", 8, 1, 1, "s"], ["x", "n"], "0x", )" + pub4 + ", true, 7]",
       "trailing characters at line 1 column 121"},
      {R"([1, ["argon2id", 8, 1, 1], ["x", "n"], "0x", )" + pub4 + "]",
       "invalid length 4, expected struct KdfParams with 5 elements at line 1 column 25"},
      {R"([1, ["argon2id", 8, 1, 1, "s"], ["x"], "0x", )" + pub4 + "]",
       "invalid length 1, expected struct CipherParams with 2 elements at line 1 column 37"},
      {R"([1, ["argon2id", 8, 1, 1, "s"], ["x", "n"], "0x", ["0x9858EfFD232B4033E47d90003D41EC34EcaEda94", "key", 1]])",
       "invalid length 3, expected struct Public with 4 elements at line 1 column 106"},
      {R"({"version": 1, "version": 1})", "duplicate field `version` at line 1 column 24"},
      {"true", "invalid type: boolean `true`, expected struct VaultFile at line 1 column 4"},
      {R"([1, 2])", "invalid type: integer `2`, expected struct KdfParams at line 1 column 5"},
      {vault_text(kPublic) + " x", ""},
      {vault_text(R"({"address": "0x9858EfFD232B4033E47d90003D41EC34EcaEda94", "kind": "Key", "created_unix": 1})"),
       "unknown variant `Key`, expected `phrase` or `key`"},
      {vault_text(R"({"address": "0x9858EfFD232B4033E47d90003D41EC34EcaEda94", "kind": {"key": 0}, "created_unix": 1})"),
       "invalid type: integer `0`, expected unit variant"},
      {vault_text(R"({"address": "0x9858EfFD232B4033E47d90003D41EC34EcaEda94", "kind": 3, "created_unix": 1})"),
       "invalid type: integer `3`, expected string or map"},
      {vault_text(R"({"address": "0x9858EfFD232B4033E47d90003D41EC34EcaEda94", "kind": "key", "created_unix": -1})"),
       "invalid value: integer `-1`, expected u64"},
      {vault_text(R"({"address": "0x9858EfFD232B4033E47d90003D41EC34EcaEda94", "kind": "key", "created_unix": 1.5})"),
       "invalid type: floating point `1.5`, expected u64"},
      {vault_text(R"({"address": "0x9858EfFD232B4033E47d90003D41EC34EcaEda94", "kind": "key", "created_unix": 1,
          "chain_id_hint": "1"})"),
       "invalid type: string \"1\", expected u64"},
      {vault_text(R"({"address": "0x9858EFFD232B4033E47d90003D41EC34EcaEda94", "kind": "key", "created_unix": 1})"),
       "the address fails its checksum: one character is wrong"},
      {vault_text(R"({"address": "0x9858", "kind": "key", "created_unix": 1})"), "an address has 40 hex digits, not 4"},
      {vault_text(kPublic, R"(, "backed_up": 1)"), "invalid type: integer `1`, expected a boolean"},
      {R"({"version": 1, "kdf": ["argon2id", 4294967296, 1, 1, "s"]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 45"},
      {R"({"version": "1"})", "invalid type: string \"1\", expected u32 at line 1 column 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto vault = parse_vault_file(c.text);
    ASSERT_FALSE(vault.has_value());
    // Every refusal, including the address parser's texts, comes back as a Json error.
    EXPECT_EQ(vault.error().kind, ErrorKind::Json);
    // An empty expected text checks only the kind; here that is trailing text after a complete
    // vault.
    if (c.error.empty()) continue;
    // Cases that give a position compare error_text, which carries it. The rest compare the bare
    // message, since their position depends on the length of the vault_text around them.
    if (c.error.find(" at line ") != std::string::npos) {
      EXPECT_EQ(error_text(vault.error()), c.error);
    } else {
      EXPECT_EQ(vault.error().message, c.error);
    }
  }
}

TEST(ParseVaultFileTest, WritesBackWhatItReadInTheSignersForm) {
  // The public members are out of order, the kind is in tagged-object form and the address is in
  // lower case. There is also an unknown member both inside and outside the public part: all are
  // read and none is kept.
  auto vault = parse_vault_file(
      vault_text(R"({"created_unix": 5, "kind": {"phrase": null}, "x": 1,
                     "address": "0x9858effd232b4033e47d90003d41ec34ecaeda94"})",
                 R"(, "unknown": [])"));
  ASSERT_TRUE(vault.has_value()) << error_text(vault.error());
  const std::string text = vault_file_text(*vault);
  // The address is written back in its checksummed case, not as it was read.
  EXPECT_NE(text.find(R"("address": "0x9858EfFD232B4033E47d90003D41EC34EcaEda94")"), std::string::npos);
  // A hint that was left out is written as an explicit null.
  EXPECT_NE(text.find("\"chain_id_hint\": null\n"), std::string::npos);
  // backed_up, absent from the input, is written last as false.
  EXPECT_TRUE(text.ends_with("\"backed_up\": false\n}"));
  // Neither unknown member survives the round trip.
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  EXPECT_EQ(text.find("\"x\""), std::string::npos);
}

// A sealed vault survives what the reading rules allow, and nothing that touches the public part.
TEST(ParseVaultFileTest, RewrittenTextStillOpensButEditedPublicPartDoesNot) {
  // Builds a real vault so the reading rules can be checked against the authentication of the
  // public part.
  auto address = parse_address(kAddress);
  ASSERT_TRUE(address.has_value());
  const Public pub{*address, SecretKind::Key, 1700000000, std::nullopt};
  const Secret secret{SecretKind::Key, platform::SecureBuffer(std::string_view("0x46"))};
  // new_kdf_params(64, 1) keeps the derivation cheap: 64 KiB and one pass, one lane with a 16-byte
  // salt.
  auto sealed = seal_vault(secret, "correct horse", pub, new_kdf_params(64, 1));
  ASSERT_TRUE(sealed.has_value());
  const std::string text = vault_file_text(*sealed);

  // Compacted, public members reordered and the address in lower case.
  std::string rewritten;
  // Dropping every space and line break compacts the written text. Its string values are names,
  // hex and an address with no spaces, so nothing else changes.
  for (const char c : text) {
    if (c != '\n' && c != ' ') rewritten += c;
  }
  const std::string original_public = R"("public":{"address":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94","kind":"key","created_unix":1700000000,"chain_id_hint":null})";
  // Anchors the replace below, and fails loudly if the writer's member order or spelling changes.
  ASSERT_NE(rewritten.find(original_public), std::string::npos);
  std::string reordered = rewritten;
  // Reordering and lower-casing leave the parsed Public unchanged. public_aad is built from that
  // parsed record, so the associated data still matches and the vault opens.
  reordered.replace(reordered.find(original_public), original_public.size(),
                    R"("public":{"kind":"key","created_unix":1700000000,"address":"0x9858effd232b4033e47d90003d41ec34ecaeda94"})");
  auto vault = parse_vault_file(reordered);
  ASSERT_TRUE(vault.has_value()) << error_text(vault.error());
  auto opened = unseal_vault(*vault, "correct horse");
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(opened->text.view(), "0x46");

  std::string edited = rewritten;
  // Raising created_unix by one (10 is the length of the number) changes the parsed Public, so the
  // associated data no longer matches what was sealed. Parsing succeeds and only the unseal is
  // refused.
  edited.replace(edited.find("1700000000"), 10, "1700000001");
  auto tampered = parse_vault_file(edited);
  ASSERT_TRUE(tampered.has_value());
  auto refused = unseal_vault(*tampered, "correct horse");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "wrong password, or the vault file is damaged");

  // A vault of another version loads, and is refused when it is opened.
  std::string future = rewritten;
  future.replace(future.find(R"("version":1)"), 11, R"("version":2)");
  auto loaded = parse_vault_file(future);
  ASSERT_TRUE(loaded.has_value());
  // unseal_vault checks the version before deriving anything, so this refusal costs no Argon2
  // work.
  auto unsupported = unseal_vault(*loaded, "correct horse");
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().message, "vault version 2 is not supported");
}

TEST(LoadVaultTest, ReadsTheFileOrSaysWhyNot) {
  const corvan_testing::TempFolder folder;
  const std::string dir = folder.path().string();
  platform::PosixFileSystem fs;

  // No file yet: the OS error code is kept on the Io error.
  auto missing = load_vault(fs, dir + "/vault.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::Io);
  EXPECT_EQ(missing.error().os_code, ENOENT);

  // A trailing 0xE9 byte starts a UTF-8 sequence that never continues, so the read fails as Io
  // before any JSON is parsed.
  ASSERT_TRUE(fs.write_file(dir + "/latin1.json", vault_text(kPublic) + "\xe9").has_value());
  auto latin1 = load_vault(fs, dir + "/latin1.json");
  ASSERT_FALSE(latin1.has_value());
  EXPECT_EQ(latin1.error().kind, ErrorKind::Io);

  ASSERT_TRUE(fs.write_file(dir + "/vault.json", vault_text(kPublic)).has_value());
  auto loaded = load_vault(fs, dir + "/vault.json");
  ASSERT_TRUE(loaded.has_value()) << error_text(loaded.error());
  // The hint shows that the whole file was read and parsed.
  EXPECT_EQ(loaded->public_part.chain_id_hint, 7310U);
}

// A FIFO would block the signer for good and /dev/zero would fill its memory: both are refused at once.
TEST(LoadVaultTest, ReadsOnlyARegularFileOfVaultSize) {
  // mkdtemp makes a fresh folder for the FIFO and the large files; it is removed at the end.
  std::string pattern = ::testing::TempDir() + "vault_reader_test_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern;
  platform::PosixFileSystem fs;
  // A FIFO with no writer, so opening and reading it would wait. The refusal has to come from the
  // file type alone.
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  // One byte past kMaxVaultFileBytes, with a second file exactly at it, pins which side of the
  // limit is refused.
  ASSERT_TRUE(fs.write_file(dir + "/large", std::string(kMaxVaultFileBytes + 1, ' ')).has_value());
  ASSERT_TRUE(fs.write_file(dir + "/limit", std::string(kMaxVaultFileBytes, ' ')).has_value());
  struct Case {
    std::string path;
    ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {dir + "/fifo", ErrorKind::Io, "the vault file is not a regular file"},
      {"/dev/zero", ErrorKind::Io, "the vault file is not a regular file"},
      {dir, ErrorKind::Io, "the vault file is not a regular file"},
      {dir + "/large", ErrorKind::Io, "the vault file is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto loaded = load_vault(fs, c.path);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, c.kind);
    EXPECT_EQ(error_text(loaded.error()), c.text);
  }
  const auto at_limit = load_vault(fs, dir + "/limit");  // read whole, then refused by the parser
  ASSERT_FALSE(at_limit.has_value());
  // Json rather than Io shows that a file of exactly kMaxVaultFileBytes passes the size check;
  // spaces alone hold no JSON value.
  EXPECT_EQ(at_limit.error().kind, ErrorKind::Json);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace keys
