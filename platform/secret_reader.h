#pragma once

#include <string>

#include "core/error.h"
#include "platform/secure_buffer.h"

namespace platform {

// Reading secrets (a password file, words or a key piped in) straight into wiping buffers: no byte of
// them passes through a buffer that is freed unwiped. Thread-safe.

// The whole contents of the file at `path`. Io errors with the system's error number (missing, no
// access, a folder, a path holding a NUL byte: EINVAL).
[[nodiscard]] core::Result<SecureBuffer> read_secret_file(const std::string& path);

// Everything readable from `fd` up to its end; the descriptor stays open. An Io error with the system's
// error number when a read fails (what was read by then is wiped). Blocks until the writer closes.
[[nodiscard]] core::Result<SecureBuffer> read_secret_stream(int fd);

}  // namespace platform
