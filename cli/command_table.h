#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace cli {

// The command line of corvan-wallet as one constant table: the parser, the help writer and
// parse_wallet_command all read it, so an option cannot be known to one and missing from another.

enum class ValueType : std::uint8_t {
  Text,  // valid UTF-8, else a usage error
  Path,  // taken as given, any bytes
  U64,   // ASCII decimal digits, at most 18446744073709551615
  U32,   // ASCII decimal digits, at most 4294967295
  Flag,  // no value: present or not
};

enum class Presence : std::uint8_t {
  Required,  // a usage error when absent
  Optional,  // empty when absent (a flag: false)
  Default,   // `default_value` when absent
};

// One option or positional argument.
struct ArgumentDef {
  std::string_view field;       // the WalletCommand field it fills
  std::string_view option;      // "--to"; empty for the positional
  std::string_view value_name;  // "TO"; empty for a flag
  ValueType type = ValueType::Text;
  Presence presence = Presence::Optional;
  std::string_view default_value;
  std::string_view help;        // empty: none
  bool hidden = false;          // in no help text and no usage line

  [[nodiscard]] constexpr bool positional() const { return option.empty(); }
};

struct SubcommandDef {
  std::string_view name;
  std::string_view about;
  std::span<const ArgumentDef> arguments;  // in field order; at most one positional
  bool broadcasts = false;                 // hands a transaction to the node: its help tells exit status 3
};

struct CommandDef {
  std::string_view name;
  std::string_view version;
  std::string_view about;
  std::span<const ArgumentDef> global_options;  // accepted before and after the subcommand
  std::span<const SubcommandDef> subcommands;   // in WalletCommand's variant order
};

// Returns `command` with the twenty-one subcommands added in their fixed order.
[[nodiscard]] CommandDef define_subcommands(CommandDef command);

// The whole definition: name, version, about text, the global options --rpc, --vault and the hidden
// --key-hex, then the subcommands.
[[nodiscard]] const CommandDef& cli_command();

// The position of the subcommand named `name` (exactly) in cli_command().subcommands; nullopt when none is.
[[nodiscard]] std::optional<std::size_t> find_subcommand(std::string_view name);

}  // namespace cli
