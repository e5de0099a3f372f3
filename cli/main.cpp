#include <cstdio>
#include <exception>
#include <span>

#include "cli/wallet_main.h"
#include "platform/line_stream.h"
#include "platform/process_hardening.h"

namespace {

// The dispatcher of the subcommands' bodies is not in this build yet.
core::Result<void> run_not_built(cli::Cli /*cli*/) {
  return core::fail(core::ErrorKind::Input, "this command is not built yet");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // A reader that goes away must show as a failed write (status 1), never end the program by a signal.
    platform::ignore_broken_pipe();
    platform::harden_process();
    platform::FdLineWriter out(1);
    platform::FdLineWriter err(2);
    return cli::wallet_main(std::span<char*>(argv, static_cast<std::size_t>(argc)), out, err, run_not_built);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvan-wallet: internal error: %s\n", e.what());
    return 101;
  } catch (...) {
    std::fprintf(stderr, "corvan-wallet: internal error\n");
    return 101;
  }
}
