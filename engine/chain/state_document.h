#pragma once

// The wallet window's whole view of the engine in one JSON object: which screen to show, the wallet's
// address, kind and balance, the node and the chain as the last watch step saw them, the network row,
// the settings, the settlement policy, the recent payments, the signer process and the website bridge
// with its waiting requests and connected sites. Built from the state as it stands: it asks nothing of
// the node and changes nothing.

#include <cstdint>
#include <optional>

#include "core/address.h"
#include "core/json.h"
#include "engine/engine_state.h"
#include "platform/clock.h"

namespace engine {

// The wallet's address: the watched one with a watch record, else the signer status's "address" when it
// is text that parse_address accepts; none otherwise.
[[nodiscard]] std::optional<core::Address> wallet_address(const EngineState& state);

// The document: an object with address, address_short, backed_up, balance_cvn, balance_known,
// balance_wei, bridge, history (the newest 50 payments, newest first), kind, network, node, phase,
// policy, settings, signer_pid, version and watch_only (sorted by name). `clock` dates the
// reorganisation windows; next to deepest_reorg_24h and deepest_reorg_7d, node carries
// reorg_partial_24h and reorg_partial_7d, true when a gap in what the watcher saw fell in that window
// (the figure is then a lower bound); node's error is the last watch step's error as escape_shown
// writes it. Never fails: a poisoned signer-client lock, or a signer that was found ended, gives a null
// signer_pid, and a poisoned approval queue an empty pending list.
// REQUIRES: the caller holds the state's lock, and neither the queue's nor the signer client's; they are
// taken here one after the other.
[[nodiscard]] core::JsonValue state_document(EngineState& state, const platform::Clock& clock);

}  // namespace engine
