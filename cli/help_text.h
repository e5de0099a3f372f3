#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_table.h"

namespace cli {

// The texts the command line prints by itself: help, version, usage lines and usage-error reports. The
// same bytes whatever the output is (no colour, no wrapping); every line ends in "\n", none in a space.

// `bytes` as text to show: U+FFFD for each byte that is not part of well-formed UTF-8.
[[nodiscard]] std::string lossy_text(std::string_view bytes);

// The name usage lines show: the file name of `argument0`, "corvan-wallet" when that is empty.
[[nodiscard]] std::string program_name(std::string_view argument0);

// How help shows an argument: "--to <TO>", "--dry-run", "<HASH>" (required positional), "[INDEX]".
[[nodiscard]] std::string argument_label(const ArgumentDef& argument);

// "{prog} [OPTIONS] <COMMAND>" before a subcommand was named; after it "{prog} {name} [OPTIONS]" with
// the subcommand's required options and its positional.
[[nodiscard]] std::string usage_line(std::string_view prog, std::optional<std::size_t> subcommand);

[[nodiscard]] std::string program_help(std::string_view prog);
[[nodiscard]] std::string subcommand_help(std::string_view prog, std::size_t subcommand);
[[nodiscard]] std::string version_text();

// The five lines of a usage error: "error: {message}", "", "Usage: {usage line}", "",
// "See --help for the accepted arguments.".
[[nodiscard]] std::string usage_report(std::string_view prog, std::optional<std::size_t> subcommand,
                                       std::string_view message);

}  // namespace cli
