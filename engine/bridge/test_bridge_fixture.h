#pragma once

// A website's requests answered in the test's process by the engine's state around the real signer: for
// the tests of the website methods and of the transactions websites ask for.

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json.h"
#include "engine/engine_state.h"
#include "engine/pending_queue.h"
#include "platform/file_system.h"
#include "testing/platform_fakes.h"
#include "testing/temp_folder.h"

namespace engine_test {

inline constexpr std::string_view kOrigin = "https://shop.example";

// `text` parsed; throws on a test's own bad JSON.
core::JsonValue parse(std::string_view text);
// A website's answer to request id 1: the error, or the result given as JSON text.
std::string error_answer(std::int64_t code, std::string_view message);
std::string result_answer(std::string_view result);

// The clock stands still, so the person's decision never races a deadline unless the queue's wait is set
// to 0. A test's constructor opens the state (open_state), after a node of its own that the state uses.
class BridgeFixture : public ::testing::Test {
 protected:
  // The state around the real signer on chain 31337, on node `rpc`.
  void open_state(std::string rpc);

  // The state held; throws when the lock is poisoned.
  engine::SharedState::Guard lock();
  // Poisons the state's lock, as a thread that fails while holding it does.
  void poison();

  // The website's answer to `request` from `origin`.
  std::string call(std::string_view request, std::string_view origin = kOrigin);
  std::future<std::string> call_async(std::string request, std::string origin = std::string(kOrigin));
  // The first waiting request, as the window would list it; waits for it to arrive.
  engine::PendingRequest next_pending();
  std::size_t pending_count();

  corvan_testing::TempFolder dir_;
  platform::PosixFileSystem files_;
  corvan_testing::FakeClock clock_;
  std::shared_ptr<engine::SharedState> state_;
  std::shared_ptr<engine::PendingQueue> queue_;  // the state's, reachable after a poisoning
};

}  // namespace engine_test
