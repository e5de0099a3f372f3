#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"

namespace signer::testing {

// The built corvan-signer program.
std::string signer_program();

// A fresh directory under the system's temporary folder, removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The signer running as a child process, spoken to over its pipes as the engine does: one request line
// written, one reply line read. Its standard error is captured, so a test can show it stays silent.
class SignerProcess {
 public:
  // `environment`: the child's whole environment ("NAME=value").
  explicit SignerProcess(std::vector<std::string> environment = {"CORVAN_SIGNER_LIGHT_KDF=1"});

  // Writes `request` and a "\n", and returns the reply line without its "\n" (empty when none came).
  std::string ask(std::string_view request);
  // Writes bytes as they are.
  void write(std::string_view bytes);
  // The next line the signer writes, "\n" included; nullopt at the end of its output.
  std::optional<std::string> read_line();
  // Closes the signer's input, checks that it writes nothing more, and waits for it to end.
  platform::ChildExit finish();
  // What the signer wrote to its standard error. REQUIRES: finish() called.
  std::string error_stream();
  platform::ChildProcess& child() { return *child_; }

 private:
  std::optional<platform::ChildProcess> child_;
};

}  // namespace signer::testing
