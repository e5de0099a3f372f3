/*
 * Runs run_create and run_import against a FlakyFiles fake set either to put foreign content at
 * the path before the file is created or to fail the write once the file is made. Each case checks
 * that the run fails with the expected error and prints nothing. It also checks that the foreign
 * content stays as it was, or that the half-made file is gone.
 */
#include "cli/vault_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cli/test_output.h"
#include "cli/test_vault_fixtures.h"
#include "platform/unique_fd.h"
#include "testing/platform_fakes.h"
#include "testing/temp_folder.h"

namespace cli {
namespace {

using testing::kKeyHex;
using testing::read_bytes;
using testing::StringWriter;
using testing::write_bytes;

// What the person runs while something else happens to the path during the long key derivation: another
// program makes a vault there, or the disk fails once the file is made. Either way nothing was shown, and no
// vault is lost or left half written.
TEST(NewVaultFileTest, TheWriteNeverReplacesAnEntryNorLeavesAHalfFile) {
  const corvan_testing::TempFolder folder;
  const std::string password_file = (folder.path() / "password").string();
  write_bytes(password_file, "correct horse battery\n");
  struct Case {
    std::string why;
    std::function<core::Result<void>(const Cli&, WalletIo&)> run;
    bool appears;  // else the write fails
    std::string error;
  };
  const auto create = [&](const Cli& cli, WalletIo& io) { return run_create(cli, Create{password_file}, io); };
  const auto import = [&](const Cli& cli, WalletIo& io) { return run_import(cli, Import{password_file, true}, io); };
  const Case cases[] = {
      {"create, a vault appears", create, true, "that vault file exists; choose another path"},
      {"import, a vault appears", import, true, "that vault file exists; choose another path"},
      {"create, the disk fails", create, false, "No space left on device (os error 28)"},
      {"import, the disk fails", import, false, "No space left on device (os error 28)"},
  };
  // Gives each case its own vault path, so one case's leftovers cannot decide the next.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string vault = (folder.path() / ("vault" + std::to_string(++n) + ".json")).string();
    corvan_testing::FlakyFiles files;
    if (c.appears) {
      files.appears_before_create = "the vault another program wrote meanwhile";
    } else {
      files.fail_after_create = true;
    }
    // The key is written and the write end closed before the run, so import reads a complete input
    // that ends. Create never reads it.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const platform::UniqueFd input(fds[0]);
    {
      const platform::UniqueFd write_end(fds[1]);
      ASSERT_EQ(::write(write_end.get(), kKeyHex.data(), kKeyHex.size()), static_cast<ssize_t>(kKeyHex.size()));
    }
    StringWriter out;
    StringWriter err;
    const platform::SystemClock clock;
    WalletIo io{files, clock, input.get(), out, err};
    const auto result = c.run(Cli{"", vault, std::nullopt, Address{}}, io);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(core::error_text(result.error()), c.error);
    // Nothing may be printed, since the program only prints after the file has been written, which
    // never succeeds here.
    EXPECT_EQ(out.text, "");
    if (c.appears) {
      EXPECT_EQ(read_bytes(vault), "the vault another program wrote meanwhile");
    } else {
      // The file was made and then removed again after its write failed.
      EXPECT_TRUE(files.created_then_failed);
      EXPECT_FALSE(files.has_entry(vault));
    }
  }
}

}  // namespace
}  // namespace cli
