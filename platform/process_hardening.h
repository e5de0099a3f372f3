#pragma once

namespace platform {

// Turns off core dumps and attaching by other processes of the same user (ptrace, /proc/<pid>/mem), so
// a secret in this process's memory cannot be read out of a crash file or by a debugger that attaches.
// Call it first in main. A step the system refuses is skipped: the program still runs.
void harden_process() noexcept;

// Starts this program again, in this process, with LD_BIND_NOW=1 in its environment, unless the variable
// holds a value already (an empty one does not count: the loader ignores it): every symbol of every
// library, and of those loaded later, is then bound at load. A lazy binding saves the vector registers on
// the stack of the thread that calls, and they may hold the last bytes copied, a password on its way
// through. `argv` is the program's own (argv[0] included, null at the end). Returns when the variable
// already held a value or the program could not be started again; it then runs on as it is. Call it
// first in main, before harden_process (which a new start undoes).
void bind_symbols_now(char** argv) noexcept;

}  // namespace platform
