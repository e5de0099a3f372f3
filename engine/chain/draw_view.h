#pragma once

// The block-producer draw as the node states it and as the wallet works it out: the node's sortition rule,
// its snapshot and one identity key's bond, and from which round of a height that key may propose.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "engine/route_call.h"

namespace engine {

struct EngineState;

// The draw view of `key` (an identity key's hex; the node's own "bondKey" when none) at `height` (the
// node's "next", else its head + 1, when none). Asks the settings' node, in this order, corvan_sortition,
// corvan_bondOf at "latest" and at the snapshot block, the registry's read call and eth_getBalance of the
// registry at the snapshot. Members of the node's answers that are read as numbers count only when they
// are non-negative JSON integers; otherwise their defaults apply.
//
// The answer, members sorted: bond_now {account, amount_cvn, bonded, exit, signer}, chain, draw
// {epoch_blocks, round0_chance, round0_heights_per_epoch, share_percent, units}, eligible_round,
// eligible_words, head, head_unix, height, key, read_unix, registry, rule {delta_secs, expected, max_round,
// sortition_active, unbonded_round}, snapshot {block, bond_cvn, epoch, total_cvn}. "share_percent" is the
// share times 100 rounded to the nearest 4-decimal text. account, bonded, signer, sortition_active and
// epoch are the node's values (null when absent), every text in them, member names included, as
// escape_shown writes it.
//
// Failures: Input "{network} carries no bond registry" before any request; the node's errors of the
// sortition, bond and balance requests unchanged (a failing registry read only leaves "exit" null); Rpc
// "the node has no bond key of its own; name one"; the errors of parse_identity_key, from_quantity and
// sortition_round. Stores nothing.
// REQUIRES: the caller holds the state's lock.
[[nodiscard]] core::Result<core::JsonValue> sortition_view(EngineState& state, std::optional<std::string_view> key,
                                                           std::optional<std::uint64_t> height);

// POST api/authority/draw {"key"?, "at"?}: key when a non-empty text, at when a non-negative integer.
[[nodiscard]] core::Result<core::JsonValue> draw_route(EngineState& state, const RouteCall& call);

}  // namespace engine
