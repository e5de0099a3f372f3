#include "engine/chain/tick.h"

#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include "engine/engine_state.h"
#include "engine/signer_client.h"

namespace engine {

namespace {

void prune_requests(PendingQueue& queue, std::int64_t now_ms, std::chrono::milliseconds life) {
  auto entries = queue.entries.lock();
  if (!entries) return;
  std::erase_if((*entries)->requests, [&](const PendingRequest& request) {
    // A request stamped after now is kept: it is not old, whatever the subtraction would say.
    return request.created <= now_ms && now_ms - request.created >= life.count();
  });
}

bool idle_too_long(const EngineState& state, std::int64_t now_ms, std::chrono::milliseconds minute) {
  const std::uint64_t minutes = state.settings.idle_lock_min;
  if (minutes == 0) return false;
  const std::int64_t idle = now_ms - state.last_activity;
  if (idle <= 0) return false;
  // A limit beyond what the clock can ever show never locks.
  const auto unit = static_cast<std::uint64_t>(minute.count());
  if (unit != 0 && minutes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / unit) {
    return false;
  }
  return static_cast<std::uint64_t>(idle) > minutes * unit;
}

}  // namespace

void tick_pass(SharedState& shared, const platform::Clock& clock, const TickTimings& timings) {
  std::optional<WatchStart> start;
  {
    auto held = shared.lock();
    if (!held) return;  // a holder failed: the tick never touches the state again
    EngineState& state = **held;
    catch_up_with_signer(state);  // a signer that ended is seen here, within a pass
    prune_requests(*state.pending, clock.monotonic_ms(), timings.request_life);
    start = watch_start(state);
  }
  // The node is asked without the state's lock: a node that hangs holds up the tick alone, never the
  // window, the websites or the person's lock.
  WatchFound found = watch_look(std::move(*start), WatchContext{clock, timings.node_limits});

  auto held = shared.lock();
  if (!held) return;
  EngineState& state = **held;
  catch_up_with_signer(state);
  if (still_current(state, found)) watch_store(state, std::move(found));

  if (state.watch || !is_unlocked(state)) return;
  if (!idle_too_long(state, clock.monotonic_ms(), timings.idle_minute)) return;
  // Whatever the signer answers, the quotes go: a lock that did not take is tried again next pass,
  // because the stored status still says unlocked.
  (void)signer_call(state.signer_client, "lock", core::JsonValue::object());
  state.quotes.clear();
  (void)refresh_status(state);
}

void tick_loop(std::shared_ptr<SharedState> state, const platform::Clock& clock, TickTimings timings) {
  // The handle keeps the state alive for as long as the tick runs, which is for ever.
  const std::shared_ptr<SharedState> keep = std::move(state);
  for (;;) {
    std::this_thread::sleep_for(timings.interval);
    tick_pass(*keep, clock, timings);
  }
}

}  // namespace engine
