#pragma once

// The engine's own data files in its data directory, and the records they hold: settings.json
// (`Settings`), watch.json (`WatchFile`), history.json (a list of `Sent`) and sites.json (a list of
// `Site`). Each file is read once at start-up; a file that is missing or cannot be understood gives the
// defaults, no watch record or an empty list, and is never reported.
//
// For now the readers give those defaults without reading and write_settings writes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/address.h"
#include "core/error.h"
#include "core/json.h"
#include "core/u256.h"
#include "platform/file_system.h"

namespace engine {

struct EngineState;

// The window's settings and the node URL. Values; thread-compatible.
struct Settings {
  std::string rpc;                     // the node URL of every node request; not checked
  std::uint64_t idle_lock_min = 5;     // minutes without a window call before the idle lock; 0: never
  std::string theme = "system";        // interpreted by the window only
  bool bridge_on = true;               // whether websites may connect
  std::vector<core::JsonValue> tokens; // assets websites asked the wallet to show, each as it was added
};

// The watch-only record: when present, the wallet is watch-only (watch_only itself is never consulted).
struct WatchFile {
  bool watch_only = true;
  core::Address address;
  std::uint64_t created_unix = 0;
};

// One transaction the wallet sent.
struct Sent {
  std::string hash;       // "0x" and 64 lower-case hex digits
  core::Address to;       // the zero address for a contract creation
  core::U256 value;       // in units of 10^-18 CVN
  std::uint64_t sent_unix = 0;
  std::vector<std::string> sentences;  // as signed
};

// One website the person connected.
struct Site {
  std::string origin;  // as the bridge received it
  std::uint64_t connected_unix = 0;
  std::uint64_t last_seen_unix = 0;
};

// The default settings: the third built-in network's first node URL, idle lock after 5 minutes, theme
// "system", websites allowed, no tokens.
[[nodiscard]] Settings default_settings();

// The readers of start-up, for the files inside `data_dir`. They never fail.
[[nodiscard]] Settings load_settings(platform::FileSystem& files, const std::string& data_dir);
[[nodiscard]] std::optional<WatchFile> load_watch_file(platform::FileSystem& files, const std::string& data_dir);
[[nodiscard]] std::vector<Sent> load_history(platform::FileSystem& files, const std::string& data_dir);
[[nodiscard]] std::vector<Site> load_sites(platform::FileSystem& files, const std::string& data_dir);

// Writes the state's settings to settings.json in its data directory. REQUIRES: the caller holds the
// state's lock (or owns the state alone, at start-up).
[[nodiscard]] core::Result<void> write_settings(const EngineState& state);

}  // namespace engine
