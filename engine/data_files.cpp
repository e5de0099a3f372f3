#include "engine/data_files.h"

#include "core/chain.h"

namespace engine {

Settings default_settings() {
  Settings settings;
  settings.rpc = core::builtin_networks().at(2).rpc.at(0);
  return settings;
}

Settings load_settings(platform::FileSystem&, const std::string&) { return default_settings(); }

std::optional<WatchFile> load_watch_file(platform::FileSystem&, const std::string&) { return std::nullopt; }

std::vector<Sent> load_history(platform::FileSystem&, const std::string&) { return {}; }

std::vector<Site> load_sites(platform::FileSystem&, const std::string&) { return {}; }

core::Result<void> write_settings(const EngineState&) { return {}; }

}  // namespace engine
