#include "cli/identity_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "cli/test_output.h"
#include "cli/test_vault_fixtures.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "testing/checking_allocator.h"
#include "testing/temp_folder.h"
#include "testing/wallet_process.h"

namespace cli {
namespace {

using testing::StringWriter;
using testing::write_bytes;

// RFC 8032's first test: its secret key, and the public key it gives.
constexpr std::string_view kSecret = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kSigningKey = "0xd75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a\n";
// b3sum of the byte 22, "CorvanHash/R0A/bond-pk" and that secret.
constexpr std::string_view kIdentity = "0x8cebdd6cb9e1d452083c0f1ca61f24d13a041206ddf731d8765a01582745a8b9\n";

TEST(IdentityCommandsTest, PublicKeysOfASeedFileAndItsRefusals) {
  const corvan_testing::TempFolder folder;
  struct Case {
    std::string why;
    std::optional<std::string> file;  // none: no file at the path
    std::string identity;             // the output, or the error's text
    std::string signing_key;
  };
  const std::string refused_31 = "a 32-byte secret has 32 bytes, not 31";
  const Case cases[] = {
      {"the secret and a line break", std::string(kSecret) + "\n", std::string(kIdentity), std::string(kSigningKey)},
      {"0x and white space around", " \t0x" + std::string(kSecret) + " \r\n", std::string(kIdentity),
       std::string(kSigningKey)},
      {"upper-case digits", "0X9D61B19DEFFD5A60BA844AF492EC2CC44449C5697B326919703BAC031CAE7F60",
       std::string(kIdentity), std::string(kSigningKey)},
      {"31 bytes", std::string(kSecret.substr(0, 62)), refused_31, refused_31},
      {"no file", std::nullopt, "No such file or directory (os error 2)", "No such file or directory (os error 2)"},
      {"not UTF-8", std::string(kSecret) + "\xff", "the seed file is not valid UTF-8",
       "the seed file is not valid UTF-8"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = folder.file("seed" + std::to_string(++n));
    if (c.file) write_bytes(path, *c.file);
    const std::pair<std::string, std::function<core::Result<void>(WalletIo&)>> commands[] = {
        {c.identity, [&](WalletIo& io) { return run_identity(Identity{path}, io); }},
        {c.signing_key, [&](WalletIo& io) { return run_signing_key(SigningKey{path}, io); }},
    };
    for (const auto& [expected, command] : commands) {
      StringWriter out;
      StringWriter err;
      platform::PosixFileSystem files;
      const platform::SystemClock clock;
      WalletIo io{files, clock, -1, out, err};
      corvan_testing::CheckingAllocator checker;
      const auto result = command(io);
      if (result) {
        EXPECT_EQ(out.text, expected);
      } else {
        EXPECT_EQ(core::error_text(result.error()), expected);
        EXPECT_EQ(out.text, "");
        EXPECT_EQ(err.text, "");
      }
      // The file's text and the secret went back to the allocator, every byte of them zero.
      EXPECT_EQ(checker.releases(), checker.allocations());
      if (c.file) {
        EXPECT_GE(checker.released_bytes(), c.file->size());
      }
      if (result) {
        EXPECT_GE(checker.releases(), 2U);
      }
      EXPECT_EQ(checker.dirty_releases(), 0U);
    }
  }
}

// As a person runs them: the key on standard output, nothing on standard error, the secret on neither;
// the seed file may also be standard input, piped in from where the secret is kept.
TEST(IdentityCommandsTest, TheProgramShowsOnlyThePublicKey) {
  const corvan_testing::TempFolder folder;
  const std::string path = folder.file("seed");
  const std::string seed = std::string(kSecret) + "\n";
  write_bytes(path, seed);
  const std::pair<std::string, std::string_view> runs[] = {{"identity", kIdentity}, {"signing-key", kSigningKey}};
  for (const auto& [command, expected] : runs) {
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(command + (piped ? " from standard input" : " from a file"));
      const corvan_testing::WalletExit exit =
          piped ? corvan_testing::run_wallet({{command, "--seed-file", "/dev/stdin"}, corvan_testing::Stdin::of(seed)})
                : corvan_testing::run_wallet({{command, "--seed-file", path}});
      EXPECT_EQ(exit.status, 0);
      EXPECT_EQ(exit.out, expected);
      EXPECT_EQ(exit.err, "");
      EXPECT_EQ(exit.out.find(kSecret), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace cli
