#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace platform {

// What read_regular_file found.
struct ReadOutcome {
  enum class Status : std::uint8_t { Read, NotRegular, TooLarge };
  Status status = Status::Read;
  std::string contents;  // the whole file when Read; empty otherwise
};

// The whole-file operations that the wallet's own files need. Failures are Io errors carrying the
// operating system's text and error number. Implementations are thread-safe.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The file's whole contents.
  [[nodiscard]] virtual core::Result<std::string> read_file(const std::string& path) = 0;
  // The whole contents of the regular file at `path` when it holds at most `max_bytes`. Status
  // NotRegular for anything else (a folder, a FIFO, a device), found without blocking and without
  // reading from it; TooLarge for a longer file. Io errors when the path cannot be opened or read.
  // This default serves stores whose files are all regular (fakes): it reads the whole file, then
  // measures it. A wrapper around another FileSystem forwards the call instead.
  [[nodiscard]] virtual core::Result<ReadOutcome> read_regular_file(const std::string& path, std::size_t max_bytes) {
    auto contents = read_file(path);
    if (!contents) return std::unexpected(std::move(contents.error()));
    if (contents->size() > max_bytes) return ReadOutcome{ReadOutcome::Status::TooLarge, {}};
    return ReadOutcome{ReadOutcome::Status::Read, std::move(*contents)};
  }
  // As read_regular_file for the file `name` inside `folder`, found without ever leaving the folder: a
  // name or a symbolic link on the way (the last one included) that leads out of it gives an Io error
  // (EXDEV); links that stay inside are followed. The folder itself may be reached through a link.
  // This default serves stores without links (fakes): read_regular_file of folder "/" name.
  [[nodiscard]] virtual core::Result<ReadOutcome> read_regular_file_beneath(const std::string& folder,
                                                                           const std::string& name,
                                                                           std::size_t max_bytes) {
    return read_regular_file(folder + "/" + name, max_bytes);
  }
  // Creates `path` and every missing folder above it; an existing folder is fine.
  [[nodiscard]] virtual core::Result<void> create_directories(const std::string& path) = 0;
  // Writes `data` as a new file at `path`, readable and writable by its owner only, and flushes it to
  // the disk before returning. Whatever file or link was at `path` is removed first, never written
  // through; a folder there makes the write fail.
  [[nodiscard]] virtual core::Result<void> write_file(const std::string& path, std::string_view data) = 0;
  // Renames `from` to `to`, replacing a file at `to` in one step, and flushes the folder of `to` to the
  // disk, so that the rename survives a power cut once it is reported. An Io error after the rename
  // itself (the folder could not be flushed) leaves the new file in place.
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
  // Replaces the whole contents of `path` with `data` so that a process ended at any moment leaves the
  // old contents or the new, never a mix: the text goes to "{path}.tmp" with write_file (whatever was
  // left there is replaced) and is renamed over `path` with rename_file. So `path` becomes a new file,
  // owner-only, flushed with its folder; a link that stood there is replaced, never followed. On a
  // failure the temporary file is removed and the first Io error returned; `path` then still holds its
  // old contents, unless the rename itself was done and only what follows it failed. Built on the two
  // operations, so that every store, fakes included, gets the same steps.
  [[nodiscard]] virtual core::Result<void> replace_file(const std::string& path, std::string_view data) {
    return replace_file_through(path + ".tmp", path, data);
  }
  // As replace_file, with the temporary file at `temporary` (for files whose own format names it).
  [[nodiscard]] core::Result<void> replace_file_through(const std::string& temporary, const std::string& path,
                                                        std::string_view data) {
    auto replaced = write_file(temporary, data);
    if (replaced) replaced = rename_file(temporary, path);
    if (!replaced) (void)remove_file(temporary);  // the error to report is the first one
    return replaced;
  }
};

// The whole contents of the regular file at `path` (read_regular_file), or an Io error that names the file
// as `what` says ("the proof file"): "{what} is not a regular file" for a FIFO, a device, a folder; "{what}
// is over {max_bytes} bytes" for a longer file; else the system's error. For files that outside input
// names to a program that must not wait; files a person names are read by platform::read_named_file.
[[nodiscard]] core::Result<std::string> read_bounded_file(FileSystem& files, const std::string& path,
                                                          std::size_t max_bytes, std::string_view what);

// The operating system's files (POSIX).
class PosixFileSystem final : public FileSystem {
 public:
  [[nodiscard]] core::Result<std::string> read_file(const std::string& path) override;
  [[nodiscard]] core::Result<ReadOutcome> read_regular_file(const std::string& path, std::size_t max_bytes) override;
  [[nodiscard]] core::Result<ReadOutcome> read_regular_file_beneath(const std::string& folder,
                                                                   const std::string& name,
                                                                   std::size_t max_bytes) override;
  [[nodiscard]] core::Result<void> create_directories(const std::string& path) override;
  [[nodiscard]] core::Result<void> write_file(const std::string& path, std::string_view data) override;
  [[nodiscard]] core::Result<void> rename_file(const std::string& from, const std::string& to) override;
  [[nodiscard]] bool exists(const std::string& path) override;
  [[nodiscard]] bool has_entry(const std::string& path) override;
  [[nodiscard]] core::Result<void> create_new(const std::string& path, std::string_view data) override;
  [[nodiscard]] core::Result<void> remove_file(const std::string& path) override;
};

}  // namespace platform
