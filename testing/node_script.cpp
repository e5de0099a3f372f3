/*
 * Turns the text of a node-script file into a NodeScript and hands it to a FakeNode. Any member
 * outside the documented ones is refused with an Input error that names its place.
 * parse_node_script checks the top object, then parses each answers entry through parse_standing
 * and each sequence entry through parse_reply; both share the flag and count readers.
 * apply_node_script sets keep_open, registers the standing answers with their match and times, and
 * queues the sequence replies in order. record_line writes one request back as a single compact
 * JSON line.
 */
#include "testing/node_script.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <utility>

namespace corvan_testing {

namespace {

using core::JsonValue;

// Builds the Input error as "where: what", for example "sequence[2].status: from 100 to 599".
std::unexpected<core::Error> refused(const std::string& where, std::string_view what) {
  return core::fail(core::ErrorKind::Input, where + ": " + std::string(what));
}

// object must already be a JSON object, since as_object is dereferenced. The first member whose
// name is not in known is refused by name.
core::Result<void> only_known_members(const JsonValue& object, const std::string& where,
                                      std::span<const std::string_view> known) {
  for (const core::JsonMember& member : *object.as_object()) {
    if (std::ranges::find(known, member.name) == known.end()) {
      return refused(where, "unknown member \"" + member.name + "\"");
    }
  }
  return {};
}

// Three outcomes: an absent member gives an empty optional, so the caller keeps its default; a
// boolean gives its value; anything else is refused at where.name.
core::Result<std::optional<bool>> flag(const JsonValue& object, std::string_view name, const std::string& where) {
  const JsonValue* value = object.find(name);
  if (value == nullptr) return std::optional<bool>();
  if (!value->is_bool()) return refused(where + "." + std::string(name), "true or false");
  return value->as_bool();
}

// As the tests show, as_u64 yields nothing for text, negative numbers and fractions, and each of
// these is refused the same way.
core::Result<std::optional<std::uint64_t>> count(const JsonValue& object, std::string_view name,
                                                 const std::string& where) {
  const JsonValue* value = object.find(name);
  if (value == nullptr) return std::optional<std::uint64_t>();
  if (!value->as_u64()) return refused(where + "." + std::string(name), "a whole number of 0 or more");
  return value->as_u64();
}

// Reads the members shared by standing answers and sequence entries. It does not check for unknown
// members; both callers do that first.
core::Result<Reply> parse_reply(const JsonValue& object, const std::string& where) {
  Reply reply;
  const JsonValue* result = object.find("result");
  const JsonValue* error = object.find("error");
  const JsonValue* body = object.find("body");
  // The presence tests add up as booleans, so two or more of result, error and body are refused
  // before any of them is read.
  if ((result != nullptr) + (error != nullptr) + (body != nullptr) > 1) {
    return refused(where, "at most one of result, error and body");
  }
  // The result is handed on as its compact JSON text.
  if (result != nullptr) reply = result_reply(core::to_json(*result));
  if (error != nullptr) {
    if (!error->is_string()) return refused(where + ".error", "a text");
    reply = error_reply(*error->as_string());
  }
  if (body != nullptr) {
    if (!body->is_string()) return refused(where + ".body", "a text");
    reply = body_reply(*body->as_string());
  }
  const auto status = count(object, "status", where);
  if (!status) return std::unexpected(status.error());
  if (*status) {
    // The range is checked before narrowing to int, so an oversized number cannot wrap into a
    // valid status.
    if (**status < 100 || **status > 599) return refused(where + ".status", "from 100 to 599");
    reply.status = static_cast<int>(**status);
  }
  const auto delay = count(object, "delay_ms", where);
  if (!delay) return std::unexpected(delay.error());
  if (*delay) {
    // 3,600,000 ms is one hour; the limit also keeps the int64 cast in range.
    if (**delay > 3'600'000) return refused(where + ".delay_ms", "at most an hour");
    reply.head_delay = std::chrono::milliseconds(static_cast<std::int64_t>(**delay));
  }
  // Member pointers to the four bool fields let one loop read every flag. An absent flag leaves
  // its field as the reply was built.
  const std::pair<std::string_view, bool Reply::*> flags[] = {
      {"close", &Reply::close}, {"cut_body", &Reply::cut_body}, {"stall_body", &Reply::stall_body},
      {"close_after", &Reply::close_after}};
  for (const auto& [name, field] : flags) {
    const auto value = flag(object, name, where);
    if (!value) return std::unexpected(value.error());
    if (*value) reply.*field = **value;
  }
  return reply;
}

// Every member parse_reply reads. A sequence entry may use only these; a standing answer may use
// these plus method, params and times.
constexpr std::array<std::string_view, 9> kReplyMembers = {"result",     "error",    "body",  "status",     "delay_ms",
                                                           "close",      "cut_body", "stall_body", "close_after"};

core::Result<StandingAnswer> parse_standing(const JsonValue& object, const std::string& where) {
  std::vector<std::string_view> known(kReplyMembers.begin(), kReplyMembers.end());
  known.insert(known.end(), {"method", "params", "times"});
  if (auto checked = only_known_members(object, where, known); !checked) return std::unexpected(checked.error());
  const JsonValue* method = object.find("method");
  if (method == nullptr || !method->is_string()) return refused(where + ".method", "the method's name, a text");
  StandingAnswer answer;
  answer.match.method = *method->as_string();
  // params is kept as whatever JSON was given; when it is absent, match.params stays as Match
  // initialises it.
  if (const JsonValue* params = object.find("params")) answer.match.params = *params;
  const auto times = count(object, "times", where);
  if (!times) return std::unexpected(times.error());
  // An absent times becomes 0, which StandingAnswer reads as every request that fits.
  answer.times = static_cast<std::size_t>(times->value_or(0));
  auto reply = parse_reply(object, where);
  if (!reply) return std::unexpected(std::move(reply.error()));
  answer.reply = std::move(*reply);
  return answer;
}

// Null both when the member is absent and when it is not an array; the caller tells the two apart
// by calling find first.
const std::vector<JsonValue>* list(const JsonValue& script, std::string_view name) {
  const JsonValue* value = script.find(name);
  return value == nullptr ? nullptr : value->as_array();
}

}  // namespace

core::Result<NodeScript> parse_node_script(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  const JsonValue& script = *parsed;
  if (!script.is_object()) return core::fail(core::ErrorKind::Input, "a node script is a JSON object");
  constexpr std::array<std::string_view, 3> top = {"keep_open", "answers", "sequence"};
  if (auto checked = only_known_members(script, "the script", top); !checked) {
    return std::unexpected(checked.error());
  }
  NodeScript out;
  const auto keep_open = flag(script, "keep_open", "the script");
  if (!keep_open) return std::unexpected(keep_open.error());
  out.keep_open = keep_open->value_or(false);
  // A present answers or sequence that is not a list is refused here, because list would otherwise
  // treat it as absent.
  for (const std::string_view name : {std::string_view("answers"), std::string_view("sequence")}) {
    if (script.find(name) != nullptr && list(script, name) == nullptr) {
      return refused(std::string(name), "a list of answers");
    }
  }
  if (const auto* answers = list(script, "answers")) {
    for (std::size_t i = 0; i < answers->size(); ++i) {
      const std::string where = "answers[" + std::to_string(i) + "]";
      // Checked before parse_standing, because only_known_members dereferences as_object.
      if (!(*answers)[i].is_object()) return refused(where, "an object");
      auto answer = parse_standing((*answers)[i], where);
      if (!answer) return std::unexpected(std::move(answer.error()));
      out.answers.push_back(std::move(*answer));
    }
  }
  if (const auto* sequence = list(script, "sequence")) {
    for (std::size_t i = 0; i < sequence->size(); ++i) {
      const std::string where = "sequence[" + std::to_string(i) + "]";
      const JsonValue& object = (*sequence)[i];
      if (!object.is_object()) return refused(where, "an object");
      // Only the reply members are allowed here, so "method", "params" or "times" in a sequence
      // entry is refused.
      if (auto checked = only_known_members(object, where, kReplyMembers); !checked) {
        return std::unexpected(checked.error());
      }
      auto reply = parse_reply(object, where);
      if (!reply) return std::unexpected(std::move(reply.error()));
      out.sequence.push_back(std::move(*reply));
    }
  }
  return out;
}

void apply_node_script(FakeNode& node, const NodeScript& script) {
  node.keep_open(script.keep_open);
  // Standing answers are registered in file order, which the header gives as the order they are
  // tried.
  for (const StandingAnswer& answer : script.answers) node.on(answer.match, answer.reply, answer.times);
  for (const Reply& reply : script.sequence) node.script(reply);
}

std::string record_line(const Request& request) {
  // Built from the request's connection number and its method and params accessors. The test shows
  // method "" and params null for a body that is not JSON-RPC.
  JsonValue line = JsonValue::object();
  line.set("connection", JsonValue::number(static_cast<std::uint64_t>(request.connection)))
      .set("method", JsonValue::string(request.method()))
      .set("params", request.params());
  return core::to_json(line);
}

}  // namespace corvan_testing
