/*
 * Builds the texts the command line prints by itself (program and subcommand help, the version
 * line, usage lines and usage-error reports) from the command table returned by cli_command().
 * Help is gathered into titled blocks of name and text entries, then rendered in one pass that
 * pads every name to the widest name across all blocks. argument_label and usage_line serve both
 * help and usage reports, so an argument looks the same in each. A name taken from argument0 goes
 * through lossy_text first, so malformed UTF-8 is shown as U+FFFD.
 */
#include "cli/help_text.h"

#include <algorithm>
#include <vector>

#include "core/unicode.h"

namespace cli {
namespace {

// One help line. An empty text leaves the name alone on its line.
struct Entry {
  std::string name;
  std::string text;
};

// The title is a view, so it must outlive render; here every title is a literal.
struct Block {
  std::string_view title;
  std::vector<Entry> entries;
};

// An empty default is shown as "" so it stays visible, and with no help text there is no leading
// space, as in prepare's --data: (default: "").
Entry entry_of(const ArgumentDef& arg) {
  std::string text(arg.help);
  if (arg.presence == Presence::Default) {
    const std::string shown = arg.default_value.empty() ? "\"\"" : std::string(arg.default_value);
    text += (text.empty() ? "(default: " : " (default: ") + shown + ")";
  }
  return {argument_label(arg), std::move(text)};
}

// Positionals and hidden arguments are left out; the hidden key option is never listed.
void add_options(std::vector<Entry>& entries, std::span<const ArgumentDef> args) {
  for (const ArgumentDef& arg : args) {
    if (!arg.positional() && !arg.hidden) entries.push_back(entry_of(arg));
  }
}

// The name column is as wide as the longest name in the whole text, so all blocks line up.
std::string render(std::string_view about, std::string_view usage, const std::vector<Block>& blocks) {
  // In the program help the widest name is "--vault <VAULT>" (15), so each text starts after 2 +
  // 15 + 2 = 19 columns.
  std::size_t width = 0;
  for (const Block& block : blocks) {
    for (const Entry& e : block.entries) width = std::max(width, e.name.size());
  }
  std::string out;
  out.append(about).append("\n\nUsage: ").append(usage).append("\n");
  for (const Block& block : blocks) {
    out.append("\n").append(block.title).append(":\n");
    for (const Entry& e : block.entries) {
      out.append("  ").append(e.name);
      // An entry without text gets no padding, so no line ends in a space.
      if (!e.text.empty()) out.append(width - e.name.size() + 2, ' ').append(e.text);
      out.append("\n");
    }
  }
  return out;
}

// What a script reads from the exit status of a command that broadcasts, beyond 0 and 1.
constexpr std::string_view kSentUnshown =
    "the transaction was sent, but its hash could not be written to standard output; it is on standard error "
    "(\"...; the transaction 0x... was sent\")";

}  // namespace

// Each well-formed sequence is copied whole; any other byte becomes the three bytes of U+FFFD and
// the walk moves on by one, so two stray bytes give two replacements. The reserve is only a lower
// bound.
std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (const auto c = core::decode_utf8_at(bytes, i)) {
      out.append(bytes.substr(i, c->length));
      i += c->length;
    } else {
      out.append("\xEF\xBF\xBD");  // U+FFFD
      ++i;
    }
  }
  return out;
}

// Only '/' separates; an argument0 ending in '/' leaves an empty name, and the table's name is
// used.
std::string program_name(std::string_view argument0) {
  const std::size_t slash = argument0.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? argument0 : argument0.substr(slash + 1);
  if (name.empty()) return std::string(cli_command().name);
  return lossy_text(name);
}

std::string argument_label(const ArgumentDef& arg) {
  if (arg.positional()) {
    const bool required = arg.presence == Presence::Required;
    std::string label = required ? "<" : "[";
    return label.append(arg.value_name).append(required ? ">" : "]");
  }
  if (arg.type == ValueType::Flag) return std::string(arg.option);
  return std::string(arg.option) + " <" + std::string(arg.value_name) + ">";
}

// The required options come in table order, then the positionals; optional ones are covered by
// [OPTIONS]. For prepare: "--from <FROM> --to <TO> --amount <AMOUNT>".
std::string usage_line(std::string_view prog, std::optional<std::size_t> subcommand) {
  std::string line(prog);
  if (!subcommand) return line + " [OPTIONS] <COMMAND>";
  const SubcommandDef& sub = cli_command().subcommands[*subcommand];
  line.append(" ").append(sub.name).append(" [OPTIONS]");
  for (const ArgumentDef& arg : sub.arguments) {
    if (!arg.positional() && arg.presence == Presence::Required) line.append(" ").append(argument_label(arg));
  }
  for (const ArgumentDef& arg : sub.arguments) {
    if (arg.positional()) line.append(" ").append(argument_label(arg));
  }
  return line;
}

// "help" is appended after the table's subcommands, so it is listed last.
std::string program_help(std::string_view prog) {
  const CommandDef& command = cli_command();
  Block commands{"Commands", {}};
  for (const SubcommandDef& sub : command.subcommands) {
    commands.entries.push_back({std::string(sub.name), std::string(sub.about)});
  }
  commands.entries.push_back({"help", "Show the help of the program or of one subcommand"});
  Block options{"Options", {}};
  add_options(options.entries, command.global_options);
  options.entries.push_back({"-h, --help", "Show this help"});
  options.entries.push_back({"-V, --version", "Show the version"});
  Block status{"Exit status", {}};
  status.entries.push_back({"0", "done"});
  status.entries.push_back({"1", "failed (a command that broadcasts sent nothing, unless its message says the "
                                 "transaction may still reach the chain)"});
  status.entries.push_back({"2", "a usage error; or receipts that failed their check"});
  status.entries.push_back({"3", "send, broadcast, bond, set-signer, set-exit, claim: " + std::string(kSentUnshown)});
  return render(command.about, usage_line(prog, std::nullopt), {commands, options, status});
}

// The Arguments block appears only when there are positionals. The subcommand's options come
// before the global ones; -V is not offered here.
std::string subcommand_help(std::string_view prog, std::size_t subcommand) {
  const CommandDef& command = cli_command();
  const SubcommandDef& sub = command.subcommands[subcommand];
  std::vector<Block> blocks;
  Block arguments{"Arguments", {}};
  for (const ArgumentDef& arg : sub.arguments) {
    if (arg.positional()) arguments.entries.push_back(entry_of(arg));
  }
  if (!arguments.entries.empty()) blocks.push_back(std::move(arguments));
  Block options{"Options", {}};
  add_options(options.entries, sub.arguments);
  add_options(options.entries, command.global_options);
  options.entries.push_back({"-h, --help", "Show this help"});
  blocks.push_back(std::move(options));
  if (sub.broadcasts) blocks.push_back(Block{"Exit status", {{"3", std::string(kSentUnshown)}}});
  return render(sub.about, usage_line(prog, subcommand), blocks);
}

std::string version_text() {
  const CommandDef& command = cli_command();
  return std::string(command.name) + " " + std::string(command.version) + "\n";
}

std::string usage_report(std::string_view prog, std::optional<std::size_t> subcommand, std::string_view message) {
  return "error: " + std::string(message) + "\n\nUsage: " + usage_line(prog, subcommand) +
         "\n\nSee --help for the accepted arguments.\n";
}

}  // namespace cli
