/*
 * Runs the engine process's start-up and then its accept loop as three steps, each handing its
 * result to the next. prepare_engine builds an EngineState from the options, the data files, the
 * signer and a first watch step. open_window moves that state into one SharedState, which the tick
 * thread, the optional bridge thread and the window handler all share, then binds the window
 * listener and writes the ENGINE line. accept_loop serves connections until a thread cannot be
 * started. Each step reports a failure as a FatalStop, and only engine_main turns a stop into the
 * end of the process. The token made in open_window ties together the handler's path prefix, the
 * URL in the ENGINE line and the browser URL.
 */
#include "engine/startup.h"

#include <array>
#include <cstdint>
#include <utility>

#include "core/hex.h"
#include "core/unicode.h"
#include "engine/bridge/bridge_handler.h"
#include "engine/chain/chain_watch.h"
#include "engine/chain/tick.h"
#include "engine/data_files.h"
#include "engine/http/connection_threads.h"
#include "engine/signer_client.h"
#include "platform/browser.h"
#include "platform/detached_thread.h"
#include "platform/own_process.h"
#include "platform/process_end.h"
#include "platform/random.h"

namespace engine {

namespace {

// Builds the stop's line as "{what}: {error text}", so every fatal message starts with the name of
// the step that failed, e.g. "data dir: Not a directory (os error 20)".
std::unexpected<FatalStop> fatal(std::string_view what, const core::Error& error) {
  return std::unexpected(FatalStop{std::string(what) + ": " + core::error_text(error)});
}

// A data file's record; the line saying that it was moved aside, when it was, goes to standard error.
template <typename T>
T told(Loaded<T> loaded) {
  // The value is returned whether or not a notice came with it, so a damaged data file never stops
  // start-up.
  if (loaded.notice) platform::write_error_text(*loaded.notice + "\n");
  return std::move(loaded.value);
}

// Writes the stop's line with its '\n' and ends the process with fatal_status, 101.
[[noreturn]] void end_fatally(const FatalStop& stop) { platform::end_process(fatal_status, stop.line + "\n"); }

}  // namespace

std::expected<Prepared, FatalStop> prepare_engine(const Surroundings& surroundings) {
  const Options options = read_options(surroundings.args);
  const std::string data_dir = data_directory(options, surroundings.environment);
  // Made before any file is read, since the loaders, the vault path and settings.json below all
  // sit in this directory.
  if (auto made = surroundings.files.create_directories(data_dir); !made) return fatal("data dir", made.error());
  const std::string program = signer_program(options, surroundings.own_executable);
  const bool light_kdf = light_kdf_requested(surroundings.environment);

  // Started before anything slow, so a host that goes away during start-up ends the engine.
  if (options.exit_with_parent) {
    const int input = surroundings.host_input;
    auto started = platform::start_detached("engine: host watch", [input] { watch_parent(input); });
    if (!started) return fatal("host watch thread", started.error());
  }

  platform::FileSystem& files = surroundings.files;
  const platform::Clock& clock = surroundings.clock;
  Settings settings = told(load_settings(files, clock, data_dir));
  // A --rpc option wins over the rpc read from settings.json, and write_settings at the end saves
  // the result.
  if (options.rpc) settings.rpc = *options.rpc;
  std::optional<WatchFile> watch = told(load_watch_file(files, clock, data_dir));
  std::vector<Sent> history = told(load_history(files, clock, data_dir));
  std::vector<Site> sites = told(load_sites(files, clock, data_dir));

  // The signer's environment is built only from the engine's environment and the light-KDF choice;
  // the tests expect only PATH and the light flag to reach it.
  auto client = SignerClient::start(program, signer_environment(surroundings.environment, light_kdf));
  if (!client) return fatal("the signer process", client.error());

  // From here a fatal return drops the state, whose signer client ends the child and waits for it.
  Prepared prepared{
      EngineState{
          .data_dir = data_dir,
          .files = files,
          .settings = std::move(settings),
          .network = core::devnet_network(),
          .history = std::move(history),
          .watch_view = WatchView{},
          .policy = core::default_policy(),
          .sites = std::move(sites),
          .ui_dir = options.ui_dir,
          .last_activity = surroundings.clock.monotonic_ms(),
          .watch = std::move(watch),
          .signer_status = core::JsonValue::object(),
          .quotes = {},
          .pending = std::make_shared<PendingQueue>(),
          .signer_client = std::move(*client),
          .bridge_port = options.bridge_port,
      },
      options,
  };
  // A reference into prepared, so the steps below change the state that is returned.
  EngineState& state = prepared.state;

  core::JsonValue open = core::JsonValue::object();
  open.set("path", core::JsonValue::string(vault_path(data_dir)));
  // The first request to the signer names the vault file inside the data directory; a refusal, or
  // a signer that has already gone, is fatal.
  if (auto opened = open_vault(state.signer_client, std::move(open)); !opened) {
    return fatal("open the vault path", opened.error());
  }
  auto status = signer_call(state.signer_client, "status", core::JsonValue::object());
  if (!status) return fatal("signer status", status.error());
  // The status answer replaces the empty object set when the state was built.
  state.signer_status = std::move(*status);

  // The ENGINE line waits for this first look at the node, however slow the node is to answer.
  watch_step(state, WatchContext{clock, surroundings.timings.tick.node_limits});
  // Saves a --rpc value and any defaults; a settings file that cannot be written does not stop the engine.
  (void)write_settings(state);
  return prepared;
}

std::expected<Serving, FatalStop> open_window(Prepared prepared, const Surroundings& surroundings) {
  const Options& options = prepared.options;
  const std::string token = new_window_token();

  // The state moves into one SharedState. From here the tick thread, the bridge thread and the
  // window handler each hold a shared_ptr to it, and the main thread reaches it only through the
  // handler.
  auto shared = std::make_shared<SharedState>(std::move(prepared.state));
  // The clock is captured by reference, which is why Surroundings must outlive the process once
  // the engine serves.
  auto tick = platform::start_detached(
      "engine: tick thread",
      [state = shared, &clock = surroundings.clock, timings = surroundings.timings.tick]() mutable {
        tick_loop(std::move(state), clock, timings);
      });
  if (!tick) return fatal("tick thread", tick.error());
  // Listening before the ENGINE line: a page that the host opens at once must find the bridge.
  if (std::optional<platform::TcpListener> bridge_listener =
          options.bridge_port != 0 ? listen_bridge(options.bridge_port) : std::nullopt) {
    // The bridge thread gets the listener itself, so the bridge is already bound when the ENGINE
    // line goes out.
    auto bridge = platform::start_detached(
        "engine: bridge thread", [state = shared, listener = std::move(*bridge_listener),
                                  &clock = surroundings.clock]() mutable {
          serve_bridge(std::move(state), std::move(listener), clock);
        });
    if (!bridge) return fatal("bridge thread", bridge.error());
  }
  auto window = std::make_shared<const WindowHandler>(
      "/t/" + token + "/", std::move(shared),
      WindowContext{.clock = surroundings.clock, .quit_delay = surroundings.timings.quit_delay});

  auto listener = platform::TcpListener::listen_loopback(options.port);
  if (!listener) return fatal("serve", listener.error());

  // One write of the whole line: the host reads it as soon as it is there.
  std::string line = engine_line(platform::own_process_id(), listener->port(), token);
  // The line already ends with '\n' from engine_line, and the same text is kept in Serving.
  if (auto written = surroundings.output.write_line(line); !written) return fatal("the ENGINE line", written.error());

  if (options.open) {
    if (auto opened = platform::open_browser(window_url(listener->port(), token)); !opened) {
      platform::write_error_text("engine: could not open a browser (" + core::error_text(opened.error()) +
                                 "); open the ENGINE url above by hand\n");
    }
  }
  return Serving{std::move(*listener), std::move(window), std::move(line)};
}

FatalStop accept_loop(Serving& serving) {
  ConnectionThreads threads("engine: window connection", window_connection_limit, serving.window);
  for (;;) {
    auto served = threads.serve_next(serving.listener);
    if (!served) return FatalStop{"window connection thread: " + core::error_text(served.error())};
  }
}

void engine_main(const Surroundings& surroundings) {
  auto prepared = prepare_engine(surroundings);
  if (!prepared) end_fatally(prepared.error());
  auto serving = open_window(std::move(*prepared), surroundings);
  if (!serving) end_fatally(serving.error());
  end_fatally(accept_loop(*serving));
}

std::string window_url(std::uint16_t port, std::string_view token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/t/" + std::string(token) + "/";
}

std::string engine_line(int pid, std::uint16_t port, std::string_view token) {
  core::JsonValue object = core::JsonValue::object();
  object.set("pid", core::JsonValue::number(static_cast<std::int64_t>(pid)));
  object.set("url", core::JsonValue::string(window_url(port, token)));
  return "ENGINE " + core::to_json(object) + "\n";
}

std::string new_window_token() {
  std::array<std::uint8_t, 16> bytes{};
  platform::random_bytes(bytes);
  // hex_encode's result has two characters before the digits; substr(2) leaves the 32 digits for
  // the 16 bytes.
  return core::hex_encode(bytes).substr(2);
}

void watch_parent(int input) {
  platform::FdLineReader reader(input);
  for (;;) {
    auto line = reader.read_line();
    // An empty optional marks the end of the input. A read error, or a line that is not UTF-8,
    // ends the watch the same way, and every other line is discarded.
    if (!line || !*line || !core::is_valid_utf8(**line)) break;
  }
  platform::end_process(0, "engine: the host is gone; exiting\n");
}

}  // namespace engine
