#include "engine/signer_client.h"

#include <algorithm>
#include <utility>

#include "core/unicode.h"
#include "engine/engine_state.h"
#include "platform/secure_buffer.h"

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
core::Result<std::string> exchange_line(Link& link, std::string_view line) {
  // A broken pipe is not shown as such: what the person needs to know is that the signer is gone.
  if (!link.input->write_line(line) || !link.input->write_line("\n")) return stopped();
  auto answer = link.output->read_line();
  if (!answer || !*answer) return stopped();
  return std::move(**answer);
}

template <typename Link>
core::Result<std::string> exchange(Link& link, std::string_view op, core::JsonValue params) {
  const std::uint64_t id = link.next_id++;
  core::JsonValue request = params.is_object() ? std::move(params) : core::JsonValue::object();
  request.set("id", core::JsonValue::number(id));
  request.set("op", core::JsonValue::string(std::string(op)));
  return exchange_line(link, core::to_json(request));
}

// The signer's failure in an answer whose "ok" is not true.
std::unexpected<core::Error> refusal_of(const core::JsonValue& answer) {
  const core::JsonValue* error = answer.find("error");
  if (error != nullptr && error->is_string()) {
    // The signer sends a refusal's text with its "refused: " already; the Refused error adds it again.
    std::string_view text = *error->as_string();
    if (text.starts_with(core::kRefusedPrefix)) text.remove_prefix(core::kRefusedPrefix.size());
    return core::fail(core::ErrorKind::Refused, std::string(text));
  }
  return core::fail(core::ErrorKind::Refused, "signer error");
}

core::Result<core::JsonValue> answer_of(const std::string& line) {
  if (!core::is_valid_utf8(line)) return core::fail_io("stream did not contain valid UTF-8");
  auto answer = core::parse_json(line);
  if (!answer) return std::unexpected(answer.error());
  if (!is_true(answer->find("ok"))) return refusal_of(*answer);
  const core::JsonValue* result = answer->find("result");
  return result != nullptr ? *result : core::JsonValue::null();
}

// answer_of without a copy of the answer's texts outside the returned tree; `line` is wiped.
core::Result<SecretJson> secret_answer_of(std::string& line) {
  if (!core::is_valid_utf8(line)) {
    platform::wipe_string(line);
    return core::fail_io("stream did not contain valid UTF-8");
  }
  auto answer = SecretJson::parse(line);
  platform::wipe_string(line);
  if (!answer) return std::unexpected(answer.error());
  core::JsonValue& value = answer->value();
  if (!is_true(value.find("ok"))) return refusal_of(value);
  core::JsonValue* result = value.find("result");
  // The result moves to a tree of its own; what it leaves behind is wiped with the answer.
  core::JsonValue none;
  return SecretJson::take(result != nullptr ? *result : none);
}

// The request line of signer_call_secret, in a wiping buffer.
platform::SecureBuffer secret_line(std::string_view op, std::uint64_t id, std::span<const SecretMember> members) {
  const core::JsonValue id_value = core::JsonValue::number(id);
  std::vector<SecretMember> all;
  for (const SecretMember& member : members) {
    if (member.name != "id" && member.name != "op") all.push_back(member);
  }
  all.push_back({.name = "id", .value = &id_value});
  all.push_back({.name = "op", .text = op});
  std::ranges::stable_sort(all, {}, &SecretMember::name);
  platform::SecureBuffer line;
  line.push_back('{');
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i != 0) line.push_back(',');
    append_json_string(line, all[i].name);
    line.push_back(':');
    if (all[i].value != nullptr) {
      append_json(line, *all[i].value);
    } else {
      append_json_string(line, all[i].text);
    }
  }
  line.push_back('}');
  return line;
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

namespace {

// A running signer for the next request: one that ended is reaped and started again (and opened again).
template <typename Link>
core::Result<void> make_ready(Link& link) {
  reap_if_ended(link);
  if (link.input != nullptr) return {};
  if (link.program.empty()) return stopped();
  return start_again(link);
}

}  // namespace

core::Result<core::JsonValue> SignerClient::request(std::string_view op, core::JsonValue params, Kind kind) {
  auto held = link_->lock();
  if (!held) return core::fail(core::ErrorKind::Refused, "signer lock");
  Link& link = **held;
  if (auto ready = make_ready(link); !ready) return std::unexpected(std::move(ready.error()));
  const core::JsonValue opening = kind == Kind::Open ? params : core::JsonValue();
  auto result = ask(link, op, std::move(params));
  if (result && kind == Kind::Open) link.opening = opening;
  if (result && kind == Kind::Lock) ++link.lock_events;
  return result;
}

core::Result<SecretJson> SignerClient::request_secret(std::string_view op, std::span<const SecretMember> members) {
  auto held = link_->lock();
  if (!held) return core::fail(core::ErrorKind::Refused, "signer lock");
  Link& link = **held;
  if (auto ready = make_ready(link); !ready) return std::unexpected(std::move(ready.error()));
  const platform::SecureBuffer line = secret_line(op, link.next_id++, members);
  auto answer = exchange_line(link, line.view());
  if (!answer) {
    forget_child(link);
    return std::unexpected(std::move(answer.error()));
  }
  return secret_answer_of(*answer);
}

core::Result<SecretJson> signer_call_secret(SignerClient& client, std::string_view op,
                                            std::span<const SecretMember> members) {
  return client.request_secret(op, members);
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
