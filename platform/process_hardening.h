#pragma once

namespace platform {

// Turns off core dumps and attaching by other processes of the same user (ptrace, /proc/<pid>/mem), so
// a secret in this process's memory cannot be read out of a crash file or by a debugger that attaches.
// Call it first in main. A step the system refuses is skipped: the program still runs.
void harden_process() noexcept;

}  // namespace platform
