#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/secure_buffer.h"

namespace platform {

// Reading secrets (a password file, words or a key piped in) straight into wiping buffers: no byte of
// them passes through a buffer that is freed unwiped. Thread-safe.

// The whole contents of the regular file at `path`, named `what` in the errors: Io "{what} is not a
// regular file" for a FIFO, a device, a folder (found without blocking and without reading from it); Io
// "{what} is over {max_bytes} bytes" for a longer file; Io errors with the system's error number when it
// cannot be opened or read (missing, no access, a path holding a NUL byte: EINVAL).
[[nodiscard]] core::Result<SecureBuffer> read_secret_file(const std::string& path, std::size_t max_bytes,
                                                          std::string_view what);

// Everything readable from `fd` up to its end; the descriptor stays open. Io "{what} is over {max_bytes}
// bytes" once more arrives (nothing more is read), an Io error with the system's error number when a
// read fails; what was read by then is wiped. Blocks until the writer closes or the bound is passed.
[[nodiscard]] core::Result<SecureBuffer> read_secret_stream(int fd, std::size_t max_bytes, std::string_view what);

}  // namespace platform
