#pragma once

// The tick: the engine's only timer. Each pass drops website requests that waited too long, refreshes
// the chain watcher's view, and locks the wallet after a stretch without window activity.

#include <chrono>
#include <memory>

#include "engine/chain/chain_watch.h"
#include "platform/clock.h"
#include "rpc/rpc_client.h"

namespace engine {

// The tick's waits and limits; the program uses these values, tests shorten them.
struct TickTimings {
  std::chrono::milliseconds interval{5000};          // the sleep before each pass
  std::chrono::milliseconds request_life{185000};    // a website request this old is dropped
  std::chrono::milliseconds idle_minute{60000};      // the unit of the settings' idle_lock_min
  rpc::RpcLimits node_limits{};
};

// One pass of the tick, without the sleep. Under the state's lock: the state brought in line with the
// signer (catch_up_with_signer, which sees a signer that ended), website requests at least
// `request_life` old removed from the approval queue (skipped when the queue's lock is poisoned), and
// what the watch step needs copied. Without the lock: the node asked (watch_look). Under the lock again:
// the result stored, unless the node's URL, the network or the wallet's address changed meanwhile (then
// it is dropped, and the next pass looks again); then the wallet is locked when idle_lock_min is not 0,
// the wallet is not watch-only, the signer's status says "unlocked" true and more than idle_lock_min
// minutes have passed since the person's last window call: "lock", every quote dropped, then "status"
// stored (a failure keeps the old status, so the next pass locks again). A poisoned state lock skips
// the rest of the pass.
// `clock` gives the monotonic time of ages and idleness and the system time of the watch step.
void tick_pass(SharedState& state, const platform::Clock& clock, const TickTimings& timings);

// The tick thread's body: a pass every `timings.interval`, the first one interval after the start, for
// ever. `clock` must outlive the process.
[[noreturn]] void tick_loop(std::shared_ptr<SharedState> state, const platform::Clock& clock, TickTimings timings);

}  // namespace engine
