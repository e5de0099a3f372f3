#pragma once

// The engine's picture of the node and the chain (`WatchView`), refreshed by watch_step once at start-up
// and by the tick thread (engine/chain/tick.h) every few seconds.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/address.h"
#include "core/chain.h"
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
  // When the watcher last could not see every block it should have compared (the head moved past
  // blocks never stored, or a walk back ran out of stored blocks or of answers): the reorganisation
  // figures since then are lower bounds. 0: never.
  std::uint64_t last_gap_unix = 0;
};

// What a watch step reads besides the state. `clock` must outlive every step made with it.
struct WatchContext {
  const platform::Clock& clock;  // the system time of events and their pruning
  rpc::RpcLimits node_limits{};  // the node client's time-outs; shorter only in tests
};

// What a watch step reads from the state, copied under the state's lock so the node can be asked
// without it.
struct WatchStart {
  std::string rpc;                       // the node's URL
  core::Network network;                 // the row in use
  std::optional<core::Address> address;  // whose balance is asked
  WatchView view;                        // the view to start from
};

// What a watch step found, to be stored under the state's lock.
struct WatchFound {
  std::string rpc;                       // as it started
  core::Network started_on;              // the row in use when it started
  std::optional<core::Address> address;  // as it started
  core::Network network;                 // the row identified (the one started on after a failed step)
  WatchView view;                        // the new view
};

// The copy a watch step starts from. REQUIRES: the caller holds the state's lock.
[[nodiscard]] WatchStart watch_start(const EngineState& state);

// One look at the node, made on the copy and needing no lock; never fails. Asks, through a fresh node
// client for the copy's URL: eth_chainId, eth_blockNumber (also when the first failed), the genesis
// block when the chain id changed or the genesis is not known, the head block, the stored blocks of a
// walk back when the head no longer continues them (see the reorganisation check), and the balance when
// the wallet has an address. The identified network row replaces the copy's; when it is another chain
// (another chain id, or another genesis where both rows carry one) the stored blocks and events of the
// previous chain are dropped, so that blocks of one chain are never compared with another's.
//
// Reorganisations: the newest stored block at or below the head (the newest stored block, when the head
// is past it) is compared with the node's block of that number (the head one above it: by its parent
// hash). When it was replaced, the walk goes down the stored blocks, holes in their numbers skipped,
// until one the node still holds; the depth is the distance from the newest stored block (from one
// above it, when the head is past it) down to that block; a block 0 replaced counts one more. The
// replaced blocks are dropped. A head more than one past the newest stored block, a walk that runs out
// of stored blocks above block 0, and a walk cut short by a failed fetch are gaps (last_gap_unix).
[[nodiscard]] WatchFound watch_look(WatchStart start, const WatchContext& context);

// Stores what a look found: the view, and the network row when it changed (dropping every quote then).
// REQUIRES: the caller holds the state's lock.
void watch_store(EngineState& state, WatchFound found);

// Whether a look started from `found` still speaks of the state's node and wallet: the same node URL,
// network row and address. A result from a node the settings have since left is dropped.
[[nodiscard]] bool still_current(const EngineState& state, const WatchFound& found);

// The three above at once, for start-up (before the state is shared). REQUIRES: the caller holds the
// state's lock or owns the state alone.
void watch_step(EngineState& state, const WatchContext& context);

// The deepest reorganisation among the events detected at or after `now_unix - window_s` (from 0 when
// the window reaches back before 1970); 0 when none.
[[nodiscard]] std::uint64_t deepest_reorg(const WatchView& view, std::uint64_t now_unix, std::uint64_t window_s);

// Whether a gap fell inside the same window, so that deepest_reorg may have missed a deeper one.
[[nodiscard]] bool reorg_partial(const WatchView& view, std::uint64_t now_unix, std::uint64_t window_s);

}  // namespace engine
