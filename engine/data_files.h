#pragma once

// The engine's own data files in its data directory: settings.json, watch.json, history.json and
// sites.json (their records and texts: engine/data_records.h). Each file is read once at start-up; from
// then on the state is the truth and the file its copy, rewritten whole after every change.
//
// A file that is missing gives the defaults, no watch record or an empty list, silently. A file that is
// there but cannot be read whole gives the same fallback, and is first moved aside to
// "{name}.unreadable-{unix seconds}" ("-2", "-3"... added while that name is taken) so that the next
// write cannot destroy what the person had; start-up then tells it on standard error.
//
// Every write goes through "{name}.tmp" and a rename (FileSystem::replace_file): a process ended in the
// middle of a write leaves the old file whole.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "engine/data_records.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace engine {

struct EngineState;

// A data file's record, or its fallback, as start-up read it.
template <typename T>
struct Loaded {
  T value;
  // When the file was there but could not be read, the line for standard error (without its '\n'):
  // "engine: {name} could not be read ({why}); moved aside to {new name}", or, when the move failed,
  // "engine: {name} could not be read ({why}) and could not be moved aside ({the move's error})".
  std::optional<std::string> notice;
};

// The readers of start-up, for the files inside `data_dir`; `clock` dates a file moved aside. They never
// fail. REQUIRES: no other thread of this process writes the data files meanwhile.
[[nodiscard]] Loaded<Settings> load_settings(platform::FileSystem& files, const platform::Clock& clock,
                                             const std::string& data_dir);
[[nodiscard]] Loaded<std::optional<WatchFile>> load_watch_file(platform::FileSystem& files,
                                                               const platform::Clock& clock,
                                                               const std::string& data_dir);
[[nodiscard]] Loaded<std::vector<Sent>> load_history(platform::FileSystem& files, const platform::Clock& clock,
                                                     const std::string& data_dir);
[[nodiscard]] Loaded<std::vector<Site>> load_sites(platform::FileSystem& files, const platform::Clock& clock,
                                                   const std::string& data_dir);

// The files' names inside the data directory.
inline constexpr std::string_view settings_file = "settings.json";
inline constexpr std::string_view watch_file = "watch.json";
inline constexpr std::string_view history_file = "history.json";
inline constexpr std::string_view sites_file = "sites.json";

// The path of the data file `name` inside `data_dir`. watch.json, which its route writes itself, is
// written with files.replace_file(data_file_path(data_dir, watch_file), serialize_watch_file(record)).
[[nodiscard]] std::string data_file_path(const std::string& data_dir, std::string_view name);

// Write the state's settings, history or sites to settings.json, history.json or sites.json in its data
// directory, through its file system. The Io error of a failed write leaves the old file whole; the
// state is not changed either way. REQUIRES: the caller holds the state's lock (or owns the state alone,
// at start-up).
[[nodiscard]] core::Result<void> write_settings(const EngineState& state);
[[nodiscard]] core::Result<void> write_history(const EngineState& state);
[[nodiscard]] core::Result<void> write_sites(const EngineState& state);

}  // namespace engine
