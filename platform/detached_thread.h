#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

// Starts `body` on a new thread that nobody joins. The thread's top catches whatever escapes `body`: the
// stack has unwound by then (poisoning any PoisonableLock the body held), one line
// "{name}: internal error: {what}" is written to standard error, and that thread alone ends.
// An Io error with the system's error number when the thread cannot be started. Thread-safe.
[[nodiscard]] core::Result<void> start_detached(std::string name, std::move_only_function<void()> body);

// The top of such a thread, run on the calling thread: runs `body`, catching and reporting as above.
void run_thread_top(std::string_view name, std::move_only_function<void()>& body) noexcept;

}  // namespace platform
