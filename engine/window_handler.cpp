/*
 * Picks each window request's JSON error answer from its path alone: the query is dropped, then
 * the prefix check and an "api/" start choose between 403, 400 and 404.
 */
#include "engine/window_handler.h"

#include <string_view>

namespace engine {

namespace {

HttpResponse error_response(std::uint16_t status, std::string text) {
  core::JsonValue body = core::JsonValue::object();
  body.set("error", core::JsonValue::string(std::move(text)));
  return json_response(status, body);
}

}  // namespace

HttpResponse WindowHandler::handle(HttpRequest request) const {
  std::string_view path = request.path;
  // When no '?' is present, find gives npos and substr keeps the whole path.
  path = path.substr(0, path.find('?'));
  if (!path.starts_with(prefix_)) return error_response(403, "no token");
  const std::string_view rest = path.substr(prefix_.size());
  if (rest.starts_with("api/")) return error_response(400, "not in this build");
  return not_found();
}

}  // namespace engine
