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
  // Whether anything (a file, a folder, anything whose metadata can be read) is at `path`. A symbolic
  // link is followed: one that points nowhere is not counted.
  [[nodiscard]] virtual bool exists(const std::string& path) = 0;
  // Whether the folder holds an entry at `path` itself, of any kind: a file, a folder, a symbolic link
  // (followed or not, dangling ones included). False when the entry cannot be looked at (no such entry,
  // a folder on the way that may not be searched).
  [[nodiscard]] virtual bool has_entry(const std::string& path) = 0;
  // Makes a new file at `path` holding `data`, only when no entry is there: the file is created with mode
  // 0600 (the process's umask may only narrow it) and written whole. Nothing is replaced: an entry already
  // at `path` (a dangling symbolic link included) is an Io error with EEXIST, and that entry is left as it
  // was. When writing or closing fails, the file this call made is removed again (a failed removal is
  // ignored) and that failure returned. The folder must exist. Not flushed to the disk.
  [[nodiscard]] virtual core::Result<void> create_new(const std::string& path, std::string_view data) = 0;
  // Deletes the file at `path` (not a folder).
  [[nodiscard]] virtual core::Result<void> remove_file(const std::string& path) = 0;
};

// The operating system's files (POSIX).
class PosixFileSystem final : public FileSystem {
 public:
  [[nodiscard]] core::Result<std::string> read_file(const std::string& path) override;
  [[nodiscard]] core::Result<void> create_directories(const std::string& path) override;
  [[nodiscard]] core::Result<void> write_file(const std::string& path, std::string_view data) override;
  [[nodiscard]] core::Result<void> rename_file(const std::string& from, const std::string& to) override;
  [[nodiscard]] bool exists(const std::string& path) override;
  [[nodiscard]] bool has_entry(const std::string& path) override;
  [[nodiscard]] core::Result<void> create_new(const std::string& path, std::string_view data) override;
  [[nodiscard]] core::Result<void> remove_file(const std::string& path) override;
};

}  // namespace platform
