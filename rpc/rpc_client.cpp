#include "rpc/rpc_client.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "rpc/node_answer.h"

namespace rpc {

namespace {

using core::ErrorKind;
using core::JsonValue;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Bytes of one exchange as libcurl delivers them.
struct Exchange {
  std::string body;
  bool sent = false;       // the connection (TLS included) stood and the request was about to go out
  long status = 0;         // of the head being read
  bool head_done = false;  // a final (non-1xx) head has been read whole: what follows is the body
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->body.append(data, size * count);
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    exchange->status = 0;
    if (space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        exchange->status = exchange->status * 10 + (line[i] - '0');
      }
    }
  } else if (line == "\r\n" || line == "\n") {
    // An interim 1xx head is followed by another head, not by the body.
    if (exchange->status >= 200) exchange->head_done = true;
  }
  return size * count;
}

// Called once the connection is established or reused, TLS handshake included, before the request is sent.
int on_request_start(void* user, char*, char*, int, int) {
  static_cast<Exchange*>(user)->sent = true;
  return CURL_PREREQFUNC_OK;
}

std::unexpected<core::Error> fail_rpc(std::string_view method, std::string_view what) {
  return core::fail(ErrorKind::Rpc, core::fill("{}: {}", {method, what}));
}

// Whether an answer body is a JSON object with an `error` member (which read_answer looks at first).
// Only asked after a failed call, so the second parse costs nothing on the common path.
bool error_member(std::string_view body) {
  const auto answer = core::parse_json(body);
  return answer && answer->find("error") != nullptr;
}

}  // namespace

// The libcurl handle and what its options point at; configured once, reused for every request so that
// libcurl may keep the connection.
struct RpcClient::Transport {
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string setup_error;  // a setting libcurl refused: every request fails with it

  Transport(const std::string& url, RpcLimits limits) {
    global_init_once();
    handle = curl_easy_init();
    if (handle == nullptr) {
      setup_error = "the HTTP client could not be created";
      return;
    }
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // libcurl would add "Expect: 100-continue" to larger bodies; the empty value removes it, so every
    // request is one plain POST.
    headers = curl_slist_append(headers, "Expect:");
    if (headers == nullptr) {
      setup_error = "the HTTP client could not be created";
      return;
    }
    const auto set = [this](CURLcode code) {
      if (code != CURLE_OK && setup_error.empty()) setup_error = curl_easy_strerror(code);
    };
    set(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer));
    set(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L));
    // An empty proxy and "*" for no-proxy: the proxy variables of the environment are never used.
    set(curl_easy_setopt(handle, CURLOPT_PROXY, ""));
    set(curl_easy_setopt(handle, CURLOPT_NOPROXY, "*"));
    set(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count())));
    set(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole.count())));
    // No signals: time-outs must work in a process with many threads.
    set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
    // A status of 400 or more ends the exchange before its body is read.
    set(curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L));
    set(curl_easy_setopt(handle, CURLOPT_POST, 1L));
    set(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers));
    set(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body));
    set(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header));
    set(curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, on_request_start));
  }

  ~Transport() {
    if (handle != nullptr) curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
  }

  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  std::string description(CURLcode code) const {
    if (error_buffer[0] != '\0') return error_buffer;
    return curl_easy_strerror(code);
  }

  // The answer's body, once it has been read whole. `sent` tells whether the request went out (it stays
  // false when the exchange failed before that). `fresh`: on a new connection.
  core::Result<std::string> exchange(std::string_view method, const std::string& body, bool fresh, bool& sent) {
    sent = false;
    if (!setup_error.empty()) return fail_rpc(method, setup_error);
    Exchange exchange;
    error_buffer[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    const CURLcode code = curl_easy_perform(handle);
    // The body string dies with this call; libcurl must not keep a pointer to it.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
    sent = exchange.sent;
    if (code != CURLE_OK) {
      // Once the head is in, what fails is the reading of the body: a body that could not be read as JSON.
      // The time-out keeps its own description; any other fault reads as a failure to read JSON.
      if (exchange.head_done && code != CURLE_HTTP_RETURNED_ERROR) {
        if (code == CURLE_OPERATION_TIMEDOUT) return fail_rpc(method, "bad JSON: " + description(code));
        return fail_rpc(method, "bad JSON: Failed to read JSON: " + description(code));
      }
      return fail_rpc(method, description(code));
    }
    return std::move(exchange.body);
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
  // Taken before anything can fail, so that no id is ever sent twice by one client.
  const std::uint64_t id = next_id_++;

  JsonValue body = JsonValue::object();
  body.set("id", JsonValue::number(id));
  body.set("jsonrpc", JsonValue::string("2.0"));
  body.set("method", JsonValue::string(std::string(method)));
  body.set("params", std::move(params));

  if (!transport_) transport_ = std::make_unique<Transport>(url_, limits_);
  bool sent = false;
  const auto answer = transport_->exchange(method, core::to_json(body), fresh, sent);
  may_have_reached_ = sent;
  if (!answer) return std::unexpected(answer.error());
  auto result = read_answer(method, *answer);
  // An `error` member is the node's refusal: it did not take the request. Anything else it sent (no
  // JSON, no result) leaves open whether it acted on it.
  // A success leaves nothing in doubt.
  if (result || error_member(*answer)) may_have_reached_ = false;
  return result;
}

}  // namespace rpc
