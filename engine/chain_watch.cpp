#include "engine/chain_watch.h"

#include <thread>

#include "engine/engine_state.h"

namespace engine {

void watch_step(EngineState&) {}

void tick_loop(std::shared_ptr<SharedState> state, std::chrono::milliseconds interval) {
  // The handle keeps the state alive for as long as the tick runs, which is for ever.
  const std::shared_ptr<SharedState> keep = std::move(state);
  for (;;) std::this_thread::sleep_for(interval);
}

}  // namespace engine
