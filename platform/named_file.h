#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/unique_fd.h"

namespace platform {

// Files that a person names on a command line (a password file, a receipts file): whatever can be read
// to its end, so that a secret can come from a pipe and never touch the disk. A regular file, a pipe (a
// process substitution's /dev/fd/N, /dev/stdin), a FIFO or a character device are all read the same way;
// only a folder is refused. Files named by outside input to a long-running program are not read this way
// (a FIFO would hold it): see FileSystem::read_regular_file. Thread-safe.

// An opened named file, and the size it had when it is a regular file (0 for any other kind).
struct NamedFile {
  UniqueFd fd;
  std::size_t size = 0;
};

// Opens `path` for reading, named `what` in the errors. A FIFO without a writer is waited for, as any
// program reading it would. Io "{what} is a folder" for a folder; Io "{what} is over {max_bytes} bytes"
// for a regular file that is longer (found without reading it); Io errors with the system's error number
// when it cannot be opened (missing, no access, a path holding a NUL byte: EINVAL).
[[nodiscard]] core::Result<NamedFile> open_named_file(const std::string& path, std::size_t max_bytes,
                                                      std::string_view what);

// The whole contents of the file at `path` (open_named_file, and its errors), read to its end: Io "{what}
// is over {max_bytes} bytes" once more arrives (at most one byte past the bound is read, so an endless
// device ends at once), an Io error with the system's error number when a read fails. Not for secrets:
// platform::read_secret_file reads the same files into a wiping buffer.
[[nodiscard]] core::Result<std::string> read_named_file(const std::string& path, std::size_t max_bytes,
                                                        std::string_view what);

// The error of a file or stream, named `what`, that holds more than `max_bytes`.
[[nodiscard]] std::unexpected<core::Error> fail_over_bound(std::string_view what, std::size_t max_bytes);

}  // namespace platform
