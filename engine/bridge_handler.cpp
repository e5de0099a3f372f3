#include "engine/bridge_handler.h"

#include <string>
#include <utility>

#include "core/error.h"
#include "engine/bridge_method.h"
#include "engine/connection_threads.h"
#include "engine/provider_script.h"
#include "engine/rpc_answers.h"
#include "platform/process_end.h"
#include "platform/tcp.h"

namespace engine {
namespace {

std::optional<std::string> origin_of(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (name == "origin") return value;
  }
  return std::nullopt;
}

bool is_website_origin(std::string_view origin) {
  return origin.starts_with("http://") || origin.starts_with("https://");
}

}  // namespace

HttpResponse BridgeHandler::handle(HttpRequest request) const {
  const std::optional<std::string> origin = origin_of(request);
  const std::string_view path = std::string_view(request.path).substr(0, request.path.find('?'));

  if (path == "/provider.js") {
    HttpResponse script{.status = 200,
                        .content_type = "text/javascript; charset=utf-8",
                        .body = provider_script(port_),
                        .cors_origin = std::nullopt};
    return origin ? with_cors(std::move(script), *origin) : script;
  }
  if (!origin || !is_website_origin(*origin)) {
    core::JsonValue body = core::JsonValue::object();
    body.set("error", core::JsonValue::string("a website's origin is needed"));
    return json_response(403, body);
  }
  if (request.method == "OPTIONS") {
    return with_cors(HttpResponse{.status = 204, .content_type = "text/plain", .body = {}, .cors_origin = {}},
                     *origin);
  }
  if (request.method != "POST" || path != "/rpc") return with_cors(not_found(), *origin);

  auto value = core::parse_json(request.body, core::kJsonRequestDepth);
  if (!value) return with_cors(json_response(400, rpc_error(core::JsonValue::null(), -32700, "bad JSON")), *origin);
  if (const auto* elements = value->as_array()) {
    return with_cors(json_response(200, answer_batch(*elements, *state_, *origin, clock_)), *origin);
  }
  return with_cors(json_response(200, bridge_method(*state_, *origin, *value, clock_)), *origin);
}

core::JsonValue answer_batch(std::span<const core::JsonValue> elements, SharedState& state,
                             std::string_view origin, const platform::Clock& clock) {
  core::JsonValue answers = core::JsonValue::array();
  for (const core::JsonValue& element : elements) answers.push(bridge_method(state, origin, element, clock));
  return answers;
}

void bridge_listener(std::shared_ptr<SharedState> state, std::uint16_t port, const platform::Clock& clock) {
  auto listener = platform::TcpListener::listen_loopback(port);
  if (!listener) {
    platform::write_error_text("bridge: could not listen on 127.0.0.1:" + std::to_string(port) + ": " +
                               core::error_text(listener.error()) + "\n");
    return;
  }
  ConnectionThreads threads("engine: bridge connection", bridge_connection_limit,
                            std::make_shared<const BridgeHandler>(std::move(state), port, clock));
  for (;;) {
    if (auto served = threads.serve_next(*listener); !served) {
      platform::write_error_text("engine: bridge connection thread: " + core::error_text(served.error()) + "\n");
      return;
    }
  }
}

}  // namespace engine
