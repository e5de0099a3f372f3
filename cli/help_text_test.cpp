/*
 * Pins the exact bytes of the help texts against the live command table, so any change to an about
 * text, an argument or the padding rule fails as a whole-text mismatch. help_of takes only a name
 * present in the table. The tests cover the program help, the default shown for an optional
 * positional and for an empty option value, an about text long enough to stay unwrapped, and the
 * rule that no text shows the hidden key option or ends a line in a space.
 */
#include "cli/help_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_table.h"

namespace cli {
namespace {

std::string help_of(std::string_view name) { return subcommand_help("corvan-wallet", *find_subcommand(name)); }

// The column is 15 wide, set by "--vault <VAULT>" in the Options block, and the Commands and Exit
// status blocks share it. Twenty-one table subcommands are listed, then help.
TEST(HelpTextTest, ProgramHelp) {
  EXPECT_EQ(program_help("corvan-wallet"), R"(Corvan Wallet on the command line

Usage: corvan-wallet [OPTIONS] <COMMAND>

Commands:
  create           Make a new wallet: 24 words shown once, the vault written
  import           Import words or a raw key into a vault
  address          Show the vault's address and kind
  derive           Derive the address at an index of a phrase read from stdin (no vault written)
  prepare          Build an unsigned envelope for a payment (watch-only or not): the node supplies nonce, fees and gas
  sign             Sign an unsigned envelope read from stdin; writes the signed envelope
  broadcast        Broadcast a signed envelope read from stdin
  send             Prepare, sign and broadcast in one step
  simulate         Show the sentences and the simulation for a payment without signing
  settlement       The settlement words for a transaction hash
  sign-hash        Sign a raw 32-byte hash (the differential gate's primitive); prints r, s, recovery id
  sign-tx          Sign a transaction given as JSON on stdin (the differential gate against cast and the node); prints raw and hash
  chain            Which chain the node serves: the chain id, the genesis hash and the name the wallet pins to it
  bond             Bond CVN to a mining identity (a 32-byte Ed25519 public key) in the chain's registry; prepare, sign, broadcast
  set-signer       Rotate a mining identity's signing key (the registry's 64-byte call, from the bond's account)
  set-exit         Registry version 3: change a mining identity's exit address, by the bond's account, with a top-up (the lab build models no lock: the exit changes at once)
  claim            DEV-ONLY (registry version 3): the claim: the proof pi under the bond's secret, made by the prover (qz-prover) from the secret's file by path, carried to the registry. To the registered exit address it is your own release after the lock; to any other address it is the hostile claim, a quarter burnt
  identity         The identity key pk = G(sk) of a bond's secret file (BLAKE3 over the tagged secret); prints the key only
  signing-key      The sortition signing key (an Ed25519 public key) of a 32-byte seed file; prints the key only
  draw             A mining identity's bond and its share of the draw: units, share of the bonded total, round-0 chance, and its eligible round at the next height recomputed from the chain's seed (the node's own reading beside it)
  receipts         Verify a pool member's signed receipts (JSON lines of mining.receipt params) under the pool's receipt key
  help             Show the help of the program or of one subcommand

Options:
  --rpc <RPC>      the node's JSON-RPC URL (default: http://127.0.0.1:8545)
  --vault <VAULT>  the vault file
  -h, --help       Show this help
  -V, --version    Show the version

Exit status:
  0                done
  1                failed (a command that broadcasts sent nothing, unless its message says the transaction may still reach the chain)
  2                a usage error; or receipts that failed their check
  3                send, broadcast, bond, set-signer, set-exit, claim: the transaction was sent, but its hash could not be written to standard output; it is on standard error ("...; the transaction 0x... was sent")
)");
}

// [INDEX] is an optional positional, so the usage line shows it in brackets after [OPTIONS]. It
// has no help text, so its entry holds only the default.
TEST(HelpTextTest, DeriveHelpShowsThePositionalsDefault) {
  EXPECT_EQ(help_of("derive"), R"(Derive the address at an index of a phrase read from stdin (no vault written)

Usage: corvan-wallet derive [OPTIONS] [INDEX]

Arguments:
  [INDEX]          (default: 0)

Options:
  --rpc <RPC>      the node's JSON-RPC URL (default: http://127.0.0.1:8545)
  --vault <VAULT>  the vault file
  -h, --help       Show this help
)");
}

// "--amount <AMOUNT>" (17) widens the column here. --from and --to have no text and end right
// after the name. --data shows an empty default as "".
TEST(HelpTextTest, PrepareHelpShowsAnEmptyDefault) {
  EXPECT_EQ(help_of("prepare"), R"(Build an unsigned envelope for a payment (watch-only or not): the node supplies nonce, fees and gas

Usage: corvan-wallet prepare [OPTIONS] --from <FROM> --to <TO> --amount <AMOUNT>

Options:
  --from <FROM>
  --to <TO>
  --amount <AMOUNT>  in CVN, for example 1.5
  --data <DATA>      (default: "")
  --rpc <RPC>        the node's JSON-RPC URL (default: http://127.0.0.1:8545)
  --vault <VAULT>    the vault file
  -h, --help         Show this help
)");
}

// The about text stays on one line, since nothing wraps. "--password-file <PASSWORD_FILE>" (31)
// sets the width, which the Exit status block's "3" shares too. Flags such as --reveal carry no
// value name, and only --to is required in the usage line.
TEST(HelpTextTest, ClaimHelpJoinsItsAboutText) {
  EXPECT_EQ(help_of("claim"), R"(DEV-ONLY (registry version 3): the claim: the proof pi under the bond's secret, made by the prover (qz-prover) from the secret's file by path, carried to the registry. To the registered exit address it is your own release after the lock; to any other address it is the hostile claim, a quarter burnt

Usage: corvan-wallet claim [OPTIONS] --to <TO>

Options:
  --sk-file <SK_FILE>              the bond's secret, a 32-byte hex file (0600; never the vault); the prover reads it by path
  --key <KEY>                      the identity key, when a proof file is given instead of the secret
  --to <TO>                        the claimant's address (the exit address for your own release)
  --c-hex <C_HEX>                  the chain id the claim message is bound to, when it is not the node's (a fixture's row); the node's own chain id otherwise (the envelope's C, u64 big-endian)
  --claim-nonce <CLAIM_NONCE>      the bond's claim counter nonce_b (0 for a first claim) (default: 0)
  --prover <PROVER>                the prover binary (qz-prover) to make the proof with; the proof is written to --out
  --out <OUT>
  --pi-file <PI_FILE>              a proof file made earlier (with --key and --share)
  --reveal                         DEV-ONLY, the lab registry's stand-in (devnet5 until the verifier is in the node): put the bond's SECRET itself in the transaction (with --sk-file); the secret becomes readable on the chain
  --share <SHARE>                  the share s_0 the prover printed, when --pi-file is given
  --password-file <PASSWORD_FILE>
  --gas <GAS>
  --dry-run
  --rpc <RPC>                      the node's JSON-RPC URL (default: http://127.0.0.1:8545)
  --vault <VAULT>                  the vault file
  -h, --help                       Show this help

Exit status:
  3                                the transaction was sent, but its hash could not be written to standard output; it is on standard error ("...; the transaction 0x... was sent")
)");
}

// send broadcasts, so it gets the Exit status block; settlement, checked next, does not.
TEST(HelpTextTest, SendHelpAndAPositionalThatIsRequired) {
  EXPECT_EQ(help_of("send"), R"(Prepare, sign and broadcast in one step

Usage: corvan-wallet send [OPTIONS] --to <TO> --amount <AMOUNT>

Options:
  --to <TO>
  --amount <AMOUNT>
  --password-file <PASSWORD_FILE>
  --rpc <RPC>                      the node's JSON-RPC URL (default: http://127.0.0.1:8545)
  --vault <VAULT>                  the vault file
  -h, --help                       Show this help

Exit status:
  3                                the transaction was sent, but its hash could not be written to standard output; it is on standard error ("...; the transaction 0x... was sent")
)");
  // A required positional: <HASH> in angle brackets in both the usage line and the Arguments
  // block.
  EXPECT_EQ(help_of("settlement"), R"(The settlement words for a transaction hash

Usage: corvan-wallet settlement [OPTIONS] <HASH>

Arguments:
  <HASH>

Options:
  --rpc <RPC>      the node's JSON-RPC URL (default: http://127.0.0.1:8545)
  --vault <VAULT>  the vault file
  -h, --help       Show this help
)");
}

// The hidden key option is in none of the 22 help texts, and no line ends in a space.
TEST(HelpTextTest, NoHelpShowsTheKeyOptionOrTrailingSpaces) {
  // The program help plus one text for each of the 21 subcommands; the count moves with the table.
  std::vector<std::string> texts{program_help("corvan-wallet")};
  for (const SubcommandDef& sub : cli_command().subcommands) texts.push_back(help_of(sub.name));
  ASSERT_EQ(texts.size(), 22U);
  for (const std::string& text : texts) {
    // Each failure is labelled with the first line of its text, the about text.
    SCOPED_TRACE(text.substr(0, text.find('\n')));
    // Both the option's spelling and its value name are checked, so neither leaks through a label
    // or a usage line.
    EXPECT_EQ(text.find("key-hex"), std::string::npos);
    EXPECT_EQ(text.find("KEY_HEX"), std::string::npos);
    // Catches padding written for an entry that has no text, and any help or about text ending in
    // a space.
    EXPECT_EQ(text.find(" \n"), std::string::npos);
  }
}

}  // namespace
}  // namespace cli
