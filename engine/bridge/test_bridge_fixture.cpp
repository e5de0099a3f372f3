#include "engine/bridge/test_bridge_fixture.h"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include "engine/bridge/bridge_method.h"
#include "engine/test_engine_state.h"

namespace engine_test {

core::JsonValue parse(std::string_view text) {
  auto value = core::parse_json(text);
  if (!value) throw std::runtime_error("bad test JSON: " + std::string(text));
  return std::move(*value);
}

std::string error_answer(std::int64_t code, std::string_view message) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":)" + core::json_quote(message) +
         R"(},"id":1,"jsonrpc":"2.0"})";
}

std::string result_answer(std::string_view result) {
  return R"({"id":1,"jsonrpc":"2.0","result":)" + std::string(result) + "}";
}

void BridgeFixture::open_state(std::string rpc) {
  state_ = real_signer_state(std::move(rpc), dir_.path().string(), files_);
  clock_.unix = 1'700'000'000;
  queue_ = lock()->pending;
}

engine::SharedState::Guard BridgeFixture::lock() {
  auto held = state_->lock();
  if (!held) throw std::runtime_error("poisoned");
  return std::move(*held);
}

void BridgeFixture::poison() {
  engine_test::poison(*state_);
}

std::string BridgeFixture::call(std::string_view request, std::string_view origin) {
  return engine::bridge_method(*state_, origin, parse(request), clock_, engine::ClientWatch());
}

std::future<std::string> BridgeFixture::call_async(std::string request, std::string origin) {
  return std::async(std::launch::async, [this, request, origin] { return call(request, origin); });
}

engine::PendingRequest BridgeFixture::next_pending() {
  for (;;) {
    auto listed = engine::list_pending(*queue_);
    if (!listed.empty()) return listed.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::size_t BridgeFixture::pending_count() { return engine::list_pending(*queue_).size(); }

}  // namespace engine_test
