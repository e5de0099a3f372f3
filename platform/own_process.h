#pragma once

#include <string>

#include "core/error.h"

namespace platform {

// The path of this process's own program file, as the kernel reports it (/proc/self/exe): absolute, its
// bytes as they are (not checked to be UTF-8). An Io error with the system's error number when it cannot
// be read. Thread-safe.
[[nodiscard]] core::Result<std::string> own_executable_path();

// This process's id. Thread-safe.
[[nodiscard]] int own_process_id();

}  // namespace platform
