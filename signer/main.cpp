#include <cstdio>
#include <exception>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/line_stream.h"
#include "platform/process_hardening.h"
#include "signer/signer_loop.h"

int main() {
  try {
    // The key is held in memory while unlocked: no core file may take it along, no debugger read it.
    platform::harden_process();
    // A peer that goes away must end the signer through its failed write, never by a signal.
    platform::ignore_broken_pipe();
    platform::FdLineReader input(0);
    platform::FdLineWriter output(1);
    platform::PosixFileSystem files;
    const platform::SystemEnvironment environment;
    return signer::signer_main(input, output, files, environment);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvan-signer: internal error: %s\n", e.what());
    return 101;
  } catch (...) {
    std::fprintf(stderr, "corvan-signer: internal error\n");
    return 101;
  }
}
