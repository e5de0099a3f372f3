#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/error.h"

namespace platform {

// What a finished program left behind.
struct ProgramResult {
  // The status the program exited with; absent when a signal ended it.
  std::optional<int> exit_code;
  // The signal that ended the program; 0 when it exited.
  int signal = 0;
  std::string out;  // its whole standard output, bytes as written
  std::string err;  // its whole standard error, bytes as written

  // True only for a program that exited with status 0; a program ended by a signal did not succeed.
  [[nodiscard]] bool succeeded() const { return exit_code == 0; }
};

// Runs `program` with the arguments `args` (argv[1] onwards; argv[0] is `program`) and waits for it to
// end, however long that takes. No shell is involved: every argument reaches the program as given. The
// environment is inherited, and a `program` without '/' is looked up in this process's PATH (as launch()
// searches). The program starts with a fresh signal state and only its standard descriptors (launch()).
// Standard input is /dev/null; standard output and standard error are captured whole, both drained while
// the program runs, so a program that writes much to both never blocks on a full pipe.
// An Io error with the system's error number when the program cannot be started (missing, not
// executable) or a pipe fails; a program that runs and fails is a ProgramResult, not an error.
// Thread-safe: the pipes are close-on-exec, so a program started at the same time by another thread
// never inherits them.
[[nodiscard]] core::Result<ProgramResult> run_program(const std::string& program,
                                                      std::span<const std::string> args);

}  // namespace platform
