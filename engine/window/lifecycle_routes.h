#pragma once

// The window's routes that make, open, close and forget the wallet. The engine holds no key: each vault
// operation is a request to the signer, followed by a refresh of the stored signer status after every
// change the signer made. The watch-only wallet lives in the engine alone, in watch.json and the state's
// `watch`. Passwords, words and keys only pass through: they reach no file, log or error text here, and
// no copy of them is left behind (they go to the signer through signer_call_secret, straight from the
// request's SecretJson body). The routes that take or give one are the router's Carries::Secrets rows:
// their answers (the words of create, the key and words of reveal) are the caller's to wipe.
//
// Every route runs inside api_route with the state's lock held (REQUIRES for all of them).

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "engine/route_call.h"

namespace engine {

struct EngineState;

// The body of api/import. Refused "a wallet already exists on this machine" unless the screen is
// "welcome". Mode "seed" sends the signer "import_phrase", "key" "import_key" (with the network's chain
// id and the password), each followed by a status refresh, and answers {address}. Mode "watch" parses
// `data` as an address, writes watch.json (its Io error leaves the state unchanged), keeps the record
// and answers {"address": the checksum text}. Any other mode: Input "unknown import mode {mode}".
[[nodiscard]] core::Result<core::JsonValue> import_wallet(EngineState& state, std::string_view mode,
                                                          std::string_view data, std::string_view password);

// POST api/create: refused while a wallet exists (the body is not read then); password required; the
// signer's "create"; answers {address, words}.
[[nodiscard]] core::Result<core::JsonValue> create_route(EngineState& state, const RouteCall& call);
// POST api/create/confirm: "checks" as given (absent: []) to the signer's "confirm_words"; its status.
[[nodiscard]] core::Result<core::JsonValue> confirm_route(EngineState& state, const RouteCall& call);
// POST api/import: mode and data required, password a JSON string or the empty text; import_wallet.
[[nodiscard]] core::Result<core::JsonValue> import_route(EngineState& state, const RouteCall& call);
// POST api/unlock: password required; the signer's "unlock"; its status.
[[nodiscard]] core::Result<core::JsonValue> unlock_route(EngineState& state, const RouteCall& call);
// POST api/lock: the signer's "lock" (its failure changes nothing); open quotes dropped; its status.
[[nodiscard]] core::Result<core::JsonValue> lock_route(EngineState& state, const RouteCall& call);
// POST api/reveal: refused for a watch-only wallet; password required; the signer's {key, words}.
[[nodiscard]] core::Result<core::JsonValue> reveal_route(EngineState& state, const RouteCall& call);
// POST api/remove: a watch-only wallet's watch.json deleted (when there) and its record dropped,
// answering {"removed":true}; otherwise password required and the signer's "remove", answering its
// status. Then the website connections end (sites.json written empty; its failure is an Io error
// "the wallet was removed, but sites.json could not be written ({error}); its website connections end
// only until the engine stops: remove them in the settings"). History, settings and quotes stay.
[[nodiscard]] core::Result<core::JsonValue> remove_route(EngineState& state, const RouteCall& call);
// POST api/backed-up: the signer's "set_backed_up"; its status.
[[nodiscard]] core::Result<core::JsonValue> backed_up_route(EngineState& state, const RouteCall& call);
// POST api/quit: the signer's "lock" (its outcome ignored), then a thread that ends the process with
// status 0 after the window's quit delay; answers {"ok":true}. An Io error when that thread cannot start.
[[nodiscard]] core::Result<core::JsonValue> quit_route(EngineState& state, const RouteCall& call);

// Sleeps `delay` (so an answer can reach the window first), then ends the process with status 0.
[[noreturn]] void delayed_exit(std::chrono::milliseconds delay);

}  // namespace engine
