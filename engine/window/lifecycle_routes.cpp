#include "engine/window/lifecycle_routes.h"

#include <span>
#include <thread>
#include <utility>

#include "core/address.h"
#include "engine/data_files.h"
#include "engine/engine_state.h"
#include "engine/http/request_helpers.h"
#include "engine/http/secret_json.h"
#include "engine/signer_client.h"
#include "platform/clock.h"
#include "platform/detached_thread.h"
#include "platform/process_end.h"

namespace engine {

namespace {

core::Result<core::JsonValue> refused_existing_wallet() {
  return core::fail(core::ErrorKind::Refused, "a wallet already exists on this machine");
}

// A signer operation that changes the vault or the key, then the status refresh that makes the screen
// follow it; the operation's result is the answer. A failed refresh is returned, the signer's change stands.
core::Result<core::JsonValue> change_then_refresh(EngineState& state, std::string_view op, core::JsonValue params) {
  auto result = signer_call(state.signer_client, op, std::move(params));
  if (!result) return result;
  if (auto refreshed = refresh_status(state); !refreshed) return std::unexpected(std::move(refreshed.error()));
  return result;
}

// A signer operation whose request or answer carries a secret, then the status refresh; the answer moves
// out of its wiping tree and is the window handler's to wipe once written (a route of Carries::Secrets).
core::Result<core::JsonValue> secret_change_then_refresh(EngineState& state, std::string_view op,
                                                         std::span<const SecretMember> members) {
  auto answer = signer_call_secret(state.signer_client, op, members);
  if (!answer) return std::unexpected(std::move(answer.error()));
  core::JsonValue result = std::move(answer->value());
  if (auto refreshed = refresh_status(state); !refreshed) {
    wipe_json(result);
    return std::unexpected(std::move(refreshed.error()));
  }
  return result;
}

core::Result<core::JsonValue> import_watch_only(EngineState& state, std::string_view data) {
  auto address = core::parse_address(data);
  if (!address) return std::unexpected(std::move(address.error()));
  WatchFile record{.watch_only = true, .address = *address, .created_unix = platform::now_unix()};
  // Written before the state changes: a record the file does not hold would be lost at the next start.
  auto written = state.files.replace_file(data_file_path(state.data_dir, watch_file), serialize_watch_file(record));
  if (!written) return std::unexpected(std::move(written.error()));
  state.watch = record;
  core::JsonValue answer = core::JsonValue::object();
  answer.set("address", core::JsonValue::string(core::checksum_text(*address)));
  return answer;
}

// The websites were connected to the wallet just removed: a later wallet's address is theirs only after
// a new yes. A sites.json that cannot be written fails the call; the connections are gone from memory.
core::Result<void> end_site_connections(EngineState& state) {
  if (state.sites.empty()) return {};
  state.sites.clear();
  auto written = write_sites(state);
  if (written) return {};
  return core::fail_io(core::fill("the wallet was removed, but sites.json could not be written ({}); its website "
                                  "connections end only until the engine stops: remove them in the settings",
                                  {core::error_text(written.error())}));
}

}  // namespace

core::Result<core::JsonValue> import_wallet(EngineState& state, std::string_view mode, std::string_view data,
                                            std::string_view password) {
  if (screen_name(state) != "welcome") return refused_existing_wallet();
  // The network's chain id goes with a new vault: the signer keeps it as a hint.
  const core::JsonValue chain_id = core::JsonValue::number(state.network.chain_id);
  if (mode == "seed") {
    const SecretMember members[] = {{.name = "chain_id", .value = &chain_id},
                                    {.name = "password", .text = password},
                                    {.name = "phrase", .text = data}};
    return secret_change_then_refresh(state, "import_phrase", members);
  }
  if (mode == "key") {
    const SecretMember members[] = {{.name = "chain_id", .value = &chain_id},
                                    {.name = "key", .text = data},
                                    {.name = "password", .text = password}};
    return secret_change_then_refresh(state, "import_key", members);
  }
  if (mode == "watch") return import_watch_only(state, data);
  return core::fail(core::ErrorKind::Input, "unknown import mode " + std::string(mode));
}

core::Result<core::JsonValue> create_route(EngineState& state, const RouteCall& call) {
  if (screen_name(state) != "welcome") return refused_existing_wallet();
  auto password = required_text_in_place(call.body, "password");
  if (!password) return std::unexpected(std::move(password.error()));
  const core::JsonValue chain_id = core::JsonValue::number(state.network.chain_id);
  const SecretMember members[] = {{.name = "chain_id", .value = &chain_id}, {.name = "password", .text = *password}};
  return secret_change_then_refresh(state, "create", members);
}

core::Result<core::JsonValue> confirm_route(EngineState& state, const RouteCall& call) {
  const core::JsonValue* checks = call.body.find("checks");
  const core::JsonValue none = core::JsonValue::array();
  const SecretMember members[] = {{.name = "checks", .value = checks != nullptr ? checks : &none}};
  return secret_change_then_refresh(state, "confirm_words", members);
}

core::Result<core::JsonValue> import_route(EngineState& state, const RouteCall& call) {
  auto mode = required_text_in_place(call.body, "mode");
  if (!mode) return std::unexpected(std::move(mode.error()));
  auto data = required_text_in_place(call.body, "data");
  if (!data) return std::unexpected(std::move(data.error()));
  const core::JsonValue* given = call.body.find("password");
  const std::string* password = given != nullptr ? given->as_string() : nullptr;
  return import_wallet(state, *mode, *data, password != nullptr ? std::string_view(*password) : std::string_view());
}

core::Result<core::JsonValue> unlock_route(EngineState& state, const RouteCall& call) {
  auto password = required_text_in_place(call.body, "password");
  if (!password) return std::unexpected(std::move(password.error()));
  const SecretMember members[] = {{.name = "password", .text = *password}};
  return secret_change_then_refresh(state, "unlock", members);
}

core::Result<core::JsonValue> lock_route(EngineState& state, const RouteCall&) {
  auto result = signer_call(state.signer_client, "lock", core::JsonValue::object());
  if (!result) return result;
  // A quote made while unlocked must not be sent after the person locked the wallet.
  state.quotes.clear();
  if (auto refreshed = refresh_status(state); !refreshed) return std::unexpected(std::move(refreshed.error()));
  return result;
}

core::Result<core::JsonValue> reveal_route(EngineState& state, const RouteCall& call) {
  if (state.watch) return core::fail(core::ErrorKind::Refused, "a watch-only wallet has no words and no key here");
  auto password = required_text_in_place(call.body, "password");
  if (!password) return std::unexpected(std::move(password.error()));
  const SecretMember members[] = {{.name = "password", .text = *password}};
  auto answer = signer_call_secret(state.signer_client, "reveal", members);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->value());
}

core::Result<core::JsonValue> remove_route(EngineState& state, const RouteCall& call) {
  if (state.watch) {
    const std::string path = data_file_path(state.data_dir, watch_file);
    if (state.files.exists(path)) {
      if (auto removed = state.files.remove_file(path); !removed) return std::unexpected(std::move(removed.error()));
    }
    state.watch.reset();
    if (auto ended = end_site_connections(state); !ended) return std::unexpected(std::move(ended.error()));
    core::JsonValue answer = core::JsonValue::object();
    answer.set("removed", core::JsonValue::boolean(true));
    return answer;
  }
  auto password = required_text_in_place(call.body, "password");
  if (!password) return std::unexpected(std::move(password.error()));
  const SecretMember members[] = {{.name = "password", .text = *password}};
  auto removed = secret_change_then_refresh(state, "remove", members);
  if (!removed) return removed;
  if (auto ended = end_site_connections(state); !ended) return std::unexpected(std::move(ended.error()));
  return removed;
}

core::Result<core::JsonValue> backed_up_route(EngineState& state, const RouteCall&) {
  return change_then_refresh(state, "set_backed_up", core::JsonValue::object());
}

core::Result<core::JsonValue> quit_route(EngineState& state, const RouteCall& call) {
  // A signer that has gone cannot stop the window from ending the engine.
  (void)signer_call(state.signer_client, "lock", core::JsonValue::object());
  auto started = platform::start_detached("engine: exit", [delay = call.window.quit_delay] { delayed_exit(delay); });
  if (!started) return std::unexpected(std::move(started.error()));
  core::JsonValue answer = core::JsonValue::object();
  answer.set("ok", core::JsonValue::boolean(true));
  return answer;
}

void delayed_exit(std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  platform::end_process(0, "");
}

}  // namespace engine
