#pragma once

// The engine state that the bridge's fuzz targets share: a watch-only wallet, one connected website, the
// node on a loopback port where nothing listens (forwarded calls fail at once), files in memory, and a
// signer that refuses everything. A decider thread answers every request the approval queue shows, yes
// or no as asked, so the paths after the person's decision are reached too.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/chain.h"
#include "core/json.h"
#include "core/settlement.h"
#include "engine/data_files.h"
#include "engine/engine_state.h"
#include "engine/pending_queue.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/memory_files.h"
#include "platform/clock.h"
#include "platform/line_stream.h"

namespace fuzz {

inline constexpr std::string_view kConnectedOrigin = "https://a.example";

class RefusingSigner final : public platform::LineWriter, public platform::LineReader {
 public:
  [[nodiscard]] core::Result<void> write_line(std::string_view) override { return {}; }
  [[nodiscard]] core::Result<std::optional<std::string>> read_line() override {
    return std::optional<std::string>(R"({"id":1,"ok":false,"error":"refused: watch-only"})" "\n");
  }
};

class StillClock final : public platform::Clock {
 public:
  [[nodiscard]] std::int64_t monotonic_ms() const override { return 1; }
  [[nodiscard]] std::uint64_t unix_seconds() const override { return 1700000000; }
};

struct BridgeWorld {
  MemoryFiles files;
  RefusingSigner signer;
  StillClock clock;
  std::shared_ptr<engine::SharedState> state;

  explicit BridgeWorld(bool websites_allowed) {
    auto queue = std::make_shared<engine::PendingQueue>();
    engine::Settings settings = engine::default_settings();
    settings.rpc = "http://127.0.0.1:1";
    settings.bridge_on = websites_allowed;
    state = std::make_shared<engine::SharedState>(engine::EngineState{
        .data_dir = "data",
        .files = files,
        .settings = std::move(settings),
        .network = core::devnet_network(),
        .history = {},
        .watch_view = {},
        .policy = core::default_policy(),
        .sites = {{std::string(kConnectedOrigin), 1, 2}},
        .ui_dir = std::nullopt,
        .last_activity = 0,
        .watch = engine::WatchFile{.watch_only = true, .address = core::Address{}, .created_unix = 1},
        .signer_status = core::JsonValue::object(),
        .quotes = {},
        .pending = queue,
        .signer_client = engine::SignerClient(signer, signer),
        .bridge_port = 26999,
    });
  }
};

// Answers every request the queue shows with `yes` until destroyed.
class Decider {
 public:
  Decider(engine::PendingQueue& queue, bool yes)
      : thread_([this, &queue, yes] {
          while (!done_.load()) {
            for (const engine::PendingRequest& request : engine::list_pending(queue)) {
              (void)engine::decide_pending(queue, request.id, yes);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
          }
        }) {}
  ~Decider() {
    done_.store(true);
    thread_.join();
  }
  Decider(const Decider&) = delete;
  Decider& operator=(const Decider&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// One answer object as bridge_method must give it: jsonrpc "2.0", the request's id, and exactly one of
// a result and an error {code: integer, message: text}.
inline void check_answer(const core::JsonValue& answer, const core::JsonValue& id) {
  const auto* members = answer.as_object();
  check(members != nullptr && members->size() == 3, "an answer without exactly three members", core::to_json(answer));
  const core::JsonValue* version = answer.find("jsonrpc");
  check(version != nullptr && version->as_string() != nullptr && *version->as_string() == "2.0",
        "an answer without jsonrpc 2.0", core::to_json(answer));
  const core::JsonValue* answered_id = answer.find("id");
  check(answered_id != nullptr && core::to_json(*answered_id) == core::to_json(id), "an answer with another id",
        core::to_json(answer));
  const core::JsonValue* error = answer.find("error");
  check((error != nullptr) != (answer.find("result") != nullptr), "an answer without exactly one outcome",
        core::to_json(answer));
  if (error != nullptr) {
    const core::JsonValue* code = error->find("code");
    const core::JsonValue* message = error->find("message");
    check(error->is_object() && error->as_object()->size() == 2 && code != nullptr && code->is_number() &&
              message != nullptr && message->is_string(),
          "an error that is not {code, message}", core::to_json(answer));
  }
}

// After a call: the state's lock is not poisoned, and the files written read back to the state.
inline void check_state(BridgeWorld& world) {
  auto held = world.state->lock();
  check(held.has_value(), "a request left the state's lock poisoned");
  const auto settings = world.files.files.find(engine::data_file_path("data", engine::settings_file));
  if (settings != world.files.files.end()) {
    const auto read = engine::parse_settings(settings->second);
    check(read.has_value() && *read == (*held)->settings, "settings.json does not read back to the state");
  }
  const auto sites = world.files.files.find(engine::data_file_path("data", engine::sites_file));
  if (sites != world.files.files.end()) {
    const auto read = engine::parse_sites(sites->second);
    check(read.has_value() && *read == (*held)->sites, "sites.json does not read back to the state");
  }
}

}  // namespace fuzz
