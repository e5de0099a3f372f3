/*
 * Tests wallet_main by handing it argument lists through Argv and capturing both of its streams in
 * StringWriter, which either keeps the text or fails every write with a chosen errno. The helper
 * wallet wraps the given runner in a counting one, so a case can check whether and how often the
 * command ran, and returns status, both texts and that count in an Outcome. The cases cover the
 * error line for several error kinds, the statuses of help, version and usage errors, the Cli the
 * runner receives, Findings, exceptions out of the runner, failed writes of help or version, and a
 * key buffer that must be released zeroed on every path.
 */
#include "cli/wallet_main.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command_table.h"
#include "cli/help_text.h"
#include "cli/test_argv.h"
#include "testing/checking_allocator.h"

namespace cli {
namespace {

using testing::Argv;

// A stream that keeps what it is given, or fails every write with `fail_with`.
struct StringWriter final : platform::LineWriter {
  std::string text;
  // When set, write_line keeps nothing and returns fail_os with this errno, so a full disk or a
  // closed pipe can be faked on one stream.
  std::optional<int> fail_with;
  core::Result<void> write_line(std::string_view line) override {
    if (fail_with) return core::fail_os(*fail_with);
    text.append(line);
    return {};
  }
};

// status starts at -1 so a case that never got a status from wallet_main could not pass as 0, 1 or
// 2.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  int runs = 0;
};

// out_fails makes only standard output fail; err always keeps its text, so the error line about
// the failed write can still be checked.
Outcome wallet(std::vector<std::string> args, const CommandRunner& runner, std::optional<int> out_fails = std::nullopt) {
  Argv argv(std::move(args));
  StringWriter out;
  out.fail_with = out_fails;
  StringWriter err;
  Outcome run;
  // counting captures run by reference and is used only during the wallet_main call below, while
  // run is still alive.
  const CommandRunner counting = [&](Cli cli) {
    ++run.runs;
    return runner(std::move(cli));
  };
  run.status = wallet_main(argv.span(), out, err, counting);
  run.out = out.text;
  run.err = err.text;
  return run;
}

// Takes the Cli by value and drops it, so its buffers are released as this returns, the way a real
// runner must release them.
core::Result<CommandOutcome> succeed(Cli /*cli*/) { return CommandOutcome::Success; }

TEST(WalletMainTest, ErrorsOfTheCommandGiveOneLineAndStatusOne) {
  struct Case {
    core::Error error;
    std::string line;
  };
  // The expected lines show how kinds are shown: Rpc gets "node: ", Refused gets "refused: ", Io
  // appends "(os error N)", Json appends "at line L column C", and Input, Key and Vault show the
  // bare message.
  const Case cases[] = {
      {{core::ErrorKind::Input, "--vault is needed"}, "corvan-wallet: --vault is needed\n"},
      {{core::ErrorKind::Key, "a private key has 32 bytes, not 31"}, "corvan-wallet: a private key has 32 bytes, not 31\n"},
      {{core::ErrorKind::Vault, "wrong password, or the vault file is damaged"},
       "corvan-wallet: wrong password, or the vault file is damaged\n"},
      {{core::ErrorKind::Rpc, "connection refused"}, "corvan-wallet: node: connection refused\n"},
      {{core::ErrorKind::Refused, "the gas estimate failed"}, "corvan-wallet: refused: the gas estimate failed\n"},
      {{core::ErrorKind::Io, "No such file or directory", ENOENT}, "corvan-wallet: No such file or directory (os error 2)\n"},
      {{core::ErrorKind::Json, "missing field `kdf`", std::nullopt, 1, 20},
       "corvan-wallet: missing field `kdf` at line 1 column 20\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Whatever error the runner returns, the program ends with status 1, exactly one line on err,
    // nothing on out, and the command ran once.
    const Outcome run = wallet({"address"}, [&](Cli) -> core::Result<CommandOutcome> { return std::unexpected(c.error); });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.line);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.runs, 1);
  }
}

TEST(WalletMainTest, StatusesAndStreams) {
  const std::string send_help = subcommand_help("corvan-wallet", *find_subcommand("send"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    int runs;
  };
  // No arguments shows the program help on err with status 2; options without a subcommand and an
  // unknown argument are usage errors that never run; -V acts as --version; --help after a partial
  // send line still prints send's help; --key-hex puts the warning on err before the run.
  const Case cases[] = {
      {{"address"}, 0, "", "", 1},
      {{"--key-hex", "ab", "address"}, 0, "", std::string(key_hex_warning), 1},
      {{}, 2, "", program_help("corvan-wallet"), 0},
      {{"--vault", "w.json"}, 2, "",
       "error: a subcommand is required but one was not provided\n\nUsage: corvan-wallet [OPTIONS] <COMMAND>\n\n"
       "See --help for the accepted arguments.\n",
       0},
      {{"--version"}, 0, "corvan-wallet 0.0.1\n", "", 0},
      {{"-V"}, 0, "corvan-wallet 0.0.1\n", "", 0},
      {{"help", "send"}, 0, send_help, "", 0},
      {{"send", "--to", "x", "--help"}, 0, send_help, "", 0},
      {{"send", "--to", "x", "--amount", "1", "--bogus"}, 2, "",
       "error: unknown argument '--bogus'\n\nUsage: corvan-wallet send [OPTIONS] --to <TO> --amount <AMOUNT>\n\n"
       "See --help for the accepted arguments.\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0]);
    const Outcome run = wallet(c.args, succeed);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.runs, c.runs);
  }
}

TEST(WalletMainTest, TheRunnerGetsTheParsedCommandLine) {
  // --key-hex given in its "=" form after the subcommand still reaches cli.key_hex, and --vault
  // left out stays nullopt.
  const Outcome run = wallet({"--rpc", "http://node:9", "send", "--to", "a", "--amount", "1", "--key-hex=ab"},
                         [](Cli cli) -> core::Result<CommandOutcome> {
                           EXPECT_EQ(cli.rpc, "http://node:9");
                           EXPECT_EQ(cli.vault, std::nullopt);
                           EXPECT_TRUE(cli.key_hex && cli.key_hex->view() == "ab");
                           EXPECT_TRUE(cli.command == WalletCommand(Send{"a", "1", std::nullopt}));
                           return CommandOutcome::Success;
                         });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.runs, 1);
}

// A command whose report found a failed check ends with status 2, its report kept and no error line.
TEST(WalletMainTest, FindingsEndWithStatusTwo) {
  StringWriter out;
  StringWriter err;
  Argv argv({"chain"});
  // The runner writes on out itself, as a command does, so the report stays on out while Findings
  // turns into status 2 without an error line.
  const int status = wallet_main(argv.span(), out, err, [&out](Cli) -> core::Result<CommandOutcome> {
    if (auto written = out.write_line("report\n"); !written) return std::unexpected(written.error());
    return CommandOutcome::Findings;
  });
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out.text, "report\n");
  EXPECT_EQ(err.text, "");
}

TEST(WalletMainTest, AnExceptionOutOfTheCommandIsAnInternalError) {
  // A std::exception shows its what() after "internal error: "; any other thrown value, here an
  // int, shows "internal error" alone; both end with 101.
  const Outcome run = wallet({"chain"}, [](Cli) -> core::Result<CommandOutcome> { throw std::runtime_error("table index 7"); });
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err, "corvan-wallet: internal error: table index 7\n");
  const Outcome other = wallet({"chain"}, [](Cli) -> core::Result<CommandOutcome> { throw 7; });
  EXPECT_EQ(other.status, 101);
  EXPECT_EQ(other.err, "corvan-wallet: internal error\n");
}

TEST(WalletMainTest, AFailedWriteOfHelpOrVersionIsAnIoError) {
  // The OS text and number of the failed write end up on err and the status is 1: ENOSPC gives os
  // error 28, EPIPE gives 32.
  const Outcome full = wallet({"--version"}, succeed, ENOSPC);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "corvan-wallet: No space left on device (os error 28)\n");
  const Outcome gone = wallet({"help"}, succeed, EPIPE);
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "corvan-wallet: Broken pipe (os error 32)\n");
}

// Whatever the outcome, the buffer that held the key is all zero when it goes back to the allocator.
TEST(WalletMainTest, TheKeysBufferIsWipedOnEveryPath) {
  const std::string key = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // The key goes before the subcommand, in "=" form after it, with an unknown subcommand (status
  // 2), with --help (status 0, nothing runs) and given twice (status 2).
  const Case cases[] = {
      {{"--key-hex", key, "sign-hash", "0x00"}, 0},
      {{"sign-hash", "0x00", "--key-hex=" + key}, 0},
      {{"--key-hex", key, "bogus"}, 2},
      {{"--key-hex", key, "--help"}, 0},
      {{"--key-hex", key, "address", "--key-hex", key}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // A new checker for each case, so the counts compared below belong to that one wallet call.
    corvan_testing::CheckingAllocator checker;
    EXPECT_EQ(wallet(c.args, succeed).status, c.status);
    // At least one allocation happened, every one was released, at least as many bytes as the
    // key's text went back, and not one released buffer still held a non-zero byte.
    EXPECT_GE(checker.allocations(), 1U);
    EXPECT_EQ(checker.releases(), checker.allocations());
    EXPECT_GE(checker.released_bytes(), key.size());
    EXPECT_EQ(checker.dirty_releases(), 0U);
  }
  // A failing command releases it wiped as well.
  corvan_testing::CheckingAllocator checker;
  // The runner fails here, so the path that writes an error line must release the key buffer
  // zeroed as well.
  const Outcome failed = wallet({"--key-hex", key, "address"},
                            [](Cli) -> core::Result<CommandOutcome> { return core::fail(core::ErrorKind::Key, "bad key"); });
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(checker.releases(), checker.allocations());
  EXPECT_EQ(checker.dirty_releases(), 0U);
}

}  // namespace
}  // namespace cli
