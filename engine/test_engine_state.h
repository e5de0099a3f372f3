#pragma once

// Engine states built in the test's process, for tests that run engine code without the engine
// process.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/chain.h"
#include "core/json.h"
#include "core/settlement.h"
#include "engine/engine_state.h"
#include "engine/signer_client.h"
#include "platform/file_system.h"
#include "platform/line_stream.h"
#include "platform/poisonable_lock.h"

namespace engine_test {

// A state with nothing recorded: no history, sites, quotes, watch record or window folder, an empty
// approval queue, an empty signer status, the development network and the default policy. `files` and
// the streams behind `client` must outlive the state.
inline engine::EngineState empty_state(platform::FileSystem& files, std::string data_dir, engine::Settings settings,
                                       engine::SignerClient client) {
  return engine::EngineState{
      .data_dir = std::move(data_dir),
      .files = files,
      .settings = std::move(settings),
      .network = core::devnet_network(),
      .history = {},
      .watch_view = {},
      .policy = core::default_policy(),
      .sites = {},
      .ui_dir = std::nullopt,
      .last_activity = 0,
      .watch = std::nullopt,
      .signer_status = core::JsonValue::object(),
      .quotes = {},
      .pending = std::make_shared<engine::PendingQueue>(),
      .signer_client = std::move(client),
      .bridge_port = 0,
  };
}

// The default settings with the node at `rpc`.
inline engine::Settings settings_on(std::string rpc) {
  engine::Settings settings = engine::default_settings();
  settings.rpc = std::move(rpc);
  return settings;
}

// Leaves `lock` poisoned, as a holder that fails would (a route that throws, a decision that fails).
template <typename T>
void poison(platform::PoisonableLock<T>& lock) {
  try {
    auto held = lock.lock();
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

// Settings on a node nobody serves, no history, no sites, no watch record, an empty signer status, and the
// signer behind the given streams. `files`, `signer_input` and `signer_output` must outlive the state.
inline engine::EngineState test_state(platform::FileSystem& files, std::string data_dir,
                                      std::optional<std::string> ui_dir, platform::LineWriter& signer_input,
                                      platform::LineReader& signer_output) {
  engine::EngineState state = empty_state(files, std::move(data_dir), settings_on("http://127.0.0.1:9/"),
                                          engine::SignerClient(signer_input, signer_output));
  state.ui_dir = std::move(ui_dir);
  return state;
}

// A signer without a process: records the op of each request and answers "lock" and "status" with a
// status object whose "unlocked" is its field's value ("lock" clears the field first). A "status" fails
// while fail_status is set; every other op fails.
class FakeSigner final : public platform::LineWriter, public platform::LineReader {
 public:
  [[nodiscard]] core::Result<void> write_line(std::string_view line) override;
  [[nodiscard]] core::Result<std::optional<std::string>> read_line() override;

  std::vector<std::string> ops;  // in the order asked
  bool unlocked = true;
  bool fail_status = false;

 private:
  std::string partial_;                 // the request line being written
  std::vector<std::string> answers_;    // lines not yet read
};

// The status object of a signer with a vault, unlocked or not.
[[nodiscard]] core::JsonValue signer_status(bool unlocked);

// A state as start-up leaves it before its watch step: the node at `rpc`, the signer behind `client`,
// its status that of an unlocked vault without an address (so a watch step asks no balance).
// `files` must outlive the state.
[[nodiscard]] engine::EngineState test_state(std::string rpc, engine::SignerClient client,
                                             platform::FileSystem& files);

// The state around the real signer (light profile) with "vault.json" in `data_dir` opened and no wallet
// yet, on chain 31337 like the development chain, the node at `rpc`, the signer status empty. Throws
// std::runtime_error when the signer does not start or open. `files` must outlive the state.
[[nodiscard]] std::shared_ptr<engine::SharedState> real_signer_state(std::string rpc, const std::string& data_dir,
                                                                     platform::FileSystem& files);

// test_state over a FakeSigner. Not movable: the state refers to the signer and the files beside it.
class TestEngine {
 public:
  explicit TestEngine(std::string rpc);
  TestEngine(const TestEngine&) = delete;
  TestEngine& operator=(const TestEngine&) = delete;

  FakeSigner signer;
  platform::PosixFileSystem files;
  engine::EngineState state;
};

}  // namespace engine_test
