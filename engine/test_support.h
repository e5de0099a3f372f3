#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace engine::testing {

// The built programs.
[[nodiscard]] std::string signer_program();
[[nodiscard]] std::string engine_program();

// A fresh folder under the system's temporary folder, removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Writes `text` to `path`, executable when `executable`.
void write_file(const std::string& path, std::string_view text, bool executable = false);
// The file's contents; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::string& path);

// Whether `predicate` became true before `limit` passed, asked every few milliseconds. The limit is a
// bound for a broken case, never the expected wait: keep it wide.
[[nodiscard]] bool eventually(const std::function<bool()>& predicate,
                              std::chrono::milliseconds limit = std::chrono::seconds(60));

// Whether a process with this id exists and has not ended (a zombie counts as ended).
[[nodiscard]] bool process_alive(int pid);

// A stand-in signer program at `path`: records its argument count in `record_dir`/argc, the environment
// the kernel gave it in `record_dir`/environ and its process id in `record_dir`/pid; with `copy_input`
// its input lines go to `record_dir`/input on their way to the real signer, else it becomes the real
// signer (so the recorded id is the signer's). It waits for the file `record_dir`/go first when
// `wait_for_go`.
void write_signer_recorder(const std::string& path, const std::string& record_dir, bool copy_input,
                           bool wait_for_go = false);

}  // namespace engine::testing
