#pragma once

#include "core/error.h"

namespace platform {

// Keeps the secrets of this process out of reach of other processes of the same user: no core file is
// written when it crashes (core size limit 0, soft and hard) and no debugger may attach to it or read its
// memory through /proc (not dumpable). Call first thing in main() of a program that holds keys; it
// holds until the process ends (an exec would make it dumpable again). Io errors with the system's text
// when either step fails, in which case the program should not go on.
// Thread-safe, but meant for the start, before other threads exist.
[[nodiscard]] core::Result<void> harden_process();

}  // namespace platform
