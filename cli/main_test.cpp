// The built corvan-wallet as a user meets it: its statuses, what it writes to which stream, and that a
// usage error stops it before it touches a file or the node.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_table.h"
#include "cli/help_text.h"
#include "cli/test_vault_fixtures.h"
#include "keys/vault_file.h"
#include "platform/process.h"
#include "testing/fake_node.h"
#include "testing/files.h"
#include "testing/temp_folder.h"
#include "testing/wallet_process.h"

namespace cli {
namespace {

using corvan_testing::OutputTo;
using corvan_testing::run_wallet;
using corvan_testing::Stdin;
using corvan_testing::WalletExit;

std::string usage(std::string_view message, std::string_view line) {
  return "error: " + std::string(message) + "\n\nUsage: " + std::string(line) +
         "\n\nSee --help for the accepted arguments.\n";
}

TEST(WalletProgramTest, StatusesAndStreams) {
  const std::string send_help = subcommand_help("corvan-wallet", *find_subcommand("send"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{}, 2, "", program_help("corvan-wallet")},
      {{"--vault", "w.json"}, 2, "",
       usage("a subcommand is required but one was not provided", "corvan-wallet [OPTIONS] <COMMAND>")},
      {{"--version"}, 0, "corvan-wallet 0.0.1\n", ""},
      {{"-V"}, 0, "corvan-wallet 0.0.1\n", ""},
      {{"address", "--version"}, 2, "", usage("unknown argument '--version'", "corvan-wallet address [OPTIONS]")},
      {{"help", "send"}, 0, send_help, ""},
      {{"send", "--help"}, 0, send_help, ""},
      {{"send", "--to", "x", "--help"}, 0, send_help, ""},
      {{"--vault", "x", "help", "send"}, 0, send_help, ""},
      {{"help"}, 0, program_help("corvan-wallet"), ""},
      {{"help", "nosuch"}, 2, "",
       usage("the subcommand 'nosuch' wasn't recognized", "corvan-wallet [OPTIONS] <COMMAND>")},
      {{"nosuch"}, 2, "", usage("the subcommand 'nosuch' wasn't recognized", "corvan-wallet [OPTIONS] <COMMAND>")},
      {{"derive", "4294967296"}, 2, "",
       usage("<INDEX> takes at most 4294967295, not '4294967296'", "corvan-wallet derive [OPTIONS] [INDEX]")},
      {{"send", "--to", "\xFF", "--amount", "1"}, 2, "",
       usage("the value of --to is not valid UTF-8", "corvan-wallet send [OPTIONS] --to <TO> --amount <AMOUNT>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const WalletExit exit = run_wallet({c.args});
    EXPECT_EQ(exit.status, c.status);
    EXPECT_EQ(exit.out, c.out);
    EXPECT_EQ(exit.err, c.err);
  }
}

// A usage error comes before anything is read or sent: a vault that cannot be read is not reported,
// and the node named by --rpc gets no request.
TEST(WalletProgramTest, NothingRunsAfterAUsageError) {
  corvan_testing::FakeNode node;
  const std::string missing = (std::filesystem::temp_directory_path() / "corvan-no-such-dir/w.json").string();
  const std::string directory = std::filesystem::temp_directory_path().string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string usage_line;
  };
  const Case cases[] = {
      {{"--vault", missing, "address", "--bogus"}, "unknown argument '--bogus'", "corvan-wallet address [OPTIONS]"},
      {{"--vault", directory, "sign", "--gas", "1"}, "unknown argument '--gas'", "corvan-wallet sign [OPTIONS]"},
      {{"--rpc", node.url(), "--vault", missing, "send", "--to", "0x00"},
       "the following required argument was not provided: --amount <AMOUNT>",
       "corvan-wallet send [OPTIONS] --to <TO> --amount <AMOUNT>"},
      {{"--rpc", node.url(), "chain", "extra"}, "unknown argument 'extra'", "corvan-wallet chain [OPTIONS]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const WalletExit exit = run_wallet({c.args});
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, "");
    EXPECT_EQ(exit.err, usage(c.message, c.usage_line));
  }
  EXPECT_TRUE(node.requests().empty());
}

// The HTTP stack (libcurl and the thirty-odd libraries it pulls in) is loaded only by a command that asks a
// node: the program names none of it, and the dynamic loader's own record of a run (LD_DEBUG) shows which
// files it loaded, the module taken at the first node request included.
TEST(WalletProgramTest, OnlyCommandsThatAskANodeLoadTheHttpStack) {
  const std::vector<std::string> readelf_args = {"-d", corvan_testing::wallet_program()};
  const auto dynamic = platform::run_program("readelf", readelf_args);
  ASSERT_TRUE(dynamic && dynamic->succeeded());
  ASSERT_NE(dynamic->out.find("(NEEDED)"), std::string::npos) << dynamic->out;
  EXPECT_EQ(dynamic->out.find("libcurl"), std::string::npos) << dynamic->out;

  corvan_testing::TempFolder folder;
  const std::string vault = folder.file("vault.json");
  testing::write_bytes(vault, testing::light_vault_text(keys::SecretKind::Key, testing::kKeyHex, "password"));
  const std::string seed = folder.file("seed");
  testing::write_bytes(seed, "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60\n");
  corvan_testing::FakeNode node;
  node.on({"eth_chainId", std::nullopt}, corvan_testing::result_reply("\"0x7a69\""));
  node.on({"eth_getBlockByNumber", std::nullopt}, corvan_testing::result_reply(R"({"hash":"0x00"})"));
  node.on({"eth_blockNumber", std::nullopt}, corvan_testing::result_reply("\"0x10\""));
  struct Case {
    std::vector<std::string> args;
    bool asks_the_node;
  };
  const Case cases[] = {
      {{"--version"}, false},
      {{"help"}, false},
      {{"--vault", vault, "address"}, false},
      {{"identity", "--seed-file", seed}, false},
      {{"--rpc", node.url(), "chain"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const WalletExit exit = run_wallet({c.args, Stdin::null(), OutputTo::Pipe, std::chrono::seconds(120),
                                        {"LD_DEBUG=files"}});
    EXPECT_EQ(exit.status, 0) << exit.err;
    ASSERT_NE(exit.err.find("calling init:"), std::string::npos) << "no record of the loader: " << exit.err;
    EXPECT_EQ(exit.err.find("libcurl.so") != std::string::npos, c.asks_the_node) << exit.err;
    // The module is loaded from the descriptor that was checked (rpc/transport_loader.h).
    EXPECT_EQ(exit.err.find("file=/proc/self/fd/") != std::string::npos, c.asks_the_node) << exit.err;
  }
}

// Help looks the same on a terminal as in a pipe: no colour, no wrapping to the terminal's width.
TEST(WalletProgramTest, HelpOnATerminalIsThePipesText) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"help"}, {"claim", "--help"}, {"derive", "-h"}, {"--version"}}) {
    SCOPED_TRACE(args[0]);
    const WalletExit piped = run_wallet({args});
    const WalletExit shown = run_wallet({args, Stdin::null(), OutputTo::Terminal});
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.out.find("\r\n"), std::string::npos);  // it did go through a terminal
    std::string text = shown.out;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    EXPECT_FALSE(piped.out.empty());
    EXPECT_EQ(text, piped.out);
  }
}

TEST(WalletProgramTest, AnOutputThatCannotBeWrittenIsAnIoError) {
  const WalletExit full = run_wallet({{"--version"}, Stdin::null(), OutputTo::DevFull});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "corvan-wallet: No space left on device (os error 28)\n");

  // A reader that went away is a failed write, not a death by SIGPIPE.
  const WalletExit gone = run_wallet({{"help"}, Stdin::null(), OutputTo::PipeWithoutReader});
  EXPECT_EQ(gone.signal, std::nullopt);
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "corvan-wallet: Broken pipe (os error 32)\n");
}

// The runner itself: a program that never ends is killed at the deadline, and the run says so where a
// test compares it.
TEST(WalletProgramTest, ARunPastItsDeadlineIsKilledAndSaysSo) {
  const WalletExit stuck = run_wallet({{"derive"}, Stdin::held_open(), OutputTo::Pipe, std::chrono::seconds(1)});
  EXPECT_EQ(stuck.status, std::nullopt);
  EXPECT_EQ(stuck.signal, SIGKILL);
  EXPECT_EQ(stuck.err, "<ran past its deadline of 1 s and was killed>");
}

// Inputs that never end: standard input from an endless source, a password file or receipts file that is
// /dev/zero, and a node whose head is the largest 64-bit number. Each is a clear error and status 1, at
// once; none is read without bound.
TEST(WalletProgramTest, EndlessInputIsAClearErrorAtOnce) {
  const corvan_testing::TempFolder dir;
  const std::string password = dir.file("password");
  ASSERT_TRUE(corvan_testing::write_file(password, "a good password\n").has_value());
  corvan_testing::FakeNode node;
  node.on({"eth_blockNumber", std::nullopt}, corvan_testing::result_reply(R"("0xffffffffffffffff")"));
  // An endless pipe as far as the program can tell: more than it ever reads.
  const Stdin zeros = Stdin::of(std::string(std::size_t{8} << 20, '\0'));
  const std::string over_input = "corvan-wallet: standard input is over 4194304 bytes\n";
  const std::string keys = "--pool-key";
  struct Case {
    std::string why;
    std::vector<std::string> args;
    Stdin input;
    std::string err;
  };
  const Case cases[] = {
      {"sign", {"sign"}, zeros, over_input},
      {"broadcast", {"broadcast"}, zeros, over_input},
      {"import --stdin", {"--vault", dir.file("new.json"), "import", "--stdin", "--password-file", password}, zeros,
       over_input},
      {"a password file of /dev/zero", {"--vault", dir.file("new.json"), "create", "--password-file", "/dev/zero"},
       Stdin::null(), "corvan-wallet: the password file is over 65536 bytes\n"},
      {"receipts of /dev/zero", {"receipts", "--file", "/dev/zero", keys, "0x00", "--member-key", "0x00"},
       Stdin::null(), "corvan-wallet: the receipts file is over 67108864 bytes\n"},
      {"settlement on the largest head", {"--rpc", node.url(), "settlement", "0x" + std::string(64, '0')},
       Stdin::null(),
       "corvan-wallet: the node's head block 18446744073709551615 is beyond any real chain (2^63 or more)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The deadline only ends a run that waits for ever; the answer comes at once.
    const WalletExit run = run_wallet({c.args, c.input, OutputTo::Pipe, std::chrono::seconds(60)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

// A FIFO that a person names is read as any program reads one: opened once a writer comes. Without one,
// the command waits (here until the runner's deadline ends it); it neither fails nor reads an empty file.
TEST(WalletProgramTest, AFifoWithoutAWriterIsWaitedFor) {
  const corvan_testing::TempFolder dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> commands = {
      {"--vault", dir.file("new.json"), "create", "--password-file", fifo},
      {"receipts", "--file", fifo, "--pool-key", "0x00", "--member-key", "0x00"},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[2]);
    const WalletExit run = run_wallet({args, Stdin::null(), OutputTo::Pipe, std::chrono::seconds(1)});
    EXPECT_EQ(run.signal, SIGKILL);
    EXPECT_EQ(run.err, "<ran past its deadline of 1 s and was killed>");
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("new.json")));
}

}  // namespace
}  // namespace cli
