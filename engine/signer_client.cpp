#include "engine/signer_client.h"

#include <utility>

#include "core/unicode.h"
#include "engine/engine_state.h"

namespace engine {

core::Result<SignerClient> SignerClient::start(const std::string& program, std::vector<std::string> environment) {
  auto child = platform::ChildProcess::start(
      {program, {}, std::move(environment), platform::ChildSpec::ErrorStream::Inherit});
  if (!child) {
    // Our own text replaces the system's, which the message already carries.
    return core::fail_io("starting the signer " + program + ": " + core::error_text(child.error()));
  }
  auto link = std::make_unique<platform::PoisonableLock<Link>>();
  {
    auto held = link->lock();  // nobody else can reach the new lock: it cannot be poisoned
    Link& l = **held;
    l.child.emplace(std::move(*child));
    l.input = &l.child->input();
    l.output = &l.child->output();
  }
  return SignerClient(std::move(link));
}

SignerClient::SignerClient(platform::LineWriter& input, platform::LineReader& output)
    : link_(std::make_unique<platform::PoisonableLock<Link>>(Link{std::nullopt, &input, &output, 1})) {}

std::optional<int> SignerClient::process_id() {
  auto held = link_->lock();
  if (!held || !(*held)->child) return std::nullopt;
  return (*held)->child->pid();
}

core::Result<core::JsonValue> signer_call(SignerClient& client, std::string_view op, core::JsonValue params) {
  auto held = client.link_->lock();
  if (!held) return core::fail(core::ErrorKind::Refused, "signer lock");
  SignerClient::Link& link = **held;
  const std::uint64_t id = link.next_id++;

  core::JsonValue request = params.is_object() ? std::move(params) : core::JsonValue::object();
  request.set("id", core::JsonValue::number(id));
  request.set("op", core::JsonValue::string(std::string(op)));
  if (auto written = link.input->write_line(core::to_json(request)); !written) {
    return std::unexpected(written.error());
  }
  if (auto written = link.input->write_line("\n"); !written) return std::unexpected(written.error());

  auto line = link.output->read_line();
  if (!line) return std::unexpected(line.error());
  if (!*line) return core::fail(core::ErrorKind::Refused, "the signer stopped");
  if (!core::is_valid_utf8(**line)) return core::fail_io("stream did not contain valid UTF-8");
  auto answer = core::parse_json(**line);
  if (!answer) return std::unexpected(answer.error());

  const core::JsonValue* ok = answer->find("ok");
  if (ok != nullptr && ok->as_bool() == true) {
    const core::JsonValue* result = answer->find("result");
    return result != nullptr ? *result : core::JsonValue::null();
  }
  const core::JsonValue* error = answer->find("error");
  if (error != nullptr && error->is_string()) {
    // The signer sends a refusal's text with its "refused: " already; the Refused error adds it again.
    std::string_view text = *error->as_string();
    if (text.starts_with(core::kRefusedPrefix)) text.remove_prefix(core::kRefusedPrefix.size());
    return core::fail(core::ErrorKind::Refused, std::string(text));
  }
  return core::fail(core::ErrorKind::Refused, "signer error");
}

core::Result<void> refresh_status(EngineState& state) {
  auto status = signer_call(state.signer_client, "status", core::JsonValue::object());
  if (!status) return std::unexpected(status.error());
  state.signer_status = std::move(*status);
  return {};
}

}  // namespace engine
