#include "engine/window/window_handler.h"

#include <string_view>
#include <utility>

#include "core/shown_text.h"
#include "engine/http/secret_json.h"
#include "engine/window/static_files.h"
#include "platform/secure_buffer.h"

namespace engine {

namespace {

HttpResponse error_response(std::uint16_t status, std::string text) {
  core::JsonValue body = core::JsonValue::object();
  body.set("error", core::JsonValue::string(std::move(text)));
  return json_response(status, body);
}

}  // namespace

WindowHandler::WindowHandler(std::string prefix, std::shared_ptr<SharedState> state, WindowContext context)
    : prefix_(std::move(prefix)), state_(std::move(state)), context_(context) {
  // The client is never replaced and lives as long as the state, which this handler keeps alive.
  if (context_.signer != nullptr) return;
  if (auto held = state_->lock()) context_.signer = &(*held)->signer_client;
}

HttpResponse WindowHandler::handle(HttpRequest request) const {
  std::string_view path = request.path;
  path = path.substr(0, path.find('?'));
  if (!path.starts_with(prefix_)) return error_response(403, "no token");
  const std::string_view rest = path.substr(prefix_.size());
  if (!rest.starts_with("api/")) return serve_file(rest);
  auto answer = api_route(*state_, request, rest, context_);
  // The body may have held a password or recovery words; its storage never grew, so this is every copy.
  platform::wipe_string(request.body);
  // Escaped here and nowhere upstream: a route's error holds node and contract texts raw.
  if (!answer) return error_response(400, core::escape_shown(core::error_text(answer.error())));
  if (!carries_secrets(request.method, rest)) return json_response(200, *answer);
  // Written without a copy outside wiping storage; serve_request wipes the body once it is sent.
  platform::SecureBuffer text;
  append_json(text, *answer);
  wipe_json(*answer);
  return HttpResponse{200, "application/json", std::string(text.view()), std::nullopt};
}

HttpResponse WindowHandler::serve_file(std::string_view name) const {
  platform::FileSystem* files = nullptr;
  std::optional<std::string> ui_dir;
  {
    // Held only to copy the folder: files are read without the lock.
    auto held = state_->lock();
    if (!held) return not_found();
    files = &(*held)->files;
    ui_dir = (*held)->ui_dir;
  }
  return static_file(*files, ui_dir, name);
}

}  // namespace engine
