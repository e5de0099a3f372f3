#pragma once

// The window's small routes: the settings, the activity ping, websites on or off and their connections,
// and the check of a pool's receipts. Each runs inside api_route with the state's lock held (REQUIRES).
// A route that changed the state and then fails to write its file returns the write's error and keeps
// the change in memory; the file catches up at its next write.

#include "core/error.h"
#include "core/json.h"
#include "engine/route_call.h"

namespace engine {

struct EngineState;

// GET api/settings: settings_json of the state's settings.
[[nodiscard]] core::Result<core::JsonValue> settings_route(EngineState& state, const RouteCall& call);

// POST api/settings: a JSON string "rpc" (the empty one included) and "theme", and an "idle_lock_min"
// written as a non-negative JSON integer without fraction or exponent that fits 64 bits (as the settings
// file must hold it), replace their settings;
// any other member or form is ignored. settings.json is written, then the settings answered as by GET.
[[nodiscard]] core::Result<core::JsonValue> change_settings_route(EngineState& state, const RouteCall& call);

// POST api/activity: {"ok":true}; api_route has already noted the activity.
[[nodiscard]] core::Result<core::JsonValue> activity_route(EngineState& state, const RouteCall& call);

// POST api/bridge/on: bridge_on becomes "on" when that is a JSON boolean, else true; settings.json is
// written; answers {"on": bridge_on}.
[[nodiscard]] core::Result<core::JsonValue> bridge_on_route(EngineState& state, const RouteCall& call);

// POST api/bridge/sites/remove: origin required; every site of exactly that origin removed; sites.json
// written; answers {"sites": sites_json of what is left}.
[[nodiscard]] core::Result<core::JsonValue> remove_sites_route(EngineState& state, const RouteCall& call);

// POST api/receipts/verify: lines, pool_key and member_key required (read in that order, the lines
// parsed before the keys are read); answers the receipt report as a JSON object with sorted keys, each
// verdict's share_hash and reason as escape_shown writes them. The state is neither read nor changed.
[[nodiscard]] core::Result<core::JsonValue> verify_receipts_route(EngineState& state, const RouteCall& call);

}  // namespace engine
