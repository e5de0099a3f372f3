#pragma once

#include <span>
#include <string>
#include <variant>

#include "cli/wallet_command.h"

namespace cli {

// What a command line asks for. The parser never prints and never ends the process: it hands one of
// these to the entry, which writes it and returns the status.
struct ShowHelp {
  std::string text;  // for standard output, status 0
};
struct ShowVersion {
  std::string text;  // for standard output, status 0
};
struct UsageError {
  std::string report;  // for standard error, status 2 (the program's help when there were no arguments)
};
using ParseOutcome = std::variant<Cli, ShowHelp, ShowVersion, UsageError>;

// Reads the command line `args` (args[0] is the program's path, the rest its arguments) left to right
// against cli_command(). Long options only ("--name value" or "--name=value"), matched exactly, besides
// -h and -V; an argument that begins with '-' (a lone "-" aside) is never the value of the option before
// it; a lone "--" ends the options. A help or version request and the first usage error stop the reading;
// required arguments are checked after the whole line, in table order.
//
// Every --key-hex value read is copied into a SecureBuffer and its bytes in `args` are overwritten with
// zeros (for "--key-hex=K" the bytes after '='), so the key does not stay in the process's argument list.
// REQUIRES: every element of `args` points to a zero-terminated, writable string.
[[nodiscard]] ParseOutcome parse_command_line(std::span<char*> args);

}  // namespace cli
