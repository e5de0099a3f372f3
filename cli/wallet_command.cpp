/*
 * Turns the parser's output into the WalletCommand struct of the chosen subcommand.
 * parse_wallet_command looks the name up, sizes the value list to that subcommand's table, and has
 * build construct the struct while FieldReader hands each field the next row's value, moved out
 * and checked against the row's type and presence. A required value that is absent is only
 * recorded, and the half-built command is thrown away afterwards with a usage message. A read that
 * runs past the table or fits the wrong row, fields left unread, or an index with no case all end
 * in core::internal_failure.
 */
#include "cli/wallet_command.h"

#include <initializer_list>
#include <utility>

#include "cli/command_table.h"
#include "core/error.h"

namespace cli {
namespace {

// Hands out the parsed values in table order, each as its field's type. The first field without a value
// is remembered; the caller then discards the half-built command. A read that does not match the table
// row (type or presence) is a programming error.
class FieldReader {
 public:
  // Keeps references to both, so the table row and the value list must outlive the reader;
  // parse_wallet_command keeps them on its stack.
  FieldReader(const SubcommandDef& sub, std::vector<std::optional<ArgumentValue>>& values)
      : sub_(sub), values_(values) {}

  // Text and path rows are read alike, as the text the parser kept.
  std::string text() { return required({ValueType::Text, ValueType::Path}).text; }
  std::optional<std::string> optional_text() {
    auto value = optional({ValueType::Text, ValueType::Path});
    if (!value) return std::nullopt;
    return std::move(value->text);
  }
  std::uint64_t u64() { return required({ValueType::U64}).number; }
  std::uint32_t u32() { return static_cast<std::uint32_t>(required({ValueType::U32}).number); }  // bounded
  std::optional<std::uint64_t> optional_u64() {
    auto value = optional({ValueType::U64});
    if (!value) return std::nullopt;
    return value->number;
  }
  // The parser stores 1 or 0, so any nonzero number counts as given.
  bool flag() { return required({ValueType::Flag}).number != 0; }

  [[nodiscard]] const std::optional<std::string_view>& missing() const { return missing_; }
  // True when build has read exactly as many rows as the table has.
  [[nodiscard]] bool all_read() const { return next_ == sub_.arguments.size(); }

 private:
  // The next row, checked against what the caller's field is.
  const ArgumentDef& row(std::initializer_list<ValueType> types, bool optional_field) {
    if (next_ >= sub_.arguments.size()) mismatch();
    const ArgumentDef& arg = sub_.arguments[next_];
    bool type_ok = false;
    for (ValueType t : types) type_ok = type_ok || arg.type == t;
    // A flag row counts as required even when optional, since the parser always fills flags; it
    // must be read with flag(), never an optional getter.
    const bool row_optional = arg.presence == Presence::Optional && arg.type != ValueType::Flag;
    if (!type_ok || row_optional != optional_field) mismatch();
    return arg;
  }
  ArgumentValue required(std::initializer_list<ValueType> types) {
    const ArgumentDef& arg = row(types, false);
    // Leaves the slot empty after moving the value out. A missing value gives a default
    // ArgumentValue so build can finish, and only the first missing field's name is kept: a Send
    // with neither to nor amount reports "to".
    auto value = std::exchange(values_[next_++], std::nullopt);
    if (!value) {
      if (!missing_) missing_ = arg.field;
      return {};
    }
    return std::move(*value);
  }
  std::optional<ArgumentValue> optional(std::initializer_list<ValueType> types) {
    row(types, true);
    // An absent value is simply nullopt here, not an error.
    return std::exchange(values_[next_++], std::nullopt);
  }
  [[noreturn]] void mismatch() const {
    core::internal_failure("the command table and WalletCommand disagree on " + std::string(sub_.name));
  }

  const SubcommandDef& sub_;
  std::vector<std::optional<ArgumentValue>>& values_;
  std::size_t next_ = 0;
  std::optional<std::string_view> missing_;
};

// Braced lists are read left to right, so each initialiser below takes the next field in table order.
WalletCommand build(std::size_t index, FieldReader& f) {
  // Each case index must equal the subcommand's place in the table and in the WalletCommand
  // variant. For example, case 11 reads optional_text then text, so the sign-tx table must list an
  // optional text row, then a required one.
  switch (index) {
    case 0: return Create{f.text()};
    case 1: return Import{f.text(), f.flag()};
    case 2: return Address{};
    case 3: return Derive{f.u32()};
    case 4: return Prepare{f.text(), f.text(), f.text(), f.text()};
    case 5: return Sign{f.optional_text()};
    case 6: return Broadcast{};
    case 7: return Send{f.text(), f.text(), f.optional_text()};
    case 8: return Simulate{f.text(), f.text(), f.text(), f.text()};
    case 9: return Settlement{f.text()};
    case 10: return SignHash{f.text()};
    case 11: return SignTx{f.optional_text(), f.text()};
    case 12: return Chain{};
    case 13: return Bond{f.text(), f.text(), f.optional_text(), f.optional_text(), f.optional_u64(), f.flag()};
    case 14: return SetSigner{f.text(), f.text(), f.optional_text(), f.optional_u64(), f.flag()};
    case 15: return SetExit{f.text(), f.text(), f.text(), f.optional_text(), f.optional_u64(), f.flag()};
    case 16:
      return Claim{f.optional_text(), f.optional_text(), f.text(), f.optional_text(), f.u64(), f.optional_text(),
                   f.optional_text(), f.optional_text(), f.flag(), f.optional_text(), f.optional_text(),
                   f.optional_u64(), f.flag()};
    case 17: return Identity{f.text()};
    case 18: return SigningKey{f.text()};
    case 19: return Draw{f.optional_text(), f.optional_u64()};
    case 20: return Receipts{f.text(), f.text(), f.text(), f.flag()};
    default: break;
  }
  core::internal_failure("no WalletCommand for subcommand " + std::to_string(index));
}

}  // namespace

std::expected<WalletCommand, std::string> parse_wallet_command(ParsedArguments parsed) {
  if (!parsed.subcommand) return std::unexpected("a subcommand is required but one was not provided");
  const auto index = find_subcommand(*parsed.subcommand);
  if (!index) return std::unexpected(core::fill("the subcommand '{}' wasn't recognized", {*parsed.subcommand}));
  const SubcommandDef& sub = cli_command().subcommands[*index];
  // Pads with empty slots when the parser gave fewer values than the table has rows, so the reader
  // never indexes past the end; extra values are cut off.
  parsed.values.resize(sub.arguments.size());
  FieldReader reader(sub, parsed.values);
  WalletCommand command = build(*index, reader);
  // Checked only after build, because a missing value surfaces only while the fields are being
  // read.
  if (reader.missing()) {
    return std::unexpected(core::fill("the following required argument was not provided: {}", {*reader.missing()}));
  }
  if (!reader.all_read()) {
    core::internal_failure("WalletCommand has fewer fields than the table of " + std::string(sub.name));
  }
  return command;
}

}  // namespace cli
