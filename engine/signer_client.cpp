#include "engine/signer_client.h"

#include <utility>

#include "core/unicode.h"
#include "engine/engine_state.h"

namespace engine {

namespace {

bool is_true(const core::JsonValue* value) { return value != nullptr && value->as_bool() == true; }

core::Result<platform::ChildProcess> start_child(const std::string& program, std::vector<std::string> environment) {
  auto child = platform::ChildProcess::start(
      {program, {}, std::move(environment), platform::ChildSpec::ErrorStream::Inherit});
  if (!child) {
    // Our own text replaces the system's, which the message already carries.
    return core::fail_io("starting the signer " + program + ": " + core::error_text(child.error()));
  }
  return child;
}

std::unexpected<core::Error> stopped() { return core::fail(core::ErrorKind::Refused, "the signer stopped"); }

}  // namespace

core::Result<SignerClient> SignerClient::start(const std::string& program, std::vector<std::string> environment) {
  auto child = start_child(program, environment);
  if (!child) return std::unexpected(std::move(child.error()));
  auto link = std::make_unique<platform::PoisonableLock<Link>>();
  {
    auto held = link->lock();  // nobody else can reach the new lock: it cannot be poisoned
    Link& l = **held;
    l.child.emplace(std::move(*child));
    l.input = &l.child->input();
    l.output = &l.child->output();
    l.program = program;
    l.environment = std::move(environment);
  }
  return SignerClient(std::move(link));
}

SignerClient::SignerClient(platform::LineWriter& input, platform::LineReader& output)
    : link_(std::make_unique<platform::PoisonableLock<Link>>(Link{.input = &input, .output = &output})) {}

namespace {

// Drops an ended or broken child: it is killed (when it still runs) and reaped, its pipes closed. A lock
// event, since a signer that ran unlocked no longer holds the key.
template <typename Link>
void forget_child(Link& link) {
  if (!link.child) return;
  link.child.reset();
  link.input = nullptr;
  link.output = nullptr;
  ++link.lock_events;
}

template <typename Link>
void reap_if_ended(Link& link) {
  if (link.child && link.child->has_ended()) forget_child(link);
}

// Writes one request line and reads its answer line; the answer's parse and meaning are the caller's.
// A broken pipe or the end of the output is "the signer stopped".
template <typename Link>
core::Result<std::string> exchange(Link& link, std::string_view op, core::JsonValue params) {
  const std::uint64_t id = link.next_id++;
  core::JsonValue request = params.is_object() ? std::move(params) : core::JsonValue::object();
  request.set("id", core::JsonValue::number(id));
  request.set("op", core::JsonValue::string(std::string(op)));
  // A broken pipe is not shown as such: what the person needs to know is that the signer is gone.
  if (!link.input->write_line(core::to_json(request)) || !link.input->write_line("\n")) return stopped();
  auto line = link.output->read_line();
  if (!line || !*line) return stopped();
  return std::move(**line);
}

core::Result<core::JsonValue> answer_of(const std::string& line) {
  if (!core::is_valid_utf8(line)) return core::fail_io("stream did not contain valid UTF-8");
  auto answer = core::parse_json(line);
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

// One request and its answer on the running signer; a pipe that broke ends and forgets a child signer.
template <typename Link>
core::Result<core::JsonValue> ask(Link& link, std::string_view op, core::JsonValue params) {
  auto line = exchange(link, op, std::move(params));
  if (!line) {
    forget_child(link);
    return std::unexpected(std::move(line.error()));
  }
  return answer_of(*line);
}

// A new child from the program the first was started from, opened as the last one was.
template <typename Link>
core::Result<void> start_again(Link& link) {
  auto child = start_child(link.program, link.environment);
  if (!child) return std::unexpected(std::move(child.error()));
  link.child.emplace(std::move(*child));
  link.input = &link.child->input();
  link.output = &link.child->output();
  if (!link.opening) return {};
  auto opened = ask(link, "open", *link.opening);
  if (!opened) {
    forget_child(link);
    return std::unexpected(std::move(opened.error()));
  }
  return {};
}

}  // namespace

std::optional<int> SignerClient::process_id() {
  auto held = link_->lock();
  if (!held || !(*held)->child) return std::nullopt;
  return (*held)->child->pid();
}

std::optional<SignerWatch> SignerClient::watch() {
  auto held = link_->lock();
  if (!held) return std::nullopt;
  Link& link = **held;
  reap_if_ended(link);
  return SignerWatch{link.lock_events, link.input != nullptr};
}

core::Result<core::JsonValue> SignerClient::request(std::string_view op, core::JsonValue params, Kind kind) {
  auto held = link_->lock();
  if (!held) return core::fail(core::ErrorKind::Refused, "signer lock");
  Link& link = **held;
  reap_if_ended(link);
  if (link.input == nullptr) {
    if (link.program.empty()) return stopped();
    if (auto started = start_again(link); !started) return std::unexpected(std::move(started.error()));
  }
  const core::JsonValue opening = kind == Kind::Open ? params : core::JsonValue();
  auto result = ask(link, op, std::move(params));
  if (result && kind == Kind::Open) link.opening = opening;
  if (result && kind == Kind::Lock) ++link.lock_events;
  return result;
}

core::Result<core::JsonValue> signer_call(SignerClient& client, std::string_view op, core::JsonValue params) {
  return client.request(op, std::move(params), SignerClient::Kind::Plain);
}

core::Result<core::JsonValue> open_vault(SignerClient& client, core::JsonValue params) {
  return client.request("open", std::move(params), SignerClient::Kind::Open);
}

core::Result<core::JsonValue> lock_signer(SignerClient& client) {
  return client.request("lock", core::JsonValue::object(), SignerClient::Kind::Lock);
}

core::Result<void> refresh_status(EngineState& state) {
  auto status = signer_call(state.signer_client, "status", core::JsonValue::object());
  if (!status) return std::unexpected(status.error());
  state.signer_status = std::move(*status);
  return {};
}

void catch_up_with_signer(EngineState& state) {
  const std::optional<SignerWatch> watched = state.signer_client.watch();
  if (!watched || watched->lock_events == state.signer_events_seen) return;
  state.signer_events_seen = watched->lock_events;
  // A quote made while unlocked must not be sent after the wallet was locked.
  state.quotes.clear();
  if (watched->running && refresh_status(state)) return;
  if (state.signer_status.is_object()) state.signer_status.set("unlocked", core::JsonValue::boolean(false));
}

std::string_view screen_name(const EngineState& state) {
  if (state.watch) return "home";
  if (!is_true(state.signer_status.find("has_vault"))) return "welcome";
  return is_true(state.signer_status.find("unlocked")) ? "home" : "unlock";
}

bool is_unlocked(const EngineState& state) {
  return state.watch.has_value() || is_true(state.signer_status.find("unlocked"));
}

}  // namespace engine
