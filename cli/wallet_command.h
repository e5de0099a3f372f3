#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/secure_buffer.h"

namespace cli {

// One value type per subcommand, in the table's order (cli/command_table.h); each holds its options in
// the table's field order. Paths are kept as the bytes given; text is valid UTF-8.

struct Create {
  static constexpr std::string_view name = "create";
  friend bool operator==(const Create&, const Create&) = default;
  std::string password_file;
};
struct Import {
  static constexpr std::string_view name = "import";
  friend bool operator==(const Import&, const Import&) = default;
  std::string password_file;
  bool use_stdin = false;  // --stdin (`stdin` itself is a macro of the C library)
};
struct Address {
  static constexpr std::string_view name = "address";
  friend bool operator==(const Address&, const Address&) = default;
};
struct Derive {
  static constexpr std::string_view name = "derive";
  friend bool operator==(const Derive&, const Derive&) = default;
  std::uint32_t index = 0;
};
struct Prepare {
  static constexpr std::string_view name = "prepare";
  friend bool operator==(const Prepare&, const Prepare&) = default;
  std::string from;
  std::string to;
  std::string amount;
  std::string data;
};
struct Sign {
  static constexpr std::string_view name = "sign";
  friend bool operator==(const Sign&, const Sign&) = default;
  std::optional<std::string> password_file;
};
struct Broadcast {
  static constexpr std::string_view name = "broadcast";
  friend bool operator==(const Broadcast&, const Broadcast&) = default;
};
struct Send {
  static constexpr std::string_view name = "send";
  friend bool operator==(const Send&, const Send&) = default;
  std::string to;
  std::string amount;
  std::optional<std::string> password_file;
};
struct Simulate {
  static constexpr std::string_view name = "simulate";
  friend bool operator==(const Simulate&, const Simulate&) = default;
  std::string from;
  std::string to;
  std::string amount;
  std::string data;
};
struct Settlement {
  static constexpr std::string_view name = "settlement";
  friend bool operator==(const Settlement&, const Settlement&) = default;
  std::string hash;
};
struct SignHash {
  static constexpr std::string_view name = "sign-hash";
  friend bool operator==(const SignHash&, const SignHash&) = default;
  std::string hash;
};
struct SignTx {
  static constexpr std::string_view name = "sign-tx";
  friend bool operator==(const SignTx&, const SignTx&) = default;
  std::optional<std::string> password_file;
  std::string network;
};
struct Chain {
  static constexpr std::string_view name = "chain";
  friend bool operator==(const Chain&, const Chain&) = default;
};
struct Bond {
  static constexpr std::string_view name = "bond";
  friend bool operator==(const Bond&, const Bond&) = default;
  std::string key;
  std::string amount;
  std::optional<std::string> exit;
  std::optional<std::string> password_file;
  std::optional<std::uint64_t> gas;
  bool dry_run = false;
};
struct SetSigner {
  static constexpr std::string_view name = "set-signer";
  friend bool operator==(const SetSigner&, const SetSigner&) = default;
  std::string key;
  std::string signer;
  std::optional<std::string> password_file;
  std::optional<std::uint64_t> gas;
  bool dry_run = false;
};
struct SetExit {
  static constexpr std::string_view name = "set-exit";
  friend bool operator==(const SetExit&, const SetExit&) = default;
  std::string key;
  std::string exit;
  std::string amount;
  std::optional<std::string> password_file;
  std::optional<std::uint64_t> gas;
  bool dry_run = false;
};
struct Claim {
  static constexpr std::string_view name = "claim";
  friend bool operator==(const Claim&, const Claim&) = default;
  std::optional<std::string> sk_file;
  std::optional<std::string> key;
  std::string to;
  std::optional<std::string> c_hex;
  std::uint64_t claim_nonce = 0;
  std::optional<std::string> prover;
  std::optional<std::string> out;
  std::optional<std::string> pi_file;
  bool reveal = false;
  std::optional<std::string> share;
  std::optional<std::string> password_file;
  std::optional<std::uint64_t> gas;
  bool dry_run = false;
};
struct Identity {
  static constexpr std::string_view name = "identity";
  friend bool operator==(const Identity&, const Identity&) = default;
  std::string seed_file;
};
struct SigningKey {
  static constexpr std::string_view name = "signing-key";
  friend bool operator==(const SigningKey&, const SigningKey&) = default;
  std::string seed_file;
};
struct Draw {
  static constexpr std::string_view name = "draw";
  friend bool operator==(const Draw&, const Draw&) = default;
  std::optional<std::string> key;
  std::optional<std::uint64_t> at;
};
struct Receipts {
  static constexpr std::string_view name = "receipts";
  friend bool operator==(const Receipts&, const Receipts&) = default;
  std::string file;
  std::string pool_key;
  std::string member_key;
  bool json = false;
};

// The chosen subcommand with its arguments; the variant's order is the dispatch order.
using WalletCommand = std::variant<Create, Import, Address, Derive, Prepare, Sign, Broadcast, Send, Simulate,
                                   Settlement, SignHash, SignTx, Chain, Bond, SetSigner, SetExit, Claim, Identity,
                                   SigningKey, Draw, Receipts>;

// The parsed command line. Move-only: the key text lives in a buffer that wipes itself.
struct Cli {
  std::string rpc;                                 // --rpc, "http://127.0.0.1:8545" when not given
  std::optional<std::string> vault;                // --vault
  std::optional<platform::SecureBuffer> key_hex;   // --key-hex
  WalletCommand command;
};

// One argument's value as the parser read it: the text of a text or path, the number of a u64 or u32,
// 1 or 0 in `number` for a flag given or not.
struct ArgumentValue {
  std::string text;
  std::uint64_t number = 0;
};

// What the parser found: the subcommand's name and one slot a row of that subcommand's table.
struct ParsedArguments {
  std::optional<std::string> subcommand;
  std::vector<std::optional<ArgumentValue>> values;  // in the subcommand's table order
};

// The WalletCommand of the parsed subcommand, its values moved out of `parsed` in field order. A usage
// error message when there is no subcommand ("a subcommand is required but one was not provided"), the
// name matches no variant ("the subcommand '{}' wasn't recognized"), or a required field, a field with a
// default or a flag has no value ("the following required argument was not provided: {field}"). The
// parser checks the first two and fills defaults and flags before, so here they only guard against the
// parser and this function disagreeing.
[[nodiscard]] std::expected<WalletCommand, std::string> parse_wallet_command(ParsedArguments parsed);

}  // namespace cli
