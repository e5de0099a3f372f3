/*
 * Each data file is read once through one template, which checks that the file exists, reads it
 * and parses it, and gives the fallback value whenever a step misses. A file that exists but fails
 * to read or parse is first renamed to a dated name, so that a later write cannot overwrite it,
 * and the loader returns a notice line for it. The writers turn one part of the state into text
 * and hand it whole to the file system's replace_file. Both sides build paths with data_file_path.
 */
#include "engine/data_files.h"

#include <utility>

#include "engine/engine_state.h"
#include "engine/options.h"

namespace engine {

namespace {

// Moves the unreadable file `name` to the first free "{name}.unreadable-{unix seconds}[-N]", where the
// next write cannot destroy it, and says so in the notice line.
std::string move_aside(platform::FileSystem& files, const platform::Clock& clock, const std::string& data_dir,
                       std::string_view name, const std::string& why) {
  // The suffix is the clock's whole seconds: settings.json at 1700000000 becomes
  // settings.json.unreadable-1700000000.
  const std::string first = std::string(name) + ".unreadable-" + std::to_string(clock.unix_seconds());
  std::string aside = first;
  // Counting starts at 2, so the first taken name is followed by "-2". With the base name and "-2"
  // both present, the loop stops at "-3". Each probe goes through the given file system, never
  // around it.
  for (unsigned n = 2; files.exists(data_file_path(data_dir, aside)); ++n) aside = first + "-" + std::to_string(n);
  auto moved = files.rename_file(data_file_path(data_dir, name), data_file_path(data_dir, aside));
  // When the rename fails, the file stays where it is. The notice carries both the read or parse
  // error and the move error, and the caller still gets the fallback.
  if (!moved) {
    return core::fill("engine: {} could not be read ({}) and could not be moved aside ({})",
                      {name, why, core::error_text(moved.error())});
  }
  return core::fill("engine: {} could not be read ({}); moved aside to {}", {name, why, aside});
}

// The file `name` read with `parse`; the fallback when it is missing (silently) or unreadable (moved
// aside, with a notice).
template <typename T, typename Parse>
Loaded<T> load(platform::FileSystem& files, const platform::Clock& clock, const std::string& data_dir,
               std::string_view name, Parse parse, T fallback) {
  const std::string path = data_file_path(data_dir, name);
  // Only `name` itself is checked, so a leftover "{name}.tmp" is never read. A missing file is no
  // error: nothing is moved and no notice is given.
  if (!files.exists(path)) return {std::move(fallback), std::nullopt};
  auto text = files.read_file(path);
  if (!text) return {std::move(fallback), move_aside(files, clock, data_dir, name, core::error_text(text.error()))};
  auto parsed = parse(*text);
  // A parse failure is handled exactly like a read failure: the file is moved aside with the
  // parser's error text.
  if (!parsed) return {std::move(fallback), move_aside(files, clock, data_dir, name, core::error_text(parsed.error()))};
  // The explicit T(...) lets the parser's value type differ from T, as for the optional watch
  // record.
  return {T(std::move(*parsed)), std::nullopt};
}

// Writes go through the state's own file system and data directory, the same pair the loaders were
// given at start-up.
core::Result<void> replace(const EngineState& state, std::string_view name, std::string_view text) {
  return state.files.replace_file(data_file_path(state.data_dir, name), text);
}

}  // namespace

std::string data_file_path(const std::string& data_dir, std::string_view name) { return join_path(data_dir, name); }

Loaded<Settings> load_settings(platform::FileSystem& files, const platform::Clock& clock,
                               const std::string& data_dir) {
  return load(files, clock, data_dir, settings_file, parse_settings, default_settings());
}

Loaded<std::optional<WatchFile>> load_watch_file(platform::FileSystem& files, const platform::Clock& clock,
                                                 const std::string& data_dir) {
  return load(files, clock, data_dir, watch_file, parse_watch_file, std::optional<WatchFile>());
}

Loaded<std::vector<Sent>> load_history(platform::FileSystem& files, const platform::Clock& clock,
                                       const std::string& data_dir) {
  return load(files, clock, data_dir, history_file, parse_history, std::vector<Sent>());
}

Loaded<std::vector<Site>> load_sites(platform::FileSystem& files, const platform::Clock& clock,
                                     const std::string& data_dir) {
  return load(files, clock, data_dir, sites_file, parse_sites, std::vector<Site>());
}

core::Result<void> write_settings(const EngineState& state) {
  return replace(state, settings_file, settings_text(state.settings));
}

core::Result<void> write_history(const EngineState& state) {
  return replace(state, history_file, history_text(state.history));
}

core::Result<void> write_sites(const EngineState& state) { return replace(state, sites_file, sites_text(state.sites)); }

}  // namespace engine
