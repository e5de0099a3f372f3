#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace engine::testing {

// The built engine started as a child process with exactly `args` (after the program's name) and
// `environment`; its standard input stays open until close_input(), its standard output is read line by
// line, its standard error is captured whole.
class EngineProcess {
 public:
  EngineProcess(std::vector<std::string> args, std::vector<std::string> environment);

  [[nodiscard]] int pid() const { return child_ ? child_->pid() : -1; }
  // The next line of standard output, '\n' included; std::nullopt when it ended.
  [[nodiscard]] std::optional<std::string> read_line();
  void write_input(std::string_view bytes);
  void close_input();
  // Waits for the engine to end.
  [[nodiscard]] platform::ChildExit wait();
  void kill();
  // Everything the engine, and any child that shares its standard error, wrote there. Blocks until all
  // of them have ended.
  [[nodiscard]] std::string error_stream();

 private:
  std::optional<platform::ChildProcess> child_;
};

// What an ENGINE line carries; std::nullopt when the line is not exactly
// ENGINE {"pid":P,"url":"http://127.0.0.1:N/t/T/"} and '\n', with T 32 lower-case hex digits.
struct EngineLine {
  int pid = 0;
  std::uint16_t port = 0;
  std::string token;
};
[[nodiscard]] std::optional<EngineLine> parse_engine_line(const std::string& line);

// Whether a connection to 127.0.0.1:`port` is accepted (and then closed by the other side).
[[nodiscard]] bool accepts_connection(std::uint16_t port);

}  // namespace engine::testing
