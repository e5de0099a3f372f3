#pragma once

// The website bridge: the engine's second HTTP endpoint on 127.0.0.1. It serves the page provider script
// at "/provider.js" to anyone, and answers the JSON-RPC 2.0 requests (one, or a batch) that websites post
// to "/rpc" through bridge_method. Every other path needs a website's Origin, as a browser writes it
// (core::browser_origin); other forms are refused as a missing one is. Answers carry that Origin as their
// CORS origin, whatever it names, since the bridge serves every website.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "engine/chain/chain_watch.h"
#include "engine/engine_state.h"
#include "engine/http/http_server.h"
#include "platform/clock.h"
#include "platform/tcp.h"

namespace engine {

// Thread-safe: one object serves every bridge connection.
class BridgeHandler final : public Handler {
 public:
  // `clock` must outlive the handler.
  BridgeHandler(std::shared_ptr<SharedState> state, std::uint16_t port, const platform::Clock& clock)
      : state_(std::move(state)), port_(port), clock_(clock) {}

  // A request whose client is not watched: its asks wait for the person or the deadline.
  [[nodiscard]] HttpResponse handle(HttpRequest request) const override;
  // An ask waiting for the person ends when `client` hangs up; the connection is then closed unanswered.
  [[nodiscard]] HttpResponse handle_watched(HttpRequest request, const ClientWatch& client) const override;

 private:
  std::shared_ptr<SharedState> state_;
  std::uint16_t port_;  // written into the script
  const platform::Clock& clock_;
};

// What one batch may cost: its number of requests, and the JSON text of its answers together. Whatever a
// page sends, a batch then holds the engine's memory to about max_answer_bytes and one node answer.
struct BatchLimits {
  std::size_t max_requests = 100;
  std::size_t max_answer_bytes = 8 << 20;
};

// The compact JSON text of the answers to a batch: bridge_method of each element in order, on the
// caller's thread, so approvals are waited for one at a time; each element is handed over whole and is
// gone once answered. A batch of more than limits.max_requests
// elements is not looked into: its answer is the single object {"error": {"code": -32005, "message": "a
// batch holds at most {max_requests} requests"}, "id": null, "jsonrpc": "2.0"}. Otherwise the answers
// are given in the elements' order while their text stays within limits.max_answer_bytes in all; from
// the first answer that would pass it on, each element is answered with its id and the error -32005 "the
// batch's answers passed {max_answer_bytes} bytes; ask for this one again on its own", and the elements
// after it are not handled at all. Once an element's ask saw `client` hang up, no later element is
// handled: the text then ends early, and nobody reads it.
[[nodiscard]] std::string answer_batch(std::vector<core::JsonValue> elements, SharedState& state,
                                       std::string_view origin, const platform::Clock& clock,
                                       const ClientWatch& client, const BatchLimits& limits = {});

// Binds 127.0.0.1:`port` for the bridge. When it cannot, writes "bridge: could not listen on
// 127.0.0.1:{port}: {error}" to standard error and gives nothing: the engine runs on without a bridge.
// Called before the ENGINE line, so a page the host opens at once finds the bridge listening (connections
// wait in the system's queue until serve_bridge accepts them).
[[nodiscard]] std::optional<platform::TcpListener> listen_bridge(std::uint16_t port);

// The bridge's thread body: serves the connections of `listener` for ever, at most
// bridge_connection_limit at once. Returns, after a line on standard error, when a thread cannot be
// started.
void serve_bridge(std::shared_ptr<SharedState> state, platform::TcpListener listener, const platform::Clock& clock);

}  // namespace engine
