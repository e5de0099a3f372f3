#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/secure_buffer.h"

namespace platform {

// Reading secrets (a password file, words or a key piped in) straight into wiping buffers: no byte of
// them passes through a buffer that is freed unwiped. Thread-safe.

// The whole contents of the file a person named at `path`, named `what` in the errors: a regular file, a
// pipe, a FIFO (its writer waited for) or a character device, read to its end as platform::read_named_file
// reads it, with the same errors ("{what} is a folder", "{what} is over {max_bytes} bytes", the system's
// error number when it cannot be opened or read). At most one byte past the bound is read.
[[nodiscard]] core::Result<SecureBuffer> read_secret_file(const std::string& path, std::size_t max_bytes,
                                                          std::string_view what);

// Everything readable from `fd` up to its end; the descriptor stays open. Io "{what} is over {max_bytes}
// bytes" once more arrives (nothing more is read), an Io error with the system's error number when a
// read fails; what was read by then is wiped. Blocks until the writer closes or the bound is passed.
[[nodiscard]] core::Result<SecureBuffer> read_secret_stream(int fd, std::size_t max_bytes, std::string_view what);

}  // namespace platform
