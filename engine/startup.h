#pragma once

// The life of the engine process's main thread: the command line and the environment read, the data
// directory settled, the data files loaded, the signer started and the vault opened through it, one look
// at the chain, the state built and shared, the worker threads started, the window listener bound on
// 127.0.0.1, the ENGINE line told to the host on standard output, optionally the browser opened, then
// window connections accepted for ever.
//
// Start-up is split in three so tests can drive its parts in process; engine_main runs them in order and
// ends the process with status 101 on a fatal stop.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/chain/tick.h"
#include "engine/engine_state.h"
#include "engine/options.h"
#include "engine/window/window_handler.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/line_stream.h"
#include "platform/tcp.h"

namespace engine {

// The running engine's waits, as parameters so that tests can shorten them.
struct Timings {
  TickTimings tick;                               // the tick's waits and the node client's time-outs
  std::chrono::milliseconds quit_delay{200};      // from api/quit to the end of the process
};

// What the process gives start-up: main() passes the real ones, tests choose them. The references must
// outlive start-up and, once the engine serves, the process.
struct Surroundings {
  std::vector<std::string> args;  // the command line, argument 0 included
  const platform::Environment& environment;
  platform::FileSystem& files;
  const platform::Clock& clock;
  std::optional<std::string> own_executable;  // the engine's program file, when known
  int host_input = 0;                         // the descriptor watched with --exit-with-parent
  platform::LineWriter& output;               // standard output: the ENGINE line and nothing else
  Timings timings;
};

// Why the engine cannot go on: the line for standard error, "{step's text}: {error_text}", without its
// '\n'. The process then ends with fatal_status.
struct FatalStop {
  std::string line;
  friend bool operator==(const FatalStop&, const FatalStop&) = default;
};

inline constexpr int fatal_status = 101;

// The state before it is shared, and the options it was built from.
struct Prepared {
  EngineState state;
  Options options;
};

// Start-up up to the state's sharing, in order: the data directory and its missing parents created
// (fatal "data dir"); the options read; with --exit-with-parent the host watch started on `host_input`
// (fatal "host watch thread"); the data files read (defaults on any failure; one that is there
// but unreadable moved aside, with a line on standard error) and --rpc applied; the signer started (fatal "the signer process"); the state built; "open" with the vault path (fatal "open
// the vault path"); "status" stored as the signer status (fatal "signer status"); one watch step;
// settings.json written (a failure ignored). On a fatal stop the signer, when started, has been stopped.
[[nodiscard]] std::expected<Prepared, FatalStop> prepare_engine(const Surroundings& surroundings);

// The engine serving its window.
struct Serving {
  platform::TcpListener listener;
  std::shared_ptr<const WindowHandler> window;  // the main thread's only way to the state
  std::string engine_line;                      // as written, '\n' included
};

// The rest of start-up, in order: the window token made; the state shared; the tick thread started
// (fatal "tick thread"), then, when the bridge port is not 0, the bridge's listener bound (one that
// cannot be is told on standard error, and the engine goes on without a bridge) and its thread started
// (fatal "bridge thread"), so the bridge listens before the ENGINE line; the window handler made; the
// listener bound on 127.0.0.1 at --port (fatal "serve"); the ENGINE line written to `output` in one write
// (fatal "the ENGINE line" when it cannot be); with --open the browser started, a failure reported on
// standard error only.
[[nodiscard]] std::expected<Serving, FatalStop> open_window(Prepared prepared, const Surroundings& surroundings);

// Accepts window connections for ever, each served on a thread of its own, at most
// window_connection_limit at once; a failed accept is dropped. Returns only when a thread cannot be
// started.
[[nodiscard]] FatalStop accept_loop(Serving& serving);

// The whole life of the main thread. Never returns: a fatal stop ends the process with fatal_status.
[[noreturn]] void engine_main(const Surroundings& surroundings);

// "http://127.0.0.1:{port}/t/{token}/".
[[nodiscard]] std::string window_url(std::uint16_t port, std::string_view token);

// "ENGINE " and the compact object {"pid":P,"url":window_url}, then '\n'.
[[nodiscard]] std::string engine_line(int pid, std::uint16_t port, std::string_view token);

// A new window token: 16 bytes of the system's random source as 32 lower-case hex digits. Never written
// to a file. A failing random source ends the process (status 101).
[[nodiscard]] std::string new_window_token();

// The host watch: reads `input` line by line, discarding every line, until it ends, cannot be read or
// gives a line that is not UTF-8; then writes "engine: the host is gone; exiting" and ends the process
// with status 0, whatever the other threads are doing.
[[noreturn]] void watch_parent(int input);

}  // namespace engine
