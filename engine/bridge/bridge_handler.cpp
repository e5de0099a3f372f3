#include "engine/bridge/bridge_handler.h"

#include <string>
#include <utility>

#include "core/error.h"
#include "core/site_origin.h"
#include "core/site_rules.h"
#include "engine/bridge/bridge_method.h"
#include "engine/bridge/provider_script.h"
#include "engine/bridge/rpc_answers.h"
#include "engine/http/connection_threads.h"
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

// The message of the -32700 answer to a body that is not read.
std::string unread_body_message(const core::Error& error) {
  if (core::passed_value_bound(error, core::kMaxSiteValues)) {
    return "a request holds at most " + std::to_string(core::kMaxSiteValues) + " values";
  }
  return "bad JSON";
}

}  // namespace

HttpResponse BridgeHandler::handle(HttpRequest request) const { return handle_watched(std::move(request), {}); }

HttpResponse BridgeHandler::handle_watched(HttpRequest request, const ClientWatch& client) const {
  const std::optional<std::string> origin = origin_of(request);
  const std::string_view path = std::string_view(request.path).substr(0, request.path.find('?'));

  if (path == "/provider.js") {
    HttpResponse script{.status = 200,
                        .content_type = "text/javascript; charset=utf-8",
                        .body = provider_script(port_),
                        .cors_origin = std::nullopt};
    return origin ? with_cors(std::move(script), *origin) : script;
  }
  // Sites are told apart by their Origin text, so a spelling no browser sends is refused like none: it
  // would be another site for the same website.
  if (!origin || !core::browser_origin(*origin)) {
    core::JsonValue body = core::JsonValue::object();
    body.set("error", core::JsonValue::string("a website's origin is needed"));
    return json_response(403, body);
  }
  if (request.method == "OPTIONS") {
    return with_cors(HttpResponse{.status = 204, .content_type = "text/plain", .body = {}, .cors_origin = {}},
                     *origin);
  }
  if (request.method != "POST" || path != "/rpc") return with_cors(not_found(), *origin);

  // Bounded by its values as by its bytes: a megabyte of tiny values would otherwise take thirty.
  auto value = core::parse_json(request.body, core::kJsonRequestDepth, core::kMaxSiteValues);
  // The value holds what the body said: its bytes go now, not after an ask that may wait minutes.
  std::string().swap(request.body);
  if (!value) {
    return with_cors(json_response(400, rpc_error(core::JsonValue::null(), -32700, unread_body_message(value.error()))),
                     *origin);
  }
  if (auto* elements = value->as_array()) {
    return with_cors(HttpResponse{.status = 200,
                                  .content_type = "application/json",
                                  .body = answer_batch(std::move(*elements), *state_, *origin, clock_, client),
                                  .cors_origin = {}},
                     *origin);
  }
  return with_cors(HttpResponse{.status = 200,
                                .content_type = "application/json",
                                .body = bridge_method(*state_, *origin, std::move(*value), clock_, client),
                                .cors_origin = {}},
                   *origin);
}

std::string answer_batch(std::vector<core::JsonValue> elements, SharedState& state, std::string_view origin,
                         const platform::Clock& clock, const ClientWatch& client, const BatchLimits& limits) {
  if (elements.size() > limits.max_requests) {
    return core::to_json(rpc_error(core::JsonValue::null(), kLimitExceeded,
                                   "a batch holds at most " + std::to_string(limits.max_requests) + " requests"));
  }
  // Kept as text: a parsed answer takes several times the memory of its JSON.
  std::string answers = "[";
  std::size_t answer_bytes = 0;
  bool over = false;
  for (core::JsonValue& element : elements) {
    // The rest of a batch whose page left would only queue asks for nobody and call the node for nothing.
    if (client.seen_leaving()) break;
    // Kept for an answer too large to give: the element itself goes to bridge_method, and is gone with it.
    const core::JsonValue* id_member = element.find("id");
    core::JsonValue id = id_member != nullptr ? *id_member : core::JsonValue::null();
    std::string answer;
    if (!over) {
      answer = bridge_method(state, origin, std::move(element), clock, client);
      over = answer.size() > limits.max_answer_bytes - answer_bytes;
      if (!over) answer_bytes += answer.size();
    }
    if (over) {
      answer = core::to_json(rpc_error(std::move(id), kLimitExceeded,
                                       "the batch's answers passed " + std::to_string(limits.max_answer_bytes) +
                                           " bytes; ask for this one again on its own"));
    }
    if (answers.size() > 1) answers += ',';
    answers += answer;
  }
  answers += ']';
  return answers;
}

std::optional<platform::TcpListener> listen_bridge(std::uint16_t port) {
  auto listener = platform::TcpListener::listen_loopback(port);
  if (listener) return std::move(*listener);
  platform::write_error_text("bridge: could not listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             core::error_text(listener.error()) + "\n");
  return std::nullopt;
}

void serve_bridge(std::shared_ptr<SharedState> state, platform::TcpListener listener, const platform::Clock& clock) {
  const std::uint16_t port = listener.port();
  ConnectionThreads threads("engine: bridge connection", bridge_connection_limit,
                            std::make_shared<const BridgeHandler>(std::move(state), port, clock));
  for (;;) {
    if (auto served = threads.serve_next(listener); !served) {
      platform::write_error_text("engine: bridge connection thread: " + core::error_text(served.error()) + "\n");
      return;
    }
  }
}

}  // namespace engine
