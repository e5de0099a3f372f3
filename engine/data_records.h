#pragma once

// The records of the engine's data files and their JSON texts: settings.json holds one `Settings`,
// watch.json one `WatchFile`, history.json a list of `Sent` and sites.json a list of `Site`.
//
// Reading a file's text: it must be UTF-8 ("not UTF-8" otherwise) and exactly one JSON value with only
// JSON white space around it (a byte-order mark or anything after the value fails). A record may be an
// object (members in any order, unknown members skipped, a member given twice fails) or an array of its
// member values in member order; bridge_on and tokens may be left out (then true and []). Numbers are
// non-negative integers within 64 bits, addresses go through parse_address and amounts through
// deserialize_u256. Every fault is a Json error whose error_text says what and, when the JSON text
// told, where; one fault anywhere fails the whole file.
//
// Writing: pretty JSON (two-space indent, members in record order, no final line break); an empty list
// is "[]". Token values are written with their object members sorted by name.
//
// Stateless; thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/address.h"
#include "core/error.h"
#include "core/json.h"
#include "core/u256.h"

namespace engine {

// The window's settings and the node URL. Values; thread-compatible.
struct Settings {
  std::string rpc;                     // the node URL of every node request; not checked
  std::uint64_t idle_lock_min = 5;     // minutes without a window call before the idle lock; 0: never
  std::string theme = "system";        // interpreted by the window only
  bool bridge_on = true;               // whether websites may connect
  std::vector<core::JsonValue> tokens; // assets websites asked the wallet to show, each as it was added
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The watch-only record: when present, the wallet is watch-only (watch_only itself is never consulted).
struct WatchFile {
  bool watch_only = true;
  core::Address address;
  std::uint64_t created_unix = 0;
  friend bool operator==(const WatchFile&, const WatchFile&) = default;
};

// One transaction the wallet sent (or was about to send: the entry is written before the broadcast).
struct Sent {
  std::string hash;       // "0x" and 64 lower-case hex digits
  core::Address to;       // the zero address for a contract creation
  core::U256 value;       // in units of 10^-18 CVN
  std::uint64_t sent_unix = 0;
  std::vector<std::string> sentences;  // as signed
  // The sender and its nonce, so that a second transaction on the same nonce can be stopped. Absent in
  // entries written before they were kept; written only when known, after the members above, where older
  // readers skip them.
  std::optional<core::Address> from;
  std::optional<std::uint64_t> nonce;
  friend bool operator==(const Sent&, const Sent&) = default;
};

// One website the person connected.
struct Site {
  std::string origin;  // as the bridge received it
  std::uint64_t connected_unix = 0;
  std::uint64_t last_seen_unix = 0;
  friend bool operator==(const Site&, const Site&) = default;
};

// The default settings: the third built-in network's first node URL, idle lock after 5 minutes, theme
// "system", websites allowed, no tokens.
[[nodiscard]] Settings default_settings();

// The record or list in a data file's whole text. Json errors as the file comment says.
[[nodiscard]] core::Result<Settings> parse_settings(std::string_view text);
[[nodiscard]] core::Result<WatchFile> parse_watch_file(std::string_view text);
[[nodiscard]] core::Result<std::vector<Sent>> parse_history(std::string_view text);
[[nodiscard]] core::Result<std::vector<Site>> parse_sites(std::string_view text);

// A data file's whole text. serialize_watch_file is what the watch-only import writes to watch.json.
[[nodiscard]] std::string settings_text(const Settings& settings);
[[nodiscard]] std::string serialize_watch_file(const WatchFile& watch);
[[nodiscard]] std::string history_text(std::span<const Sent> history);
[[nodiscard]] std::string sites_text(std::span<const Site> sites);

// The settings as the window sees them: an object with bridge_on, idle_lock_min, rpc, theme and tokens
// (sorted by name, like every object the engine builds).
[[nodiscard]] core::JsonValue settings_json(const Settings& settings);

// The sites as the window sees them: an array in list order of objects with connected_unix,
// last_seen_unix and origin.
[[nodiscard]] core::JsonValue sites_json(std::span<const Site> sites);

// Removes every site whose origin equals `origin` byte for byte (letter case counts); the others keep
// their order.
void remove_sites(std::vector<Site>& sites, std::string_view origin);

}  // namespace engine
