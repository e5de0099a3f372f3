#include "cli/wallet_main.h"

#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "cli/argument_parser.h"
#include "core/shown_text.h"

namespace cli {
namespace {

void write_error(platform::LineWriter& err, std::string_view text) {
  // Error texts carry what nodes, files and the prover said: escaped, none of it can drive the terminal.
  // Nothing is left to tell the person when standard error itself fails.
  (void)err.write_line("corvan-wallet: " + core::escape_shown(text) + "\n");
}

int print(platform::LineWriter& out, platform::LineWriter& err, const std::string& text) {
  if (auto written = out.write_line(text); !written) {
    write_error(err, core::error_text(written.error()));
    return 1;
  }
  return 0;
}

int dispatch(ParseOutcome outcome, platform::LineWriter& out, platform::LineWriter& err, const CommandRunner& run) {
  if (auto* cli = std::get_if<Cli>(&outcome)) {
    const auto result = run(std::move(*cli));
    if (!result) {
      write_error(err, core::error_text(result.error()));
      return 1;
    }
    return *result == CommandOutcome::Findings ? 2 : 0;
  }
  if (const auto* help = std::get_if<ShowHelp>(&outcome)) return print(out, err, help->text);
  if (const auto* version = std::get_if<ShowVersion>(&outcome)) return print(out, err, version->text);
  (void)err.write_line(std::get<UsageError>(outcome).report);
  return 2;
}

}  // namespace

int wallet_main(std::span<char*> args, platform::LineWriter& out, platform::LineWriter& err,
                const CommandRunner& run) {
  try {
    return dispatch(parse_command_line(args), out, err, run);
  } catch (const std::exception& e) {
    write_error(err, std::string("internal error: ") + e.what());
  } catch (...) {
    write_error(err, "internal error");
  }
  return 101;
}

}  // namespace cli
