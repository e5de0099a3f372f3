/*
 * Runs the wallet program. It first changes the process's signal handling and hardening, then puts
 * the standard descriptors, the POSIX file system and the system clock into one WalletIo. It hands
 * argv to wallet_main with a callback that runs the parsed command. Any exception that escapes
 * becomes an internal-error line on standard error and status 101.
 */
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <span>

#include "cli/run_wallet_command.h"
#include "cli/wallet_main.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/line_stream.h"
#include "platform/process_hardening.h"

int main(int argc, char** argv) {
  try {
    // A reader that goes away must show as a failed write (status 1), never end the program by a signal.
    platform::ignore_broken_pipe();
    platform::harden_process();
    platform::FdLineWriter out(STDOUT_FILENO);
    platform::FdLineWriter err(STDERR_FILENO);
    platform::PosixFileSystem files;
    const platform::SystemClock clock;
    cli::WalletIo io{files, clock, STDIN_FILENO, out, err};
    // The lambda holds io by reference, and io lives until main returns, after wallet_main has
    // finished.
    return cli::wallet_main(std::span<char*>(argv, static_cast<std::size_t>(argc)), out, err,
                            [&io](cli::Cli cli) { return cli::run_wallet_command(std::move(cli), io); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvan-wallet: internal error: %s\n", e.what());
    return 101;
  } catch (...) {
    std::fprintf(stderr, "corvan-wallet: internal error\n");
    return 101;
  }
}
