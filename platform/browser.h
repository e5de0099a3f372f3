#pragma once

#include <functional>
#include <string>

#include "core/error.h"
#include "platform/launcher.h"

namespace platform {

// Opens `url` in the user's default browser through `xdg-open`, searched in this process's PATH, with
// `url` as its only argument and no shell. It inherits this process's environment; its standard input is
// /dev/null and both its standard output and its standard error go to this process's standard error, so
// nothing it prints reaches our standard output. Returns once it has started, without waiting for it; a
// thread of its own waits for that one child alone and reaps it (no other child is ever reaped there).
// An Io error with the system's error number when it cannot be started (for example, xdg-open is not
// installed); the caller reports it. Thread-safe.
[[nodiscard]] core::Result<void> open_browser(const std::string& url);

// The same, then calls `on_reaped` on the waiting thread with the child's process id and how it ended,
// after the child has been reaped; for tests that must know when that has happened.
[[nodiscard]] core::Result<void> open_browser(const std::string& url,
                                              std::function<void(int pid, const ChildExit& exit)> on_reaped);

}  // namespace platform
