#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

// What the tests of child processes share: a scratch folder for stand-in programs, and this process's
// standard streams swapped for pipes while a child is started.
namespace platform::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Writes `text` to the file `name` in the folder (folders on the way made) with `mode`; its path.
  std::string write_file(std::string_view name, std::string_view text, mode_t mode);

 private:
  std::filesystem::path path_;
};

struct TestPipe {
  UniqueFd read;
  UniqueFd write;
};
// A pipe whose ends close on exec. Fails the test when it cannot be made.
TestPipe make_test_pipe();

// Everything left in `fd` until every writer has closed it.
std::string read_to_end(int fd);

// What descriptor `fd` of this process refers to, as /proc shows it ("pipe:[1234]", "/dev/null").
std::string descriptor_target(int fd);

// Puts a copy of `replacement` in place of this process's descriptor `target` (0, 1 or 2) until dropped,
// then restores the original. C stdio is flushed on both changes.
class SwappedStream {
 public:
  SwappedStream(int target, int replacement);
  ~SwappedStream();
  SwappedStream(const SwappedStream&) = delete;
  SwappedStream& operator=(const SwappedStream&) = delete;

 private:
  int target_;
  UniqueFd saved_;
};

// Sets this process's PATH to `value` (unsets it for std::nullopt) until dropped.
class ScopedPath {
 public:
  explicit ScopedPath(const std::optional<std::string>& value);
  ~ScopedPath();
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace platform::testing
