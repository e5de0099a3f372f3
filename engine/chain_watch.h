#pragma once

// The engine's picture of the node and the chain (`WatchView`), refreshed by watch_step once at start-up
// and by the tick thread every few seconds.
//
// For now watch_step leaves the view as it is and the tick only sleeps.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/u256.h"
#include "platform/poisonable_lock.h"

namespace engine {

struct EngineState;
using SharedState = platform::PoisonableLock<EngineState>;

// A head block seen by an earlier step.
struct SeenBlock {
  std::uint64_t number = 0;
  std::string hash;  // exactly as the node sent it; empty when absent or not text
};

// A reorganisation seen at the head.
struct ReorgEvent {
  std::uint64_t at_unix = 0;  // system time when it was detected
  std::uint64_t depth = 0;    // blocks replaced
};

// The initial values are those of a node not yet asked: nothing known, not reachable, no balance.
struct WatchView {
  std::uint64_t chain_id = 0;           // 0 after a failed step
  std::string genesis;                  // lower-case "0x" hex; empty when unknown
  std::uint64_t head = 0;
  std::uint64_t head_unix = 0;          // the head block's time; 0 when unknown
  bool node_ok = false;                 // the last step got the chain id and the block number
  std::string last_error;               // the error that failed the last step; empty after a success
  std::optional<core::U256> balance;    // the wallet's balance at "latest", in units of 10^-18 CVN
  std::deque<SeenBlock> recent_blocks;  // oldest first, at most 256
  std::vector<ReorgEvent> reorg_events; // oldest first, none older than seven days
};

// One look at the node, recorded in the state's watch view; never fails.
// REQUIRES: the caller holds the state's lock (or owns the state alone, at start-up).
void watch_step(EngineState& state);

// The tick thread's body: a pass every `interval` on the shared state, for ever.
[[noreturn]] void tick_loop(std::shared_ptr<SharedState> state, std::chrono::milliseconds interval);

}  // namespace engine
