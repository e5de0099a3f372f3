#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

// The whole-file operations that the wallet's own files need. Failures are Io errors carrying the
// operating system's text and error number. Implementations are thread-safe.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The file's whole contents.
  [[nodiscard]] virtual core::Result<std::string> read_file(const std::string& path) = 0;
  // Creates `path` and every missing folder above it; an existing folder is fine.
  [[nodiscard]] virtual core::Result<void> create_directories(const std::string& path) = 0;
  // Creates the file or replaces its contents with `data`, and flushes it to the disk before returning.
  [[nodiscard]] virtual core::Result<void> write_file(const std::string& path, std::string_view data) = 0;
  // Renames `from` to `to`, replacing a file at `to` in one step.
  [[nodiscard]] virtual core::Result<void> rename_file(const std::string& from, const std::string& to) = 0;
  // Whether anything (a file, a folder, anything whose metadata can be read) is at `path`.
  [[nodiscard]] virtual bool exists(const std::string& path) = 0;
  // Deletes the file at `path` (not a folder).
  [[nodiscard]] virtual core::Result<void> remove_file(const std::string& path) = 0;
  // Replaces the whole contents of `path` with `data` so that a process ended at any moment leaves the
  // old contents or the new, never a mix: the text goes to "{path}.tmp" with write_file (whatever was
  // left there is replaced) and is renamed over `path` with rename_file. On a failure the temporary file
  // is removed and the first Io error returned; `path` then still holds its old contents, unless the
  // rename itself was done and only what follows it failed. Built on the two operations, so that every
  // store, fakes included, gets the same steps.
  [[nodiscard]] virtual core::Result<void> replace_file(const std::string& path, std::string_view data) {
    const std::string temporary = path + ".tmp";
    auto replaced = write_file(temporary, data);
    if (replaced) replaced = rename_file(temporary, path);
    if (!replaced) (void)remove_file(temporary);  // the error to report is the first one
    return replaced;
  }
};

// The operating system's files (POSIX).
class PosixFileSystem final : public FileSystem {
 public:
  [[nodiscard]] core::Result<std::string> read_file(const std::string& path) override;
  [[nodiscard]] core::Result<void> create_directories(const std::string& path) override;
  [[nodiscard]] core::Result<void> write_file(const std::string& path, std::string_view data) override;
  [[nodiscard]] core::Result<void> rename_file(const std::string& from, const std::string& to) override;
  [[nodiscard]] bool exists(const std::string& path) override;
  [[nodiscard]] core::Result<void> remove_file(const std::string& path) override;
};

}  // namespace platform
