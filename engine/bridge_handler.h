#pragma once

// The website bridge: the engine's second HTTP endpoint on 127.0.0.1. It serves the page provider script
// at "/provider.js" to anyone, and answers the JSON-RPC 2.0 requests (one, or a batch) that websites post
// to "/rpc" through bridge_method. Every other path needs a website's Origin: answers carry that Origin as
// their CORS origin, whatever it names, since the bridge serves every website.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/json.h"
#include "engine/chain_watch.h"
#include "engine/engine_state.h"
#include "engine/http_server.h"
#include "platform/clock.h"

namespace engine {

// Thread-safe: one object serves every bridge connection.
class BridgeHandler final : public Handler {
 public:
  // `clock` must outlive the handler.
  BridgeHandler(std::shared_ptr<SharedState> state, std::uint16_t port, const platform::Clock& clock)
      : state_(std::move(state)), port_(port), clock_(clock) {}

  [[nodiscard]] HttpResponse handle(HttpRequest request) const override;

 private:
  std::shared_ptr<SharedState> state_;
  std::uint16_t port_;  // written into the script
  const platform::Clock& clock_;
};

// bridge_method of each element in order, on the caller's thread: approvals are waited for one at a time.
[[nodiscard]] core::JsonValue answer_batch(std::span<const core::JsonValue> elements, SharedState& state,
                                           std::string_view origin, const platform::Clock& clock);

// The bridge's thread body: binds 127.0.0.1:`port` and serves its connections for ever, at most
// bridge_connection_limit at once. When the port cannot be bound it writes
// "bridge: could not listen on 127.0.0.1:{port}: {error}" to standard error and returns: the engine runs
// on without a bridge. Also returns, after a line on standard error, when a thread cannot be started.
void bridge_listener(std::shared_ptr<SharedState> state, std::uint16_t port, const platform::Clock& clock);

}  // namespace engine
