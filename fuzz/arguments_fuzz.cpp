// corvan-wallet's command line: any argument vector is read without a crash or an exception; the parser
// only ever zeroes bytes of the vector, and a key given as text is gone from it once read; usage errors
// keep their five-line shape in valid UTF-8; and reading the same vector twice gives the same outcome.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "cli/argument_parser.h"
#include "core/unicode.h"
#include "fuzz/fuzz_check.h"

namespace {

// The input's bytes split at each NUL into the arguments after the program's name, as the kernel lays
// out a process's argument list.
std::vector<std::string> arguments_of(std::string_view text) {
  std::vector<std::string> args{"corvan-wallet"};
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\0', start);
    args.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return args;
}

// The outcome as text, for comparing two reads.
std::string describe(const cli::ParseOutcome& outcome) {
  if (const auto* cli = std::get_if<cli::Cli>(&outcome)) {
    std::string text = "cli " + cli->rpc + "|" + cli->vault.value_or("<none>") + "|" +
                       std::to_string(cli->command.index());
    if (cli->key_hex) text += "|key " + std::string(cli->key_hex->view());
    return text;
  }
  if (const auto* help = std::get_if<cli::ShowHelp>(&outcome)) return "help " + help->text;
  if (const auto* version = std::get_if<cli::ShowVersion>(&outcome)) return "version " + version->text;
  return "usage " + std::get<cli::UsageError>(outcome).report;
}

cli::ParseOutcome parse(std::vector<std::string>& args) {
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  return cli::parse_command_line(pointers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> original = arguments_of(fuzz::as_text(data, size));
  std::vector<std::string> args = original;
  const cli::ParseOutcome outcome = parse(args);

  for (std::size_t i = 0; i < args.size(); ++i) {
    fuzz::check(args[i].size() == original[i].size(), "an argument changed its length");
    for (std::size_t j = 0; j < args[i].size(); ++j) {
      fuzz::check(args[i][j] == original[i][j] || args[i][j] == '\0', "the parser wrote a byte other than zero",
                  original[i]);
    }
  }

  if (const auto* cli = std::get_if<cli::Cli>(&outcome); cli != nullptr && cli->key_hex) {
    // The argument that carried the key now carries zeros in its place.
    const std::string key(cli->key_hex->view());
    const std::string zeros(key.size(), '\0');
    bool wiped = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      wiped = wiped || (original[i] == key && args[i] == zeros) ||
              (original[i] == "--key-hex=" + key && args[i] == "--key-hex=" + zeros);
    }
    fuzz::check(wiped, "the key given as text is still in the argument list");
  }

  if (const auto* usage = std::get_if<cli::UsageError>(&outcome); usage != nullptr && original.size() > 1) {
    const std::string& report = usage->report;
    fuzz::check(report.starts_with("error: ") && report.ends_with("\n\nSee --help for the accepted arguments.\n"),
                "a usage error without its shape", report);
    fuzz::check(report.find("\n\nUsage: ") != std::string::npos, "a usage error without its usage line", report);
    fuzz::check(core::is_valid_utf8(report), "a usage error that is not UTF-8", report);
  }

  std::vector<std::string> again = original;
  fuzz::check(describe(parse(again)) == describe(outcome), "the same arguments read otherwise");
  return 0;
}
