#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/u256.h"

namespace core {

// Whether a sent payment can be relied on: a one-word state and a sentence, judged against a policy whose
// bands ask for more confirmations and more network work on top as the amount grows. Pure computation
// over the values passed in (the current time comes in the ChainView). Values; thread-compatible.

// The part of a block that the settlement arithmetic needs.
struct Header {
  U256 difficulty;              // 0 when the block has none
  std::uint64_t timestamp = 0;  // unix seconds; 0 when the block has none or it does not fit 64 bits

  friend bool operator==(const Header&, const Header&) = default;
};

struct Band {
  std::optional<U256> up_to;  // amounts up to and including this (wei); absent in the last band
  std::uint64_t blocks = 0;   // confirmations asked for
  double work_minutes = 0;    // minutes of network work on top asked for
  std::optional<std::string> note;  // advice added to a settled verdict

  friend bool operator==(const Band&, const Band&) = default;
};

struct Policy {
  std::string name;
  std::string source;       // where the figures come from
  std::vector<Band> bands;  // at least one; searched in order

  friend bool operator==(const Policy&, const Policy&) = default;
};

// What is known of the sent transaction.
struct TxSubmitted {
  std::uint64_t sent_unix = 0;
};
struct TxIncluded {
  std::uint64_t block = 0;  // executed successfully in this block
};
struct TxReverted {
  std::uint64_t block = 0;  // in this block, execution failed
};
struct TxDropped {
  std::uint64_t sent_unix = 0;  // no longer known to the node
};
using TxState = std::variant<TxSubmitted, TxIncluded, TxReverted, TxDropped>;

// What the caller knows of the chain.
struct ChainView {
  std::uint64_t head = 0;
  std::uint64_t head_unix = 0;
  std::uint64_t now_unix = 0;
  double work_minutes_on_top = 0;  // network work in the blocks above the transaction's block
  std::uint64_t deepest_reorg_24h = 0;
  std::uint64_t deepest_reorg_7d = 0;
};

struct SettlementVerdict {
  std::string word;  // "sent", "included", "settled", "failed" or "dropped"
  std::string why;
  std::optional<std::uint64_t> depth;         // transactions in a block
  std::optional<bool> met;                    // "included" and "settled" only
  std::optional<std::uint64_t> band_blocks;   // "included" and "settled" only
  std::optional<double> band_work_minutes;    // "included" and "settled" only

  friend bool operator==(const SettlementVerdict&, const SettlementVerdict&) = default;
};

// The built-in policy "wallet default": up to 10 CVN 6 blocks and 2 minutes, up to 1000 CVN 30 and 8,
// up to 100000 CVN 120 and 30, above that 480 and 120 with the note "ask the receiver what they require".
[[nodiscard]] Policy default_policy();

// The network's work per second over headers in chain order: the difficulties of all but the first, over
// the time from the first to the last. 0 for fewer than two headers or no time passed.
[[nodiscard]] double work_per_second(std::span<const Header> headers);

// Minutes of work that the difficulties represent at `rate` per second; 0 for a rate of 0 or below.
[[nodiscard]] double minutes_of_work(std::span<const U256> difficulties, double rate);

// The verdict on a sent transaction of `amount` wei. Never fails. REQUIRES: the policy has a band (a
// policy without one stops the program: "a policy has at least one band").
[[nodiscard]] SettlementVerdict settlement_status(const TxState& state, const U256& amount, const ChainView& view,
                                                  const Policy& policy);

// The JSON forms of the engine's state document: a policy with its field names as keys (`up_to` a
// quantity or null, `note` a text or null), and a transaction state as {"state": variant, field: value}.
[[nodiscard]] JsonValue policy_to_json(const Policy& policy);
[[nodiscard]] JsonValue tx_state_to_json(const TxState& state);
// A chain view under its field names; work_minutes_on_top null when not finite.
[[nodiscard]] JsonValue chain_view_to_json(const ChainView& view);
// A verdict under its field names; an absent depth, met or band_blocks is null, and band_work_minutes is
// null also when not finite.
[[nodiscard]] JsonValue verdict_to_json(const SettlementVerdict& verdict);

}  // namespace core
