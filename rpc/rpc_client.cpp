#include "rpc/rpc_client.h"

#include <string>
#include <utility>

#include "rpc/node_answer.h"
#include "rpc/transport_loader.h"

namespace rpc {

namespace {

using core::ErrorKind;
using core::JsonValue;

std::unexpected<core::Error> fail_rpc(std::string_view method, std::string_view what) {
  return core::fail(ErrorKind::Rpc, core::fill("{}: {}", {method, what}));
}

// "8 MiB" for the limit of kMaxAnswerBytes; "{n} bytes" for a limit that is not whole MiB.
std::string limit_text(std::size_t bytes) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  return std::to_string(bytes) + " bytes";
}

void append_body(void* user, const char* data, std::size_t size) { static_cast<std::string*>(user)->append(data, size); }

// The body's buffer is made once at its announced length, not grown (and copied) as it comes. The room
// beyond it is for what a caller of request_text puts around the result (the bridge's answer envelope),
// so that the buffer need not be copied for that either.
void expect_body(void* user, std::size_t size) { static_cast<std::string*>(user)->reserve(size + 256); }

}  // namespace

// The transport module's handle for this client: one libcurl handle, configured once and reused for every
// request so that libcurl may keep the connection.
struct RpcClient::Transport {
  const CorvanTransportApi* api = nullptr;
  void* handle = nullptr;

  Transport(const CorvanTransportApi* module, const std::string& url, RpcLimits limits)
      : api(module),
        handle(module->open(url.c_str(), static_cast<long>(limits.connect.count()),
                            static_cast<long>(limits.whole.count()))) {}
  ~Transport() { api->close(handle); }
  // Closes the kept connection: the next exchange opens a new one.
  void drop() const {
    if (handle != nullptr) api->drop(handle);
  }
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // The answer's body, once it has been read whole. `sent` tells whether the request went out (it stays
  // false when the exchange failed before that). `fresh`: on a new connection.
  core::Result<std::string> exchange(std::string_view method, const std::string& body, bool fresh,
                                     std::size_t limit, bool& sent) {
    sent = false;
    if (handle == nullptr) return fail_rpc(method, "the HTTP client could not be created");
    std::string answer;
    CorvanOutcome outcome{};
    api->post(handle, body.data(), body.size(), fresh ? 1 : 0, limit, expect_body, append_body, &answer, &outcome);
    sent = outcome.sent != 0;
    const std::string_view description(outcome.description);
    switch (outcome.failure) {
      case corvan_failure_none:
        return answer;
      case corvan_failure_too_large:
        return fail_rpc(method, "the answer is over the limit of " + limit_text(limit));
      // Once the head is in, what fails is the reading of the body: a body that could not be read as JSON.
      // The time-out keeps its own description; any other fault reads as a failure to read JSON.
      case corvan_failure_body_timeout:
        return fail_rpc(method, "bad JSON: " + std::string(description));
      case corvan_failure_body_broken:
        return fail_rpc(method, "bad JSON: Failed to read JSON: " + std::string(description));
      default:
        return fail_rpc(method, description);
    }
  }
};

RpcClient::RpcClient(std::string url) : RpcClient(std::move(url), RpcLimits{}) {}

RpcClient::RpcClient(std::string url, RpcLimits limits) : url_(std::move(url)), limits_(limits) {}

RpcClient::~RpcClient() = default;
RpcClient::RpcClient(RpcClient&&) noexcept = default;
RpcClient& RpcClient::operator=(RpcClient&&) noexcept = default;

core::Result<JsonValue> RpcClient::request(std::string_view method, JsonValue params) {
  return value_of(method, call(method, std::move(params), false, limits_.answer_values));
}

core::Result<JsonValue> RpcClient::request_once(std::string_view method, JsonValue params) {
  return value_of(method, call(method, std::move(params), true, limits_.answer_values));
}

core::Result<std::string> RpcClient::request_text(std::string_view method, JsonValue params) {
  return text_of(call(method, std::move(params), false, core::kJsonAnyValues));
}

core::Result<std::string> RpcClient::request_text_once(std::string_view method, JsonValue params) {
  return text_of(call(method, std::move(params), true, core::kJsonAnyValues));
}

core::Result<std::string> RpcClient::text_of(core::Result<Answered> answered) {
  if (!answered) return std::unexpected(std::move(answered.error()));
  // Cut down to the result in place: the body's buffer is the text, no second copy of it is made.
  std::string& text = answered->body;
  text.erase(answered->result.end);
  text.erase(0, answered->result.begin);
  return std::move(text);
}

core::Result<JsonValue> RpcClient::value_of(std::string_view method, core::Result<Answered> answered) {
  if (!answered) return std::unexpected(std::move(answered.error()));
  const core::JsonSpan span = answered->result;
  // Read whole and bounded in its values by check_answer already: the result reads again without a fault.
  auto result =
      core::parse_json(std::string_view(answered->body).substr(span.begin, span.end - span.begin), core::kJsonDepth);
  if (!result) return fail_rpc(method, "bad JSON: Failed to read JSON: " + core::error_text(result.error()));
  return std::move(*result);
}

core::Result<RpcClient::Answered> RpcClient::call(std::string_view method, JsonValue params, bool fresh,
                                                  std::size_t max_values) {
  may_have_reached_ = false;
  node_refused_ = false;
  // Taken before anything can fail, so that no id is ever sent twice by one client.
  const std::uint64_t id = next_id_++;

  JsonValue body = JsonValue::object();
  body.set("id", JsonValue::number(id));
  body.set("jsonrpc", JsonValue::string("2.0"));
  body.set("method", JsonValue::string(std::string(method)));
  body.set("params", std::move(params));

  if (!transport_) {
    auto api = transport_api();
    if (!api) return fail_rpc(method, api.error().message);
    transport_ = std::make_unique<Transport>(*api, url_, limits_);
  }
  bool sent = false;
  auto answer = transport_->exchange(method, core::to_json(body), fresh, limits_.answer_bytes, sent);
  // A failed exchange has closed its connection already.
  may_have_reached_ = sent;
  if (!answer) return std::unexpected(std::move(answer.error()));
  CheckedAnswer checked = check_answer(method, *answer, id, max_values);
  if (checked.result) {
    // A success leaves nothing in doubt.
    may_have_reached_ = false;
    return Answered{std::move(*answer), *checked.result};
  }
  if (checked.refused) {
    // An `error` member for this request is the node's refusal: it did not take the request, and its
    // connection answered as it should.
    may_have_reached_ = false;
    node_refused_ = true;
  } else {
    // Anything else it sent (no JSON, no result, an answer to another request) leaves open whether it
    // acted on the request, and nothing more is trusted on that connection.
    transport_->drop();
  }
  return std::unexpected(std::move(checked.result.error()));
}

}  // namespace rpc
