// The engine's data files (settings.json, watch.json, history.json, sites.json): the same text through all
// four readers. A record or list that reads is written back to a text that reads to the same value, so
// that a start-up write never turns a file the engine could read into one it cannot.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/data_records.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (const auto settings = engine::parse_settings(text)) {
    const auto again = engine::parse_settings(engine::settings_text(*settings));
    fuzz::check(again.has_value() && *again == *settings, "settings do not round-trip");
    (void)engine::settings_json(*settings);
  }
  if (const auto watch = engine::parse_watch_file(text)) {
    const auto again = engine::parse_watch_file(engine::serialize_watch_file(*watch));
    fuzz::check(again.has_value() && *again == *watch, "a watch record does not round-trip");
  }
  if (const auto history = engine::parse_history(text)) {
    const auto again = engine::parse_history(engine::history_text(*history));
    fuzz::check(again.has_value() && *again == *history, "a history does not round-trip");
  }
  if (const auto sites = engine::parse_sites(text)) {
    const auto again = engine::parse_sites(engine::sites_text(*sites));
    fuzz::check(again.has_value() && *again == *sites, "a site list does not round-trip");
    (void)engine::sites_json(*sites);
  }
  return 0;
}
