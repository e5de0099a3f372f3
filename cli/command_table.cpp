/*
 * Defines the wallet's whole command line as constant data: each subcommand has an ArgumentDef
 * array, the arrays are gathered into the kSubcommands table, and with_subcommands attaches that
 * table to the command definition. Compile-time checks hold the table to the shapes the parser
 * relies on and fix its size at 21. They also require WalletCommand's variant alternatives to
 * carry the same names in the same order, so an index found by name is also the variant index. The
 * exported functions only hand out or search this constant; nothing is built or changed at run
 * time.
 */
#include "cli/command_table.h"

#include <array>
#include <utility>
#include <variant>

#include "cli/wallet_command.h"

namespace cli {
namespace {

using enum ValueType;
using enum Presence;

// The options several subcommands share; only bond's copies carry help texts.
constexpr ArgumentDef password_file(Presence presence) {
  // Each copy has type Path and no help text; create and import require it, while the signing
  // subcommands take it as optional.
  return {"password_file", "--password-file", "PASSWORD_FILE", Path, presence, "", ""};
}
// Shared without help by set-signer, set-exit and claim; bond writes out its own gas and dry-run
// entries so that they can carry help texts.
constexpr ArgumentDef kGas{"gas", "--gas", "GAS", U64, Optional, "", ""};
constexpr ArgumentDef kDryRun{"dry_run", "--dry-run", "", Flag, Optional, "", ""};

// The key_hex entry's trailing true hides it from help and usage lines, and --rpc falls back to
// the local URL when absent.
constexpr ArgumentDef kGlobalOptions[] = {
    {"rpc", "--rpc", "RPC", Text, Default, "http://127.0.0.1:8545", "the node's JSON-RPC URL"},
    {"vault", "--vault", "VAULT", Path, Optional, "", "the vault file"},
    {"key_hex", "--key-hex", "KEY_HEX", Text, Optional, "",
     "a raw key for the differential gate only; never for real funds", true},
};

constexpr ArgumentDef kCreate[] = {password_file(Required)};
constexpr ArgumentDef kImport[] = {
    password_file(Required),
    {"stdin", "--stdin", "", Flag, Optional, "", "read the phrase or key from stdin"},
};
// The empty option makes index the positional argument; as U32 it takes decimal digits up to
// 4294967295 and is "0" when absent.
constexpr ArgumentDef kDerive[] = {{"index", "", "INDEX", U32, Default, "0", ""}};
constexpr ArgumentDef kPrepare[] = {
    {"from", "--from", "FROM", Text, Required, "", ""},
    {"to", "--to", "TO", Text, Required, "", ""},
    {"amount", "--amount", "AMOUNT", Text, Required, "", "in CVN, for example 1.5"},
    {"data", "--data", "DATA", Text, Default, "", ""},
};
constexpr ArgumentDef kSign[] = {password_file(Optional)};
constexpr ArgumentDef kSend[] = {
    {"to", "--to", "TO", Text, Required, "", ""},
    {"amount", "--amount", "AMOUNT", Text, Required, "", ""},
    password_file(Optional),
};
constexpr ArgumentDef kSimulate[] = {
    {"from", "--from", "FROM", Text, Required, "", ""},
    {"to", "--to", "TO", Text, Required, "", ""},
    {"amount", "--amount", "AMOUNT", Text, Required, "", ""},
    {"data", "--data", "DATA", Text, Default, "", ""},
};
// One required positional, shared by settlement and sign-hash.
constexpr ArgumentDef kHash[] = {{"hash", "", "HASH", Text, Required, "", ""}};
constexpr ArgumentDef kSignTx[] = {
    password_file(Optional),
    {"network", "--network", "NETWORK", Text, Default, "Corvan devnet", ""},
};
// The gas and dry_run entries match kGas and kDryRun in field, option, type and presence; only
// their help differs.
constexpr ArgumentDef kBond[] = {
    {"key", "--key", "KEY", Text, Required, "", "the identity key, 32 bytes of hex"},
    {"amount", "--amount", "AMOUNT", Text, Required, "", "in CVN"},
    {"exit", "--exit", "EXIT", Text, Optional, "",
     "DEV-ONLY, registry version 3: name the exit address in the bond transaction (refused by today's registry)"},
    password_file(Optional),
    {"gas", "--gas", "GAS", U64, Optional, "",
     "skip the node's gas estimate and send with this gas limit (to record a chain's refusal on the chain itself)"},
    {"dry_run", "--dry-run", "", Flag, Optional, "", "build and show the envelope, sign nothing"},
};
constexpr ArgumentDef kSetSigner[] = {
    {"key", "--key", "KEY", Text, Required, "", ""},
    {"signer", "--signer", "SIGNER", Text, Required, "",
     "the new signing key, 32 bytes of hex (an Ed25519 public key); zero means the identity key itself signs"},
    password_file(Optional),
    kGas,
    kDryRun,
};
// amount defaults to "0.001", so the top-up can be left out.
constexpr ArgumentDef kSetExit[] = {
    {"key", "--key", "KEY", Text, Required, "", ""},
    {"exit", "--exit", "EXIT", Text, Required, "", ""},
    {"amount", "--amount", "AMOUNT", Text, Default, "0.001",
     "the top-up in CVN the lab form carries (the bond grows by it)"},
    password_file(Optional),
    kGas,
    kDryRun,
};
// c_hex is Text rather than U64, so the parser's digits-only rule does not apply and the claim
// command parses the decimal itself; the tests show it accepting " 31337 " and refusing hex.
// claim_nonce defaults to "0", the nonce the prover receives for a first claim. Which of sk_file,
// key, pi_file, share and prover must go together is not expressed here: all of them are Optional.
constexpr ArgumentDef kClaim[] = {
    {"sk_file", "--sk-file", "SK_FILE", Path, Optional, "",
     "the bond's secret, a 32-byte hex file (0600; never the vault); the prover reads it by path"},
    {"key", "--key", "KEY", Text, Optional, "", "the identity key, when a proof file is given instead of the secret"},
    {"to", "--to", "TO", Text, Required, "", "the claimant's address (the exit address for your own release)"},
    {"c_hex", "--c-hex", "C_HEX", Text, Optional, "",
     "the chain id the claim message is bound to, when it is not the node's (a fixture's row); the node's own chain id "
     "otherwise (the envelope's C, u64 big-endian)"},
    {"claim_nonce", "--claim-nonce", "CLAIM_NONCE", U64, Default, "0",
     "the bond's claim counter nonce_b (0 for a first claim)"},
    {"prover", "--prover", "PROVER", Path, Optional, "",
     "the prover binary (qz-prover) to make the proof with; the proof is written to --out"},
    {"out", "--out", "OUT", Path, Optional, "", ""},
    {"pi_file", "--pi-file", "PI_FILE", Path, Optional, "", "a proof file made earlier (with --key and --share)"},
    {"reveal", "--reveal", "", Flag, Optional, "",
     "DEV-ONLY, the lab registry's stand-in (devnet5 until the verifier is in the node): put the bond's SECRET itself "
     "in the transaction (with --sk-file); the secret becomes readable on the chain"},
    {"share", "--share", "SHARE", Text, Optional, "", "the share s_0 the prover printed, when --pi-file is given"},
    password_file(Optional),
    kGas,
    kDryRun,
};
// Shared by identity and signing-key.
constexpr ArgumentDef kSeedFile[] = {{"seed_file", "--seed-file", "SEED_FILE", Path, Required, "", ""}};
constexpr ArgumentDef kDraw[] = {
    {"key", "--key", "KEY", Text, Optional, "", "the identity key; without it, the node's own bond key"},
    {"at", "--at", "AT", U64, Optional, "", "the height to draw at; the next height without it"},
};
// --json is a flag, so its value name is empty, as well_formed requires.
constexpr ArgumentDef kReceipts[] = {
    {"file", "--file", "FILE", Path, Required, "", ""},
    {"pool_key", "--pool-key", "POOL_KEY", Text, Required, "",
     "the pool's receipt key (the subscribe result's receipt_key), 32 bytes of hex"},
    {"member_key", "--member-key", "MEMBER_KEY", Text, Required, "", "the member's own key, 32 bytes of hex"},
    {"json", "--json", "", Flag, Optional, "", "print the whole report as JSON"},
};

// The order here is the help order and, by the checks below, WalletCommand's variant order; {}
// gives a subcommand no arguments. The trailing true marks the six that hand a transaction to the
// node (broadcast, send, bond, set-signer, set-exit, claim), whose help then tells of exit status
// 3.
constexpr SubcommandDef kSubcommands[] = {
    {"create", "Make a new wallet: 24 words shown once, the vault written", kCreate},
    {"import", "Import words or a raw key into a vault", kImport},
    {"address", "Show the vault's address and kind", {}},
    {"derive", "Derive the address at an index of a phrase read from stdin (no vault written)", kDerive},
    {"prepare",
     "Build an unsigned envelope for a payment (watch-only or not): the node supplies nonce, fees and gas", kPrepare},
    {"sign", "Sign an unsigned envelope read from stdin; writes the signed envelope", kSign},
    {"broadcast", "Broadcast a signed envelope read from stdin", {}, true},
    {"send", "Prepare, sign and broadcast in one step", kSend, true},
    {"simulate", "Show the sentences and the simulation for a payment without signing", kSimulate},
    {"settlement", "The settlement words for a transaction hash", kHash},
    {"sign-hash", "Sign a raw 32-byte hash (the differential gate's primitive); prints r, s, recovery id", kHash},
    {"sign-tx",
     "Sign a transaction given as JSON on stdin (the differential gate against cast and the node); prints raw and hash",
     kSignTx},
    {"chain", "Which chain the node serves: the chain id, the genesis hash and the name the wallet pins to it", {}},
    {"bond",
     "Bond CVN to a mining identity (a 32-byte Ed25519 public key) in the chain's registry; prepare, sign, broadcast",
     kBond, true},
    {"set-signer", "Rotate a mining identity's signing key (the registry's 64-byte call, from the bond's account)",
     kSetSigner, true},
    {"set-exit",
     "Registry version 3: change a mining identity's exit address, by the bond's account, with a top-up (the lab "
     "build models no lock: the exit changes at once)",
     kSetExit, true},
    {"claim",
     "DEV-ONLY (registry version 3): the claim: the proof pi under the bond's secret, made by the prover (qz-prover) "
     "from the secret's file by path, carried to the registry. To the registered exit address it is your own release "
     "after the lock; to any other address it is the hostile claim, a quarter burnt",
     kClaim, true},
    {"identity",
     "The identity key pk = G(sk) of a bond's secret file (BLAKE3 over the tagged secret); prints the key only",
     kSeedFile},
    {"signing-key", "The sortition signing key (an Ed25519 public key) of a 32-byte seed file; prints the key only",
     kSeedFile},
    {"draw",
     "A mining identity's bond and its share of the draw: units, share of the bonded total, round-0 chance, and its "
     "eligible round at the next height recomputed from the chain's seed (the node's own reading beside it)",
     kDraw},
    {"receipts",
     "Verify a pool member's signed receipts (JSON lines of mining.receipt params) under the pool's receipt key",
     kReceipts},
};

// Copies the command and points its subcommands span at kSubcommands, replacing whatever span it
// held; being constexpr, it lets kWalletCommand be a compile-time constant.
constexpr CommandDef with_subcommands(CommandDef command) {
  command.subcommands = kSubcommands;
  return command;
}

// Built with an empty subcommand span, which with_subcommands fills.
constexpr CommandDef kWalletCommand = with_subcommands(
    {"corvan-wallet", "0.0.1", "Corvan Wallet on the command line", kGlobalOptions, {}});

// The parser relies on these shapes: at most one positional, and it is never a flag.
constexpr bool well_formed(const SubcommandDef& sub) {
  int positionals = 0;
  for (const ArgumentDef& arg : sub.arguments) {
    if (arg.positional()) ++positionals;
    if (arg.positional() && arg.type == Flag) return false;
    // A flag has no value name and every valued argument has one, so a flag given a value name, or
    // a valued option without one, fails the check.
    if ((arg.type == Flag) != arg.value_name.empty()) return false;
    // A flag cannot be Required or Default, since absence already means false.
    if (arg.type == Flag && arg.presence != Optional) return false;
  }
  return positionals <= 1;
}
// An immediately invoked lambda evaluated at compile time: a malformed subcommand or a count other
// than 21 stops the build, so adding a subcommand also means raising this count.
static_assert([] {
  for (const SubcommandDef& sub : kSubcommands) {
    if (!well_formed(sub)) return false;
  }
  return std::size(kSubcommands) == 21;
}());

// WalletCommand's variants stand in the table's order: the dispatch order is the help order.
template <std::size_t... I>
constexpr bool variants_follow_table(std::index_sequence<I...>) {
  // A fold over the indices: alternative I's static name must equal row I's name for every I, so
  // each alternative needs a constexpr name member.
  return ((std::variant_alternative_t<I, WalletCommand>::name == kSubcommands[I].name) && ...);
}
// Equal sizes make the index sequence below cover every alternative and every row.
static_assert(std::variant_size_v<WalletCommand> == std::size(kSubcommands));
static_assert(variants_follow_table(std::make_index_sequence<std::size(kSubcommands)>()));

}  // namespace

// Any subcommands already in command are replaced by the fixed table.
CommandDef define_subcommands(CommandDef command) { return with_subcommands(command); }

// A reference to a namespace-scope constant, valid for the whole run of the program.
const CommandDef& cli_command() { return kWalletCommand; }

// A linear scan with exact, case-sensitive comparison; the returned index also selects the
// WalletCommand alternative, since the two orders are checked to be equal.
std::optional<std::size_t> find_subcommand(std::string_view name) {
  for (std::size_t i = 0; i < kWalletCommand.subcommands.size(); ++i) {
    if (kWalletCommand.subcommands[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace cli
