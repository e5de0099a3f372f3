#include "engine/test_engine_state.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "core/chain.h"
#include "core/settlement.h"
#include "engine/data_records.h"
#include "testing/signer_process.h"

namespace engine_test {

core::Result<void> FakeSigner::write_line(std::string_view line) {
  // A request may come in pieces; only a piece ending in '\n' completes one.
  partial_ += line;
  if (!partial_.ends_with('\n')) return {};
  auto request = core::parse_json(partial_);
  // The buffer is cleared before the parse result is checked, so a bad line does not spoil the
  // next request.
  partial_.clear();
  if (!request) return std::unexpected(request.error());
  const core::JsonValue* op = request->find("op");
  // A missing or non-string op is recorded as "", which then falls through to the refusal.
  const std::string name = op != nullptr && op->is_string() ? *op->as_string() : std::string();
  ops.push_back(name);
  // The lock takes effect before its answer is built, so the lock reply already shows unlocked
  // false.
  if (name == "lock") unlocked = false;
  // Only "lock", and "status" while fail_status is false, succeed. Any other op, and "status" with
  // fail_status set, gets the fixed refusal below.
  if ((name == "status" && !fail_status) || name == "lock") {
    core::JsonValue answer = core::JsonValue::object();
    answer.set("ok", core::JsonValue::boolean(true)).set("result", signer_status(unlocked));
    answers_.push_back(core::to_json(answer) + "\n");
  } else {
    answers_.push_back("{\"error\":\"refused: not now\",\"ok\":false}\n");
  }
  return {};
}

core::Result<std::optional<std::string>> FakeSigner::read_line() {
  // With nothing queued, the result is an empty optional and not an error.
  if (answers_.empty()) return std::optional<std::string>();
  std::string answer = std::move(answers_.front());
  // Answers leave from the front, so replies keep the order of their requests.
  answers_.erase(answers_.begin());
  return std::optional<std::string>(std::move(answer));
}

core::JsonValue signer_status(bool unlocked) {
  core::JsonValue status = core::JsonValue::object();
  // The address is null and every other field is fixed; only `unlocked` follows the argument.
  status.set("address", core::JsonValue())
      .set("backed_up", core::JsonValue::boolean(true))
      .set("fresh_phrase_pending", core::JsonValue::boolean(false))
      .set("has_vault", core::JsonValue::boolean(true))
      .set("kind", core::JsonValue::string("key"))
      .set("unlocked", core::JsonValue::boolean(unlocked));
  return status;
}

engine::EngineState test_state(std::string rpc, engine::SignerClient client, platform::FileSystem& files) {
  engine::EngineState state = empty_state(files, "/nonexistent", settings_on(std::move(rpc)), std::move(client));
  state.signer_status = signer_status(true);
  return state;
}

std::shared_ptr<engine::SharedState> real_signer_state(std::string rpc, const std::string& data_dir,
                                                      platform::FileSystem& files) {
  // The environment setting asks the real signer for light key derivation.
  auto client = engine::SignerClient::start(corvan_testing::signer_program(), {"CORVAN_SIGNER_LIGHT_KDF=1"});
  if (!client) throw std::runtime_error(core::error_text(client.error()));
  engine::EngineState state = test_state(std::move(rpc), std::move(*client), files);
  state.data_dir = data_dir;
  state.network.chain_id = 31337;
  // Replaces the unlocked status set by test_state with an empty object.
  state.signer_status = core::JsonValue::object();
  core::JsonValue open = core::JsonValue::object();
  open.set("path", core::JsonValue::string((std::filesystem::path(data_dir) / "vault.json").string()));
  // Opens the vault at data_dir/vault.json; if this fails, or the signer fails to start, the
  // function throws instead of returning.
  if (!engine::signer_call(state.signer_client, "open", std::move(open))) throw std::runtime_error("open");
  return std::make_shared<engine::SharedState>(std::move(state));
}

// The same FakeSigner is passed as both ends of the client, so whatever write_line queues is what
// read_line returns.
TestEngine::TestEngine(std::string rpc) : state(test_state(std::move(rpc), engine::SignerClient(signer, signer), files)) {}

}  // namespace engine_test
