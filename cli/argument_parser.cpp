/*
 * Turns the raw argument vector into a parse outcome: help or version text, a usage error, or a
 * Cli holding the global options, the hex key and a wallet command. Parser walks the arguments
 * once in run, sending each one either to option, for dash-prefixed words before "--", or to word,
 * for the subcommand name, the help target or the next free positional. Both fill slots indexed
 * like the command table, and the first usage error or help/version request stops the walk. finish
 * then checks required arguments, fills flags and defaults, and hands the subcommand's values to
 * parse_wallet_command.
 */
#include "cli/argument_parser.h"

#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "cli/command_table.h"
#include "cli/help_text.h"
#include "core/error.h"
#include "core/unicode.h"
#include "platform/secure_buffer.h"

namespace cli {
namespace {

// How messages name an argument: its option, or "<VALUE_NAME>" for the positional.
std::string subject(const ArgumentDef& arg) {
  if (!arg.positional()) return std::string(arg.option);
  std::string name = "<";
  return name.append(arg.value_name).append(">");
}

// Reads a decimal number of at most `max`; the message of a usage error otherwise.
std::expected<std::uint64_t, std::string> parse_decimal(const ArgumentDef& arg, std::string_view text) {
  // The overflow test rejects exactly when value * 10 + digit would exceed max. For U32
  // "4294967296": value 429496729 with digit 6 meets (4294967295 - 6) / 10 = 429496728 and fails,
  // while digit 5 meets 429496729 and passes.
  const std::uint64_t max = arg.type == ValueType::U32 ? std::numeric_limits<std::uint32_t>::max()
                                                       : std::numeric_limits<std::uint64_t>::max();
  // Empty text, signs and spaces fail this check; leading zeros pass.
  bool digits = !text.empty();
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    return std::unexpected(core::fill("{} takes a decimal number, not '{}'", {subject(arg), lossy_text(text)}));
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) {
      return std::unexpected(
          core::fill("{} takes at most {}, not '{}'", {subject(arg), std::to_string(max), lossy_text(text)}));
    }
    value = value * 10 + digit;
  }
  return value;
}

// The value of `arg` as its type wants it; the message of a usage error otherwise.
std::expected<ArgumentValue, std::string> convert(const ArgumentDef& arg, std::string_view text) {
  // Text must be UTF-8, while Path keeps its bytes unchecked. Numbers keep both their original
  // text and the parsed value, and Flag falls through to the value 1.
  switch (arg.type) {
    case ValueType::Text:
      if (!core::is_valid_utf8(text)) {
        return std::unexpected(core::fill("the value of {} is not valid UTF-8", {subject(arg)}));
      }
      return ArgumentValue{std::string(text), 0};
    case ValueType::Path:
      return ArgumentValue{std::string(text), 0};
    case ValueType::U64:
    case ValueType::U32: {
      auto number = parse_decimal(arg, text);
      if (!number) return std::unexpected(std::move(number.error()));
      return ArgumentValue{std::string(text), *number};
    }
    case ValueType::Flag:
      break;
  }
  return ArgumentValue{{}, 1};
}

// A lone "-" counts as a word, so it can be a positional or an option's value.
bool is_option_like(std::string_view arg) { return arg.starts_with('-') && arg != "-"; }

class Parser {
 public:
  explicit Parser(std::span<char*> args)
      : args_(args),
        prog_(program_name(args.empty() ? std::string_view() : std::string_view(args[0]))),
        globals_(cli_command().global_options.size()) {}

  ParseOutcome run() {
    // A bare start shows what the program can do, on standard error since nothing was asked for.
    if (args_.size() <= 1) return UsageError{program_help(prog_)};
    // next_ moves past the current argument before dispatch, so option finds the current argument
    // at next_ - 1 and a separate value at next_.
    for (next_ = 1; next_ < args_.size();) {
      const std::string_view arg(args_[next_++]);
      std::optional<ParseOutcome> stop;
      // Only the first "--" ends options; any later "--" is handled as a word.
      if (!options_ended_ && arg == "--") {
        options_ended_ = true;
      } else if (!options_ended_ && is_option_like(arg)) {
        stop = option(arg);
      } else {
        stop = word(arg);
      }
      if (stop) return std::move(*stop);
    }
    return finish();
  }

 private:
  UsageError usage_error(std::string_view message) const { return UsageError{usage_report(prog_, sub_, message)}; }
  UsageError unknown(std::string_view arg) const {
    return usage_error(core::fill("unknown argument '{}'", {lossy_text(arg)}));
  }
  UsageError unrecognised(std::string_view name) const {
    return usage_error(core::fill("the subcommand '{}' wasn't recognized", {lossy_text(name)}));
  }

  ShowHelp help_now() const {
    // Before a subcommand, or inside the help subcommand, the program's help is shown.
    if (help_command_ || !sub_) return ShowHelp{program_help(prog_)};
    return ShowHelp{subcommand_help(prog_, *sub_)};
  }

  std::optional<ParseOutcome> option(std::string_view arg) {
    if (arg == "-h") return help_now();
    if (arg == "-V") return version(arg, false);
    // Single-dash forms other than -h and -V are unknown.
    if (!arg.starts_with("--")) return unknown(arg);
    // The split happens at the first '=', so an inline value may itself contain '='.
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const bool inline_value = equals != std::string_view::npos;
    if (name == "--help") {
      if (inline_value) return usage_error("--help takes no value");
      return help_now();
    }
    if (name == "--version") return version(arg, inline_value);

    const ArgumentDef* def = nullptr;
    std::optional<ArgumentValue>* slot = nullptr;
    const CommandDef& command = cli_command();
    // Global options are searched first, and the subcommand's options only when no global one
    // matched, so a global name shadows a subcommand option of the same name.
    for (std::size_t i = 0; i < command.global_options.size(); ++i) {
      if (command.global_options[i].option == name) {
        def = &command.global_options[i];
        slot = &globals_[i];
      }
    }
    if (def == nullptr && sub_) {
      const auto& args = command.subcommands[*sub_].arguments;
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (!args[i].positional() && args[i].option == name) {
          def = &args[i];
          slot = &values_[i];
        }
      }
    }
    if (def == nullptr) return unknown(arg);

    if (def->type == ValueType::Flag) {
      if (inline_value) return usage_error(core::fill("{} takes no value", {def->option}));
      if (*slot) return usage_error(core::fill("{} may be given only once", {def->option}));
      *slot = ArgumentValue{{}, 1};
      return std::nullopt;
    }

    char* value_start = nullptr;
    if (inline_value) {
      value_start = args_[next_ - 1] + equals + 1;
    } else if (next_ < args_.size() && !is_option_like(args_[next_])) {
      value_start = args_[next_++];
    } else {
      return usage_error(core::fill("{} needs a value", {def->option}));
    }
    const std::string_view value(value_start);

    // The argv bytes are wiped before the duplicate and UTF-8 checks, so a rejected or repeated
    // key is still wiped; the checks run on the SecureBuffer copy.
    if (def->field == "key_hex") {
      // The key leaves the argument list (which other users can read) as soon as it is copied.
      platform::SecureBuffer key(value);
      platform::wipe(value_start, std::strlen(value_start));
      if (key_) return usage_error(core::fill("{} may be given only once", {def->option}));
      if (!core::is_valid_utf8(key.view())) {
        return usage_error(core::fill("the value of {} is not valid UTF-8", {def->option}));
      }
      key_ = std::move(key);
      return std::nullopt;
    }
    // A repeat is refused before conversion, so the first value stays untouched.
    if (*slot) return usage_error(core::fill("{} may be given only once", {def->option}));
    auto converted = convert(*def, value);
    if (!converted) return usage_error(converted.error());
    *slot = std::move(*converted);
    return std::nullopt;
  }

  std::optional<ParseOutcome> version(std::string_view arg, bool inline_value) const {
    // -V and --version are accepted only before any subcommand or help word; elsewhere they are
    // unknown arguments.
    if (sub_ || help_command_) return unknown(arg);
    if (inline_value) return usage_error("--version takes no value");
    return ShowVersion{version_text()};
  }

  // A word that is no option: the subcommand's name, the help subcommand's NAME, or a positional.
  std::optional<ParseOutcome> word(std::string_view arg) {
    // The help subcommand takes one NAME. "help help" leaves help_target_ empty, so finish shows
    // the program's help; a second word is unknown.
    if (help_command_) {
      if (help_target_given_) return unknown(arg);
      help_target_given_ = true;
      if (arg == "help") return std::nullopt;  // `help help`: the program's help
      help_target_ = find_subcommand(arg);
      if (!help_target_) return unrecognised(arg);
      return std::nullopt;
    }
    if (!sub_) {
      if (arg == "help") {
        help_command_ = true;
        return std::nullopt;
      }
      sub_ = find_subcommand(arg);
      if (!sub_) return unrecognised(arg);
      // values_ is sized to the subcommand's argument table so its indices match the definitions.
      values_.resize(cli_command().subcommands[*sub_].arguments.size());
      return std::nullopt;
    }
    const auto& args = cli_command().subcommands[*sub_].arguments;
    // Positionals fill in table order, each word taking the first empty one; a word with none left
    // is unknown.
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i].positional() && !values_[i]) {
        auto converted = convert(args[i], arg);
        if (!converted) return usage_error(converted.error());
        values_[i] = std::move(*converted);
        return std::nullopt;
      }
    }
    return unknown(arg);
  }

  ParseOutcome finish() {
    if (help_command_) {
      if (help_target_) return ShowHelp{subcommand_help(prog_, *help_target_)};
      return ShowHelp{program_help(prog_)};
    }
    if (!sub_) return usage_error("a subcommand is required but one was not provided");
    const SubcommandDef& sub = cli_command().subcommands[*sub_];
    for (std::size_t i = 0; i < sub.arguments.size(); ++i) {
      // Required arguments are checked before defaults are filled, so a default never satisfies a
      // Required entry.
      if (sub.arguments[i].presence == Presence::Required && !values_[i]) {
        return usage_error("the following required argument was not provided: " + argument_label(sub.arguments[i]));
      }
    }
    for (std::size_t i = 0; i < sub.arguments.size(); ++i) {
      const ArgumentDef& arg = sub.arguments[i];
      if (values_[i]) continue;
      // Absent flags become 0 and Default entries are parsed from their table text; any other
      // absent argument stays empty. A default that fails to convert is an internal failure, not a
      // usage error.
      if (arg.type == ValueType::Flag) {
        values_[i] = ArgumentValue{{}, 0};
      } else if (arg.presence == Presence::Default) {
        auto converted = convert(arg, arg.default_value);
        if (!converted) core::internal_failure("the default of " + subject(arg) + " does not parse");
        values_[i] = std::move(*converted);
      }
    }
    // values_ and key_ are moved out here, so a Parser gives one outcome only.
    auto command = parse_wallet_command({std::string(sub.name), std::move(values_)});
    if (!command) return usage_error(command.error());

    Cli cli{std::string(), std::nullopt, std::move(key_), std::move(*command)};
    const auto& globals = cli_command().global_options;
    for (std::size_t i = 0; i < globals.size(); ++i) {
      if (globals[i].field == "rpc") {
        // rpc falls back to its table default, while vault stays nullopt when not given.
        cli.rpc = globals_[i] ? std::move(globals_[i]->text) : std::string(globals[i].default_value);
      }
      if (globals[i].field == "vault" && globals_[i]) cli.vault = std::move(globals_[i]->text);
    }
    return cli;
  }

  std::span<char*> args_;
  std::string prog_;
  // The index of the next unread argument; 0 holds the program name.
  std::size_t next_ = 1;
  bool options_ended_ = false;
  std::vector<std::optional<ArgumentValue>> globals_;  // in table order; --key-hex's value lives in key_
  std::optional<platform::SecureBuffer> key_;
  std::optional<std::size_t> sub_;
  std::vector<std::optional<ArgumentValue>> values_;  // of sub_, in table order
  bool help_command_ = false;
  bool help_target_given_ = false;
  std::optional<std::size_t> help_target_;
};

}  // namespace

// Each call builds a fresh Parser, so no state carries over between calls.
ParseOutcome parse_command_line(std::span<char*> args) { return Parser(args).run(); }

}  // namespace cli
