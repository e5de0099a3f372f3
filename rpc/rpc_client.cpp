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

// Whether an answer body is a JSON object with an `error` member (which read_answer looks at first).
// Only asked after a failed call, so the second parse costs nothing on the common path.
bool error_member(std::string_view body) {
  const auto answer = core::parse_json(body);
  return answer && answer->find("error") != nullptr;
}

// "8 MiB" for the limit of kMaxAnswerBytes; "{n} bytes" for a limit that is not whole MiB.
std::string limit_text(std::size_t bytes) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  return std::to_string(bytes) + " bytes";
}

void append_body(void* user, const char* data, std::size_t size) { static_cast<std::string*>(user)->append(data, size); }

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
    api->post(handle, body.data(), body.size(), fresh ? 1 : 0, limit, append_body, &answer, &outcome);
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
  return call(method, std::move(params), false);
}

core::Result<JsonValue> RpcClient::request_once(std::string_view method, JsonValue params) {
  return call(method, std::move(params), true);
}

core::Result<JsonValue> RpcClient::call(std::string_view method, JsonValue params, bool fresh) {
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
  const auto answer = transport_->exchange(method, core::to_json(body), fresh, limits_.answer_bytes, sent);
  may_have_reached_ = sent;
  if (!answer) return std::unexpected(answer.error());
  auto result = read_answer(method, *answer);
  // An `error` member is the node's refusal: it did not take the request. Anything else it sent (no
  // JSON, no result) leaves open whether it acted on it.
  // A success leaves nothing in doubt.
  if (result || error_member(*answer)) may_have_reached_ = false;
  node_refused_ = !result && error_member(*answer);
  return result;
}

}  // namespace rpc
