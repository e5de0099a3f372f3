#pragma once

// The built engine run as the host that shows the wallet window runs it: started with its standard input
// held open, its one ENGINE line read from standard output, and stopped by closing that input. For every
// test that needs the real engine process, and for the engine-host program behind `tools/dev main`.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "platform/launcher.h"
#include "platform/unique_fd.h"

namespace corvan_testing {

// The built `engine` program.
[[nodiscard]] std::string engine_program();

// What an ENGINE line carries.
struct EngineLine {
  int pid = 0;
  std::uint16_t port = 0;
  std::string token;  // 32 lower-case hex digits
  std::string text;   // the line as read, '\n' included

  // "http://127.0.0.1:{port}/t/{token}/".
  [[nodiscard]] std::string url() const;
};

// The line's parts when it is exactly ENGINE {"pid":P,"url":"http://127.0.0.1:N/t/T/"} and '\n': P and N
// decimal without leading zeros, P positive, N from 1 to 65535, T 32 lower-case hex digits. Else nullopt.
[[nodiscard]] std::optional<EngineLine> parse_engine_line(std::string_view line);

// Whether `url` is an http:// or https:// URL whose host is 127.0.0.1, localhost or [::1].
[[nodiscard]] bool is_loopback_url(std::string_view url);

// How to start the engine. The host passes, in this order: --exit-with-parent (unless turned off),
// --port, --data-dir, --rpc, --signer, --bridge-port, then `more_args`. An option given twice keeps its
// first value, so `more_args` cannot override the host's own.
struct EngineHostOptions {
  std::string rpc;       // the node; refused unless is_loopback_url, so no test can reach a real node
  std::string data_dir;  // required
  std::string program = engine_program();  // a stand-in only in the host's own tests
  std::string signer;                      // empty: the built corvan-signer
  std::uint16_t port = 0;                  // the window's port; 0 lets the system choose
  bool bridge = false;  // false: --bridge-port 0 (no bridge); true: a port that was free just before
  std::uint16_t fixed_bridge_port = 0;  // with `bridge`: this port instead, even when it is taken
  bool exit_with_parent = true;
  std::vector<std::string> more_args;
  // The engine's environment ("NAME=value" entries) before the light variable below is applied; absent:
  // this process's environment.
  std::optional<std::vector<std::string>> environment;
  // The engine's CORVAN_SIGNER_LIGHT_KDF (whatever the environment above holds for it is dropped):
  // "1" by default, so vaults made in tests use the fast key derivation; absent: not set.
  std::optional<std::string> light_kdf = "1";
  // Kept for the test (error_stream()); false: the engine's standard error is this process's.
  bool capture_error_stream = true;
  std::chrono::milliseconds line_limit{std::chrono::minutes(2)};  // to wait for the ENGINE line
  std::chrono::milliseconds stop_grace{std::chrono::seconds(30)};  // from closing the input to SIGKILL
};

// Why the engine could not be started or gave no ENGINE line.
struct HostFailure {
  std::string why;
  std::optional<platform::ChildExit> exit;  // how the engine ended, when it ended before its line
  std::string error_stream;                 // its standard error until then, when captured
  // All of the above, for a test's failure message.
  [[nodiscard]] std::string text() const;
};

// A started engine. Its standard output is read on a thread of the host's own from the start: the ENGINE
// line is taken from it, and anything after that line makes stop() and kill() fail. Its standard error,
// when captured, is read on another thread, so the engine never blocks on a full pipe. A third thread
// waits for the engine's end. Dropping the host kills the engine (SIGKILL) if it still runs and reaps it.
//
// A host dropped without stop() or kill() still says on standard error when more reached standard output.
//
// Thread-safe: one thread controls the engine (launch, read_engine_line, write_input, close_input,
// stop, kill); any thread may wait for its end or read its error stream meanwhile.
class EngineHost {
 public:
  // Launches the engine and reads its ENGINE line (read_engine_line()).
  [[nodiscard]] static std::expected<std::unique_ptr<EngineHost>, HostFailure> start(EngineHostOptions options);
  // Launches the engine without waiting for its line. Fails when an option is refused (a node that is
  // not on this machine, no data directory) or the engine cannot be started.
  [[nodiscard]] static std::expected<std::unique_ptr<EngineHost>, HostFailure> launch(EngineHostOptions options);

  ~EngineHost();
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  // Waits up to the options' line_limit for the first line of standard output and checks its form and
  // its pid. Fails when the line is malformed or names another process (the engine is killed then),
  // when no line came in time (killed too), or when the engine ended first (with its exit and standard
  // error). REQUIRES: called once.
  [[nodiscard]] std::expected<EngineLine, HostFailure> read_engine_line();

  [[nodiscard]] int pid() const { return pid_; }
  // REQUIRES: read_engine_line() succeeded.
  [[nodiscard]] const EngineLine& line() const { return *line_; }
  // The bridge port passed to the engine; 0 when it runs without a bridge.
  [[nodiscard]] std::uint16_t bridge_port() const { return bridge_port_; }

  // Writes bytes to the engine's standard input. An Io error when it has ended (SIGPIPE is ignored in
  // this process) or the input was closed.
  [[nodiscard]] core::Result<void> write_input(std::string_view bytes);
  // Closes the engine's standard input: the host has gone.
  void close_input();

  // What reached the engine's standard error so far (empty when not captured): the engine's, its
  // signer's and its browser opener's lines.
  [[nodiscard]] std::string error_stream() const;
  // Whether `text` appeared on standard error within `limit`.
  [[nodiscard]] bool wait_for_error_text(std::string_view text, std::chrono::milliseconds limit) const;
  // Whether standard error ended (every process that shared it closed it) within `limit`.
  [[nodiscard]] bool wait_for_error_end(std::chrono::milliseconds limit) const;
  // Whether the engine ended within `limit`; its exit then.
  [[nodiscard]] std::optional<platform::ChildExit> wait_for_end(std::chrono::milliseconds limit) const;

  // Closes the engine's standard input and waits for its end, up to the stop grace; then kills it
  // (SIGKILL). The engine's exit; fails when anything beyond the ENGINE line reached its standard
  // output, or waiting for it failed.
  [[nodiscard]] std::expected<platform::ChildExit, std::string> stop();
  // Ends the engine with SIGKILL now; otherwise as stop().
  [[nodiscard]] std::expected<platform::ChildExit, std::string> kill();

 private:
  struct Stream {
    std::string text;    // everything read so far
    bool ended = false;  // the end of the stream (or a failed read) was seen
  };

  EngineHost(platform::LaunchedChild child, std::uint16_t bridge_port, EngineHostOptions options);
  void shut_down() noexcept;
  void read_stream(int fd, Stream& stream);
  void wait_for_exit();
  // Sends SIGKILL unless the engine was already reaped.
  void kill_unless_reaped();
  // The engine's exit after it ended, and what more it wrote to standard output.
  [[nodiscard]] std::expected<platform::ChildExit, std::string> finish(std::chrono::milliseconds limit);
  [[nodiscard]] HostFailure failure(std::string why);

  const EngineHostOptions options_;
  const int pid_;
  const std::uint16_t bridge_port_;
  platform::UniqueFd input_;
  const platform::UniqueFd output_;
  const platform::UniqueFd error_;
  std::optional<EngineLine> line_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Stream out_;                                  // guarded by mutex_
  Stream err_;                                  // guarded by mutex_
  std::optional<core::Result<platform::ChildExit>> exit_;  // guarded by mutex_; set once reaped
  bool abandon_ = false;                        // guarded by mutex_: the readers stop at once
  bool stray_reported_ = false;                 // guarded by mutex_: finish() looked at standard output

  std::thread out_reader_;
  std::thread err_reader_;
  std::thread reaper_;
};

}  // namespace corvan_testing
