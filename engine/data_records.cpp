/*
 * Turns the text of each engine data file into its record or list, and each record back into file
 * text or into the JSON the window is shown. Reading goes through read_document, which checks
 * UTF-8 and parses one value. A per-record table of member names and lambdas is then handed to
 * core::read_record, and each lambda stores into a local record that is returned only if every
 * field is read. Writers build objects with append, which keeps record order for the files, or
 * with set, which keeps members sorted by name for the window.
 */
#include "engine/data_records.h"

#include <algorithm>
#include <utility>

#include "core/chain.h"
#include "core/json_record.h"
#include "core/transaction_json.h"
#include "core/unicode.h"

namespace engine {

namespace {

using core::JsonField;
using core::JsonValue;
using core::Result;
using core::store;

// The one JSON value of a whole file, objects in text order so that a member given twice is seen.
Result<JsonValue> read_document(std::string_view text) {
  // UTF-8 is checked before parsing, so bad bytes give exactly "not UTF-8" and never a parser
  // error with a position.
  if (!core::is_valid_utf8(text)) return core::fail_json("not UTF-8");
  return core::parse_json_document(text);
}

// Only a JSON boolean passes; the text "true" or null fails with an invalid-type error that names
// "a boolean".
Result<bool> read_bool(const JsonValue& value) {
  const std::optional<bool> flag = value.as_bool();
  if (!flag) return core::fail_invalid_type(value, "a boolean");
  return *flag;
}

// `value` with the members of every object inside it sorted by name, the last of a repeated name kept:
// the form the writer gives tokens, whatever form the file had.
JsonValue with_sorted_members(const JsonValue& value) {
  // set orders members by name and overwrites a repeated name, so rebuilding through it sorts and
  // deduplicates at every depth; {"b":2,"a":{"d":1,"c":2}} becomes {"a":{"c":2,"d":1},"b":2}.
  if (const auto* members = value.as_object()) {
    JsonValue sorted = JsonValue::object();
    for (const core::JsonMember& member : *members) sorted.set(member.name, with_sorted_members(member.value));
    return sorted;
  }
  if (const auto* items = value.as_array()) {
    std::vector<JsonValue> sorted;
    sorted.reserve(items->size());
    for (const JsonValue& item : *items) sorted.push_back(with_sorted_members(item));
    return JsonValue::array(std::move(sorted));
  }
  // Scalars get an empty position, like the freshly built objects and arrays above, so no part of
  // a token keeps where it stood in the file.
  JsonValue copy = value;
  copy.set_position({});
  return copy;
}

// Any JSON value may be a token, from numbers and strings to null or nested arrays; only the outer
// value must be an array.
Result<std::vector<JsonValue>> read_tokens(const JsonValue& value) {
  const std::vector<JsonValue>* items = value.as_array();
  if (items == nullptr) return core::fail_invalid_type(value, "a sequence");
  std::vector<JsonValue> tokens;
  tokens.reserve(items->size());
  for (const JsonValue& item : *items) tokens.push_back(with_sorted_members(item));
  return tokens;
}

Result<Settings> read_settings(const JsonValue& value) {
  Settings settings = default_settings();
  const JsonField fields[] = {
      {"rpc", [&](const JsonValue& v) { return store(settings.rpc, core::read_text(v)); }},
      {"idle_lock_min", [&](const JsonValue& v) { return store(settings.idle_lock_min, core::read_u64(v)); }},
      {"theme", [&](const JsonValue& v) { return store(settings.theme, core::read_text(v)); }},
      {"bridge_on", [&](const JsonValue& v) { return store(settings.bridge_on, read_bool(v)); },
       core::FieldPresence::Defaulted},
      {"tokens", [&](const JsonValue& v) { return store(settings.tokens, read_tokens(v)); },
       core::FieldPresence::Defaulted},
  };
  // The two names are only handed to read_record for its error texts; on any field failure its
  // error is moved out unchanged.
  if (auto read = core::read_record(value, fields, "struct Settings", "struct Settings with 5 elements"); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return settings;
}

// All three members are required. The address goes through deserialize_address, which accepts
// lower case but rejects mixed case with a wrong checksum.
Result<WatchFile> read_watch_file(const JsonValue& value) {
  WatchFile watch;
  const JsonField fields[] = {
      {"watch_only", [&](const JsonValue& v) { return store(watch.watch_only, read_bool(v)); }},
      {"address", [&](const JsonValue& v) { return store(watch.address, core::deserialize_address(v)); }},
      {"created_unix", [&](const JsonValue& v) { return store(watch.created_unix, core::read_u64(v)); }},
  };
  if (auto read = core::read_record(value, fields, "struct WatchFile", "struct WatchFile with 3 elements"); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return watch;
}

// The first five fields are required. from and nonce are Defaulted, so when absent they stay
// std::nullopt, and when given they are stored into the optionals.
Result<Sent> read_sent(const JsonValue& value) {
  Sent sent;
  const JsonField fields[] = {
      {"hash", [&](const JsonValue& v) { return store(sent.hash, core::read_text(v)); }},
      {"to", [&](const JsonValue& v) { return store(sent.to, core::deserialize_address(v)); }},
      {"value", [&](const JsonValue& v) { return store(sent.value, core::deserialize_u256(v)); }},
      {"sent_unix", [&](const JsonValue& v) { return store(sent.sent_unix, core::read_u64(v)); }},
      {"sentences", [&](const JsonValue& v) { return store(sent.sentences, core::read_text_list(v)); }},
      {"from", [&](const JsonValue& v) { return store(sent.from, core::deserialize_address(v)); },
       core::FieldPresence::Defaulted},
      {"nonce", [&](const JsonValue& v) { return store(sent.nonce, core::read_u64(v)); },
       core::FieldPresence::Defaulted},
  };
  if (auto read = core::read_record(value, fields, "struct Sent", "struct Sent with 7 elements"); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return sent;
}

// All three members are required; there is no defaulted field.
Result<Site> read_site(const JsonValue& value) {
  Site site;
  const JsonField fields[] = {
      {"origin", [&](const JsonValue& v) { return store(site.origin, core::read_text(v)); }},
      {"connected_unix", [&](const JsonValue& v) { return store(site.connected_unix, core::read_u64(v)); }},
      {"last_seen_unix", [&](const JsonValue& v) { return store(site.last_seen_unix, core::read_u64(v)); }},
  };
  if (auto read = core::read_record(value, fields, "struct Site", "struct Site with 3 elements"); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return site;
}

// A whole file holding one list; the first bad entry fails it.
template <typename T, typename ReadEntry>
Result<std::vector<T>> parse_list(std::string_view text, ReadEntry read_entry) {
  // Each item is read in order and the first failing entry's error is returned unchanged, so its
  // position points into that entry and no partial list comes back.
  auto document = read_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  const std::vector<JsonValue>* items = document->as_array();
  if (items == nullptr) return core::fail_invalid_type(*document, "a sequence");
  std::vector<T> list;
  list.reserve(items->size());
  for (const JsonValue& item : *items) {
    auto entry = read_entry(item);
    if (!entry) return std::unexpected(std::move(entry.error()));
    list.push_back(std::move(*entry));
  }
  return list;
}

// The strings keep their order; an empty vector gives an empty array, written as "sentences": [].
JsonValue text_list_json(const std::vector<std::string>& texts) {
  std::vector<JsonValue> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.push_back(JsonValue::string(text));
  return JsonValue::array(std::move(items));
}

// set gives this object sorted members for the window, unlike sites_text, which appends in record
// order for the file.
JsonValue site_json(const Site& site) {
  JsonValue object = JsonValue::object();
  object.set("origin", JsonValue::string(site.origin));
  object.set("connected_unix", JsonValue::number(site.connected_unix));
  object.set("last_seen_unix", JsonValue::number(site.last_seen_unix));
  return object;
}

}  // namespace

// The third built-in network's first node URL; every other field comes from the member
// initializers of Settings.
Settings default_settings() {
  Settings settings;
  settings.rpc = core::builtin_networks().at(2).rpc.at(0);
  return settings;
}

// A parse error from the document is returned as is; only a parsed value reaches the record
// reader.
Result<Settings> parse_settings(std::string_view text) {
  auto document = read_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return read_settings(*document);
}

Result<WatchFile> parse_watch_file(std::string_view text) {
  auto document = read_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return read_watch_file(*document);
}

// History and sites share parse_list, so one bad entry rejects the whole file.
Result<std::vector<Sent>> parse_history(std::string_view text) { return parse_list<Sent>(text, read_sent); }

Result<std::vector<Site>> parse_sites(std::string_view text) { return parse_list<Site>(text, read_site); }

// append keeps insertion order, so the file follows the struct order. Tokens go out as held, and
// those read from a file were already sorted by read_tokens.
std::string settings_text(const Settings& settings) {
  JsonValue record = JsonValue::object();
  record.append("rpc", JsonValue::string(settings.rpc))
      .append("idle_lock_min", JsonValue::number(settings.idle_lock_min))
      .append("theme", JsonValue::string(settings.theme))
      .append("bridge_on", JsonValue::boolean(settings.bridge_on))
      .append("tokens", JsonValue::array(settings.tokens));
  return core::to_json_pretty(record);
}

std::string serialize_watch_file(const WatchFile& watch) {
  JsonValue record = JsonValue::object();
  record.append("watch_only", JsonValue::boolean(watch.watch_only))
      .append("address", core::serialize_address(watch.address))
      .append("created_unix", JsonValue::number(watch.created_unix));
  return core::to_json_pretty(record);
}

// An empty span gives "[]". Each entry's five required members come first in record order.
std::string history_text(std::span<const Sent> history) {
  JsonValue list = JsonValue::array();
  for (const Sent& sent : history) {
    JsonValue record = JsonValue::object();
    record.append("hash", JsonValue::string(sent.hash))
        .append("to", core::serialize_address(sent.to))
        .append("value", core::serialize_u256(sent.value))
        .append("sent_unix", JsonValue::number(sent.sent_unix))
        .append("sentences", text_list_json(sent.sentences));
    // An optional is written only when it holds a value, even 0, and always after the required
    // members; an absent one leaves no key.
    if (sent.from) record.append("from", core::serialize_address(*sent.from));
    if (sent.nonce) record.append("nonce", JsonValue::number(*sent.nonce));
    list.push(std::move(record));
  }
  return core::to_json_pretty(list);
}

// Members are written in record order; an empty span gives "[]".
std::string sites_text(std::span<const Site> sites) {
  JsonValue list = JsonValue::array();
  for (const Site& site : sites) {
    JsonValue record = JsonValue::object();
    record.append("origin", JsonValue::string(site.origin))
        .append("connected_unix", JsonValue::number(site.connected_unix))
        .append("last_seen_unix", JsonValue::number(site.last_seen_unix));
    list.push(std::move(record));
  }
  return core::to_json_pretty(list);
}

// With set, the members come out as bridge_on, idle_lock_min, rpc, theme, tokens, whatever order
// the struct has.
JsonValue settings_json(const Settings& settings) {
  JsonValue object = JsonValue::object();
  object.set("rpc", JsonValue::string(settings.rpc));
  object.set("idle_lock_min", JsonValue::number(settings.idle_lock_min));
  object.set("theme", JsonValue::string(settings.theme));
  object.set("bridge_on", JsonValue::boolean(settings.bridge_on));
  object.set("tokens", JsonValue::array(settings.tokens));
  return object;
}

// The list order is kept; only the members inside each object are sorted.
JsonValue sites_json(std::span<const Site> sites) {
  JsonValue list = JsonValue::array();
  for (const Site& site : sites) list.push(site_json(site));
  return list;
}

// erase_if removes every match and keeps the rest in order, comparing bytes exactly; when nothing
// matches, the vector is unchanged.
void remove_sites(std::vector<Site>& sites, std::string_view origin) {
  std::erase_if(sites, [&](const Site& site) { return site.origin == origin; });
}

}  // namespace engine
