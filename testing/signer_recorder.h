#pragma once

// A stand-in for the signer program that shows exactly what the engine passes it.

#include <string>

#include "core/error.h"

namespace corvan_testing {

// What the recorder does besides recording.
struct RecorderOptions {
  // Copy its input lines to `record_dir`/input on their way to the real signer; else it becomes the real
  // signer (exec), so the recorded process id is the signer's.
  bool copy_input = false;
  // Wait until the file `record_dir`/go exists before anything reaches the real signer, holding the
  // engine's start-up at the vault's opening.
  bool wait_for_go = false;
};

// Writes a shell script to `path` that records, in `record_dir`: its argument count in "argc", its
// environment as the kernel gave it (before a shell adds PWD, SHLVL and the like) in "environ", and its
// process id in "pid" (made whole at once, so a reader never sees half of it); then it runs the built
// corvan-signer with its input. It uses absolute paths only: the engine may give it no PATH at all.
[[nodiscard]] core::Result<void> write_signer_recorder(const std::string& path, const std::string& record_dir,
                                                       RecorderOptions options = {});

}  // namespace corvan_testing
