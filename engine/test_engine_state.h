#pragma once

// An engine state built in the test's process, for tests that run window code without the engine
// process: settings on a node nobody serves, no history, no sites, no watch record, an empty signer
// status, and the signer behind the given streams.

#include <memory>
#include <optional>
#include <string>

#include "core/chain.h"
#include "core/json.h"
#include "core/settlement.h"
#include "engine/engine_state.h"
#include "platform/file_system.h"
#include "platform/line_stream.h"

namespace engine_test {

// `files`, `signer_input` and `signer_output` must outlive the state.
inline engine::EngineState test_state(platform::FileSystem& files, std::string data_dir,
                                      std::optional<std::string> ui_dir, platform::LineWriter& signer_input,
                                      platform::LineReader& signer_output) {
  engine::Settings settings = engine::default_settings();
  settings.rpc = "http://127.0.0.1:9/";
  return engine::EngineState{
      .data_dir = std::move(data_dir),
      .files = files,
      .settings = std::move(settings),
      .network = core::devnet_network(),
      .history = {},
      .watch_view = {},
      .policy = core::default_policy(),
      .sites = {},
      .ui_dir = std::move(ui_dir),
      .last_activity = 0,
      .watch = std::nullopt,
      .signer_status = core::JsonValue::object(),
      .quotes = {},
      .pending = std::make_shared<engine::PendingQueue>(),
      .signer_client = engine::SignerClient(signer_input, signer_output),
      .bridge_port = 0,
  };
}

}  // namespace engine_test
