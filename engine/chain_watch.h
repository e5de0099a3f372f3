#pragma once

// The engine's picture of the node and the chain (`WatchView`), refreshed by watch_step once at start-up
// and by the tick thread (engine/tick.h) every few seconds.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/u256.h"
#include "platform/clock.h"
#include "platform/poisonable_lock.h"
#include "rpc/rpc_client.h"

namespace engine {

struct EngineState;
using SharedState = platform::PoisonableLock<EngineState>;

// A head block seen by an earlier step.
struct SeenBlock {
  std::uint64_t number = 0;
  std::string hash;  // exactly as the node sent it; empty when absent or not text

  friend bool operator==(const SeenBlock&, const SeenBlock&) = default;
};

// A reorganisation seen at the head.
struct ReorgEvent {
  std::uint64_t at_unix = 0;  // system time when it was detected
  std::uint64_t depth = 0;    // blocks replaced

  friend bool operator==(const ReorgEvent&, const ReorgEvent&) = default;
};

// At most this many head blocks are remembered; a walk back over replaced blocks visits only these.
inline constexpr std::size_t max_seen_blocks = 256;
// Reorganisation events older than this are forgotten.
inline constexpr std::uint64_t reorg_event_life_s = 604800;

// The initial values are those of a node not yet asked: nothing known, not reachable, no balance.
struct WatchView {
  std::uint64_t chain_id = 0;           // 0 after a failed step
  std::string genesis;                  // lower-case "0x" hex; empty when unknown
  std::uint64_t head = 0;
  std::uint64_t head_unix = 0;          // the head block's time; 0 when unknown
  bool node_ok = false;                 // the last step got the chain id and the block number
  std::string last_error;               // the error that failed the last step; empty after a success
  std::optional<core::U256> balance;    // the wallet's balance at "latest", in units of 10^-18 CVN
  std::deque<SeenBlock> recent_blocks;  // oldest first, at most max_seen_blocks
  std::vector<ReorgEvent> reorg_events; // oldest first, none older than reorg_event_life_s
};

// What a watch step reads besides the state. `clock` must outlive every step made with it.
struct WatchContext {
  const platform::Clock& clock;  // the system time of events and their pruning
  rpc::RpcLimits node_limits{};  // the node client's time-outs; shorter only in tests
};

// One look at the node, recorded in the state's watch view; never fails. Asks, through a fresh node
// client for the settings' URL: eth_chainId, eth_blockNumber (also when the first failed), the genesis
// block when the chain id changed or the genesis is not known, the head block, again the head block and
// the stored blocks of a walk back when the head is one above the newest stored block, and the balance
// when the wallet has an address. A change of the identified network row replaces the state's network
// and drops every quote; when the new row is another chain (another chain id, or another genesis where
// both rows carry one) the stored blocks and events of the previous chain are dropped too, so that
// blocks of one chain are never compared with another's.
// REQUIRES: the caller holds the state's lock (or owns the state alone, at start-up).
void watch_step(EngineState& state, const WatchContext& context);

// The deepest reorganisation among the events detected at or after `now_unix - window_s` (from 0 when
// the window reaches back before 1970); 0 when none.
[[nodiscard]] std::uint64_t deepest_reorg(const WatchView& view, std::uint64_t now_unix, std::uint64_t window_s);

}  // namespace engine
