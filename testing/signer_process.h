#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/child_process.h"

namespace corvan_testing {

// The built corvan-signer program.
[[nodiscard]] std::string signer_program();

// The signer running as a child process, spoken to over its pipes as the engine does: one request line
// written, one reply line read. Its standard error is captured, so a test can show it stays silent.
//
// Texts read from the signer carry a failure of the pipe in place of what was read: a text in angle
// brackets ("<no reply: ...>"), which the signer never writes (its replies are JSON objects), so a test
// comparing what came back fails and shows why. One thread only.
class SignerProcess {
 public:
  // Starts the program with `environment` as its whole environment ("NAME=value"); on failure, why not.
  // Ignores SIGPIPE in this process, so a signer that has ended makes writes fail instead of ending it.
  [[nodiscard]] static std::expected<SignerProcess, std::string> start(
      std::vector<std::string> environment = {"CORVAN_SIGNER_LIGHT_KDF=1"});

  // Writes `request` and a "\n", and returns the reply line without its "\n".
  // "<no reply: ...>" when writing or reading fails or the output ends first, "<unfinished reply: ...>"
  // when the output ends inside the line.
  [[nodiscard]] std::string ask(std::string_view request);
  // Writes bytes as they are.
  [[nodiscard]] core::Result<void> write(std::string_view bytes);
  // The next line the signer writes, "\n" included; nullopt at the end of its output;
  // "<cannot read the output: ...>" when the read fails.
  [[nodiscard]] std::optional<std::string> read_line();
  // Closes the signer's input and waits for it to end. An Input error when it wrote anything after its
  // input was closed, the Io errors of reading and waiting.
  [[nodiscard]] core::Result<platform::ChildExit> finish();
  // What the signer wrote to its standard error; "<cannot read the error stream: ...>" when the read
  // fails. REQUIRES: finish() or child().wait() called.
  [[nodiscard]] std::string error_stream();
  [[nodiscard]] platform::ChildProcess& child() { return child_; }

 private:
  explicit SignerProcess(platform::ChildProcess child) : child_(std::move(child)) {}

  platform::ChildProcess child_;
};

}  // namespace corvan_testing
