/*
 * Checks parse_command_line against tables of command lines. Each case becomes a writable argument
 * list through Argv and is parsed, and the outcome is compared with the Cli it should give, the
 * exact usage report, or the help or version text. Expected reports are rebuilt from the help_text
 * functions and from a local report() copy of the error layout, so a change to that layout or to
 * any usage line fails here. The last test checks that --key-hex text is zeroed in the argument
 * buffers whatever the outcome.
 */
#include "cli/argument_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_table.h"
#include "cli/help_text.h"
#include "cli/test_argv.h"

namespace cli {
namespace {

using testing::Argv;

// Builds the writable argument list the parser requires from plain strings. Argv lives only for
// this call, so the returned outcome is used after Argv is gone.
ParseOutcome parse(std::vector<std::string> args) {
  Argv argv(std::move(args));
  return parse_command_line(argv.span());
}

// Joins the arguments with spaces for SCOPED_TRACE, so a failing case names its command line:
// {"a","b"} gives "a b".
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// The rpc a Cli carries when no --rpc is given. The Case default below expects it.
constexpr const char* kDefaultRpc = "http://127.0.0.1:8545";

// WalletCommand alternatives are compared with ==, so every field counts, defaults included. For
// example, derive without an index is Derive{0}, and set-exit without --amount carries "0.001".
TEST(ArgumentParserTest, CommandLinesGiveTheirCommand) {
  struct Case {
    std::vector<std::string> args;
    WalletCommand command;
    // A case sets only the fields that differ from these defaults, which are no vault and the
    // default rpc.
    std::optional<std::string> vault = std::nullopt;
    std::string rpc = kDefaultRpc;
  };
  // Numbers are decimal, leading zeros allowed ("007" is 7, gas "010" is 10), up to the type's
  // maximum. A lone "--" lets a value such as "--0x12" through as a positional.
  const Case cases[] = {
      {{"address", "--vault", "w.json"}, Address{}, "w.json"},
      {{"--vault", "w.json", "address"}, Address{}, "w.json"},
      {{"--vault=w.json", "--rpc=http://node:1", "address"}, Address{}, "w.json", "http://node:1"},
      {{"address", "--rpc", "http://node:1"}, Address{}, std::nullopt, "http://node:1"},
      {{"derive"}, Derive{0}},
      {{"derive", "007"}, Derive{7}},
      {{"derive", "4294967295"}, Derive{4294967295U}},
      {{"derive", "--", "12"}, Derive{12}},
      {{"bond", "--key", "K", "--amount", "1", "--gas", "010"}, Bond{"K", "1", std::nullopt, std::nullopt, 10, false}},
      {{"bond", "--key", "K", "--amount", "1", "--gas=18446744073709551615", "--dry-run"},
       Bond{"K", "1", std::nullopt, std::nullopt, 18446744073709551615ULL, true}},
      {{"claim", "--to", "E"},
       Claim{std::nullopt, std::nullopt, "E", std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, false,
             std::nullopt, std::nullopt, std::nullopt, false}},
      {{"set-exit", "--key", "K", "--exit", "E"}, SetExit{"K", "E", "0.001", std::nullopt, std::nullopt, false}},
      {{"sign-tx"}, SignTx{std::nullopt, "Corvan devnet"}},
      {{"prepare", "--from", "A", "--to", "B", "--amount", "1"}, Prepare{"A", "B", "1", ""}},
      {{"sign"}, Sign{std::nullopt}},
      {{"sign", "--password-file", "p"}, Sign{"p"}},
      // A path is taken as its bytes; a lone "-" is an ordinary value; "=" carries a value that begins with '-'.
      {{"create", "--password-file", "pass\xFFword"}, Create{"pass\xFFword"}},
      {{"send", "--to", "-", "--amount=-1"}, Send{"-", "-1", std::nullopt}},
      {{"send", "--amount", "1", "--to="}, Send{"", "1", std::nullopt}},
      {{"settlement", "--", "--0x12"}, Settlement{"--0x12"}},
      {{"sign-hash", "0xab", "--vault", "v"}, SignHash{"0xab"}, "v"},
      {{"simulate", "--data", "0x01", "--amount", "2", "--to", "T", "--from", "F"}, Simulate{"F", "T", "2", "0x01"}},
      // Every field filled, the options in another order than the table's: each value lands in its field.
      {{"import", "--stdin", "--password-file", "p"}, Import{"p", true}},
      {{"bond", "--dry-run", "--gas", "7", "--password-file", "p", "--exit", "X", "--amount", "2", "--key", "K"},
       Bond{"K", "2", "X", "p", 7, true}},
      {{"set-signer", "--dry-run", "--gas", "7", "--password-file", "p", "--signer", "S", "--key", "K"},
       SetSigner{"K", "S", "p", 7, true}},
      {{"set-exit", "--dry-run", "--gas", "7", "--password-file", "p", "--amount", "3", "--exit", "X", "--key", "K"},
       SetExit{"K", "X", "3", "p", 7, true}},
      {{"claim", "--dry-run", "--gas", "5", "--password-file", "p", "--share", "s", "--reveal", "--pi-file", "pi",
        "--out", "o", "--prover", "pr", "--claim-nonce", "9", "--c-hex", "c", "--to", "t", "--key", "k", "--sk-file",
        "sk"},
       Claim{"sk", "k", "t", "c", 9, "pr", "o", "pi", true, "s", "p", 5, true}},
      {{"identity", "--seed-file", "s"}, Identity{"s"}},
      {{"signing-key", "--seed-file", "s"}, SigningKey{"s"}},
      {{"draw", "--at", "12", "--key", "k"}, Draw{"k", 12}},
      {{"draw"}, Draw{std::nullopt, std::nullopt}},
      {{"receipts", "--json", "--member-key", "m", "--pool-key", "p", "--file", "f"}, Receipts{"f", "p", "m", true}},
      {{"broadcast"}, Broadcast{}},
      {{"chain"}, Chain{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    ParseOutcome outcome = parse(c.args);
    const Cli* cli = std::get_if<Cli>(&outcome);
    // When the outcome is not a Cli, the failure message shows the usage report if that is what
    // came back.
    ASSERT_NE(cli, nullptr) << (std::holds_alternative<UsageError>(outcome) ? std::get<UsageError>(outcome).report : "");
    EXPECT_TRUE(cli->command == c.command);
    EXPECT_EQ(cli->vault, c.vault);
    EXPECT_EQ(cli->rpc, c.rpc);
    // No case passes --key-hex, so any key here would have come from nowhere.
    EXPECT_FALSE(cli->key_hex.has_value());
  }
}

// Each subcommand's name, with its required arguments, selects the variant of the same name.
TEST(ArgumentParserTest, EverySubcommandSelectsItsVariant) {
  // Builds, for each subcommand of the table, the shortest line that should parse: its name, then
  // each required argument with the value "1". An option gets its name before the value; a
  // positional gets only the value. This relies on "1" being accepted by every required argument.
  const auto& subcommands = cli_command().subcommands;
  for (std::size_t i = 0; i < subcommands.size(); ++i) {
    SCOPED_TRACE(subcommands[i].name);
    std::vector<std::string> args{std::string(subcommands[i].name)};
    for (const ArgumentDef& arg : subcommands[i].arguments) {
      if (arg.presence != Presence::Required) continue;
      if (!arg.positional()) args.emplace_back(arg.option);
      args.emplace_back("1");
    }
    ParseOutcome outcome = parse(args);
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome));
    const WalletCommand& command = std::get<Cli>(outcome).command;
    // The variant's alternative index must equal the table position, so WalletCommand's
    // alternatives and cli_command().subcommands must stay in the same order.
    EXPECT_EQ(command.index(), i);
    // Every alternative carries a name member, which must equal the table's name.
    EXPECT_EQ(std::visit([](const auto& c) { return c.name; }, command), subcommands[i].name);
  }
}

// The layout every UsageError report must have: "error: ", the message, a blank line, the usage
// line, a blank line, then the pointer to --help. For message "x" and usage "u" it is "error:
// x\n\nUsage: u\n\nSee --help for the accepted arguments.\n".
std::string report(std::string_view message, std::string_view usage) {
  return "error: " + std::string(message) + "\n\nUsage: " + std::string(usage) +
         "\n\nSee --help for the accepted arguments.\n";
}

// Each case gives the exact message and the usage line of the command the parser had reached.
// Errors before a subcommand name show the top usage; errors after it show that subcommand's
// usage.
TEST(ArgumentParserTest, UsageErrorsStopWithTheirReport) {
  const std::string top = "corvan-wallet [OPTIONS] <COMMAND>";
  const std::string bond = "corvan-wallet bond [OPTIONS] --key <KEY> --amount <AMOUNT>";
  const std::string derive = "corvan-wallet derive [OPTIONS] [INDEX]";
  const std::string send = "corvan-wallet send [OPTIONS] --to <TO> --amount <AMOUNT>";
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string usage;
  };
  // These cases pin the rules that are easy to break. "--gas -1" is a missing value, because a
  // leading '-' is never taken as a value, while "--gas=-1" reaches the number check. "4294967296"
  // is one past the index's maximum. Names match exactly, so "--vaul" and "Address" fail. Invalid
  // UTF-8 in a value is an error, and in an echoed argument each bad byte shows as U+FFFD.
  const Case cases[] = {
      {{"--vault", "w.json"}, "a subcommand is required but one was not provided", top},
      {{"--"}, "a subcommand is required but one was not provided", top},
      {{"nosuch"}, "the subcommand 'nosuch' wasn't recognized", top},
      {{"Address"}, "the subcommand 'Address' wasn't recognized", top},
      {{"help", "nosuch"}, "the subcommand 'nosuch' wasn't recognized", top},
      {{"help", "send", "x"}, "unknown argument 'x'", top},
      {{"help", "send", "derive"}, "unknown argument 'derive'", top},
      {{"help", "--version"}, "unknown argument '--version'", top},
      {{"help", "--to", "x"}, "unknown argument '--to'", top},
      {{"address", "--version"}, "unknown argument '--version'", "corvan-wallet address [OPTIONS]"},
      {{"address", "-V"}, "unknown argument '-V'", "corvan-wallet address [OPTIONS]"},
      {{"--version=1"}, "--version takes no value", top},
      {{"--help=1"}, "--help takes no value", top},
      {{"-x"}, "unknown argument '-x'", top},
      {{"--to", "x", "send"}, "unknown argument '--to'", top},
      {{"--vaul", "w.json", "address"}, "unknown argument '--vaul'", top},
      {{"--Vault", "w.json", "address"}, "unknown argument '--Vault'", top},
      {{"--vault", "a", "address", "--vault", "b"}, "--vault may be given only once", "corvan-wallet address [OPTIONS]"},
      {{"--rpc", "a", "--rpc=b", "chain"}, "--rpc may be given only once", top},
      {{"--key-hex", "11", "address", "--key-hex=22"}, "--key-hex may be given only once", "corvan-wallet address [OPTIONS]"},
      {{"--key-hex"}, "--key-hex needs a value", top},
      {{"--vault", "--rpc", "x", "chain"}, "--vault needs a value", top},
      {{"derive", "4294967296"}, "<INDEX> takes at most 4294967295, not '4294967296'", derive},
      {{"derive", "99999999999999999999999"}, "<INDEX> takes at most 4294967295, not '99999999999999999999999'", derive},
      {{"derive", "+1"}, "<INDEX> takes a decimal number, not '+1'", derive},
      {{"derive", "0x10"}, "<INDEX> takes a decimal number, not '0x10'", derive},
      {{"derive", " 1"}, "<INDEX> takes a decimal number, not ' 1'", derive},
      {{"derive", "-1"}, "unknown argument '-1'", derive},
      {{"derive", "--", "-1"}, "<INDEX> takes a decimal number, not '-1'", derive},
      {{"derive", "-"}, "<INDEX> takes a decimal number, not '-'", derive},
      {{"derive", "1", "2"}, "unknown argument '2'", derive},
      {{"bond", "--key", "K", "--amount", "1", "--gas", "0x10"}, "--gas takes a decimal number, not '0x10'", bond},
      {{"bond", "--key", "K", "--amount", "1", "--gas", ""}, "--gas takes a decimal number, not ''", bond},
      {{"bond", "--key", "K", "--amount", "1", "--gas", "18446744073709551616"},
       "--gas takes at most 18446744073709551615, not '18446744073709551616'", bond},
      {{"bond", "--key", "K", "--amount", "1", "--gas=-1"}, "--gas takes a decimal number, not '-1'", bond},
      {{"bond", "--key", "K", "--amount", "1", "--gas", "-1"}, "--gas needs a value", bond},
      {{"bond", "--key", "K", "--amount", "1", "--dry-run=true"}, "--dry-run takes no value", bond},
      {{"bond", "--dry-run", "--key", "K", "--amount", "1", "--dry-run"}, "--dry-run may be given only once", bond},
      {{"claim", "--to", "E", "--claim-nonce", "x"}, "--claim-nonce takes a decimal number, not 'x'",
       "corvan-wallet claim [OPTIONS] --to <TO>"},
      {{"create"}, "the following required argument was not provided: --password-file <PASSWORD_FILE>",
       "corvan-wallet create [OPTIONS] --password-file <PASSWORD_FILE>"},
      {{"settlement"}, "the following required argument was not provided: <HASH>",
       "corvan-wallet settlement [OPTIONS] <HASH>"},
      {{"receipts", "--file", "f"}, "the following required argument was not provided: --pool-key <POOL_KEY>",
       "corvan-wallet receipts [OPTIONS] --file <FILE> --pool-key <POOL_KEY> --member-key <MEMBER_KEY>"},
      // Required arguments are checked after the whole line, so a later error is the one reported.
      {{"send", "--bogus"}, "unknown argument '--bogus'", send},
      {{"create", "--password", "p"}, "unknown argument '--password'",
       "corvan-wallet create [OPTIONS] --password-file <PASSWORD_FILE>"},
      {{"create", "--password=p"}, "unknown argument '--password=p'",
       "corvan-wallet create [OPTIONS] --password-file <PASSWORD_FILE>"},
      {{"send", "--to", "a", "--to", "b", "--amount", "1"}, "--to may be given only once", send},
      {{"send", "--to", "a", "--to", "b", "--help"}, "--to may be given only once", send},  // reading stopped
      {{"send", "--to", "--amount", "1"}, "--to needs a value", send},
      {{"send", "--to", "a", "--amount", "1", "extra"}, "unknown argument 'extra'", send},
      {{"send", "--to", "a\xFF", "--amount", "1"}, "the value of --to is not valid UTF-8", send},
      {{"--key-hex", "\xFF", "chain"}, "the value of --key-hex is not valid UTF-8", top},
      {{"settlement", "0x\xC3"}, "the value of <HASH> is not valid UTF-8", "corvan-wallet settlement [OPTIONS] <HASH>"},
      // One U+FFFD a byte that is not UTF-8, a cut-off sequence included; valid characters stay.
      {{"address", "x\xE2\x82y\xFF\xC3\xA9"}, "unknown argument 'x\xEF\xBF\xBD\xEF\xBF\xBDy\xEF\xBF\xBD\xC3\xA9'",
       "corvan-wallet address [OPTIONS]"},
      {{"n\xFF"}, "the subcommand 'n\xEF\xBF\xBD' wasn't recognized", top},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    ParseOutcome outcome = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(outcome));
    EXPECT_EQ(std::get<UsageError>(outcome).report, report(c.message, c.usage));
  }
}

// The usage line names the program by the last path component of argument 0. An empty argument 0,
// or one ending in '/', falls back to the default name in the expected text.
TEST(ArgumentParserTest, UsageLinesShowTheProgramsFileName) {
  struct Case {
    std::string argument0;
    std::string usage;
  };
  const Case cases[] = {
      {"/usr/local/bin/cw", "cw [OPTIONS] <COMMAND>"},
      {"./corvan-wallet", "corvan-wallet [OPTIONS] <COMMAND>"},
      {"", "corvan-wallet [OPTIONS] <COMMAND>"},
      {"/opt/bin/", "corvan-wallet [OPTIONS] <COMMAND>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument0);
    std::string arg0 = c.argument0;
    std::string arg1 = "--vault=v";
    char* args[] = {arg0.data(), arg1.data()};
    ParseOutcome outcome = parse_command_line(args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(outcome));
    EXPECT_EQ(std::get<UsageError>(outcome).report,
              report("a subcommand is required but one was not provided", c.usage));
  }
  // With no argument 0 at all there is nothing to read; the help is the usage error.
  ParseOutcome empty = parse_command_line({});
  ASSERT_TRUE(std::holds_alternative<UsageError>(empty));
  EXPECT_EQ(std::get<UsageError>(empty).report, program_help("corvan-wallet"));
}

// Argv supplies argument 0, so this is a line where nothing follows the program's path. The report
// is the full program help, the header's status 2 case.
TEST(ArgumentParserTest, NoArgumentsGiveTheProgramsHelpAsAUsageError) {
  ParseOutcome outcome = parse({});
  ASSERT_TRUE(std::holds_alternative<UsageError>(outcome));
  EXPECT_EQ(std::get<UsageError>(outcome).report, program_help("corvan-wallet"));
}

// Compares the full text: a version request gives the one version line, and a help request gives
// the program's or a subcommand's help as help_text builds it.
TEST(ArgumentParserTest, HelpAndVersionRequests) {
  const std::string program = program_help("corvan-wallet");
  const std::string send = subcommand_help("corvan-wallet", *find_subcommand("send"));
  struct Case {
    std::vector<std::string> args;
    std::string text;
    bool version = false;
  };
  // A help or version request stops the reading, so arguments after it, even bogus ones, are never
  // checked. A request read before the subcommand gives the program's help ("--help send"); one
  // read after it gives the subcommand's. "help help" and "help send -h" also give the program's
  // help.
  const Case cases[] = {
      {{"--version"}, "corvan-wallet 0.0.1\n", true},
      {{"-V"}, "corvan-wallet 0.0.1\n", true},
      {{"--vault", "w", "-V", "--bogus"}, "corvan-wallet 0.0.1\n", true},
      {{"help", "send"}, send},
      {{"send", "--help"}, send},
      {{"send", "--to", "x", "--help"}, send},
      {{"--vault", "x", "help", "send"}, send},
      {{"help", "send", "--vault", "x"}, send},
      {{"send", "-h", "--bogus"}, send},
      {{"help"}, program},
      {{"help", "help"}, program},
      {{"--help"}, program},
      {{"-h"}, program},
      {{"--vault", "w", "--help", "send"}, program},
      {{"help", "--help"}, program},
      {{"help", "send", "-h"}, program},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    ParseOutcome outcome = parse(c.args);
    if (c.version) {
      ASSERT_TRUE(std::holds_alternative<ShowVersion>(outcome));
      EXPECT_EQ(std::get<ShowVersion>(outcome).text, c.text);
    } else {
      ASSERT_TRUE(std::holds_alternative<ShowHelp>(outcome));
      EXPECT_EQ(std::get<ShowHelp>(outcome).text, c.text);
    }
  }
}

// The key text leaves the argument list, which any user of the machine can read, as it is taken; a
// help request or a usage error after it does not keep it there either.
TEST(ArgumentParserTest, KeyHexMovesFromTheArgumentsIntoTheCli) {
  // The key text used in every case. The checks only compare it byte for byte.
  const std::string key = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  struct Case {
    std::vector<std::string> args;
    std::size_t at;          // the argument that held the key
    std::size_t key_offset;  // where the key began in it
    bool parses;
  };
  const Case cases[] = {
      {{"--key-hex", key, "address"}, 2, 0, true},
      {{"address", "--key-hex", key}, 3, 0, true},
      {{"address", "--key-hex=" + key}, 2, 10, true},
      {{"--key-hex=" + key, "sign-hash", "0x00"}, 1, 10, true},
      {{"--key-hex", key, "--help"}, 2, 0, false},
      {{"--key-hex", key, "bogus"}, 2, 0, false},
      {{"--key-hex", key, "address", "--key-hex", key}, 5, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    Argv argv(c.args);
    ParseOutcome outcome = parse_command_line(argv.span());
    // argv.at(i) is the argument that was c.args[i - 1], index 0 being the program's path; hence
    // the at - 1 below.
    const std::string& left = argv.at(c.at);
    // The text before the key, such as the 10 characters of "--key-hex=", must be left untouched.
    EXPECT_EQ(left.substr(0, c.key_offset), c.args[c.at - 1].substr(0, c.key_offset));
    // The key's bytes must all be zero while the argument keeps its length. This also holds for
    // the cases that end in help or a usage error, and, in the last case, for the second, rejected
    // copy.
    EXPECT_EQ(left.substr(c.key_offset), std::string(key.size(), '\0'));
    ASSERT_EQ(std::holds_alternative<Cli>(outcome), c.parses);
    if (c.parses) {
      const Cli& cli = std::get<Cli>(outcome);
      ASSERT_TRUE(cli.key_hex.has_value());
      // The Cli gets the key back intact from its SecureBuffer.
      EXPECT_EQ(cli.key_hex->view(), key);
    }
  }
}

}  // namespace
}  // namespace cli
