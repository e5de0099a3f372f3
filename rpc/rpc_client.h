#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/error.h"
#include "core/json.h"
#include "rpc/node_answer.h"

namespace rpc {

class RpcClient;
// In node_calls.h; it marks a hash of the wrong length as a request that reached the node.
core::Result<core::Hash32> send_raw_transaction(RpcClient& client, std::span<const std::uint8_t> raw);

// The most a node's answer to one call may hold, head and body together. Far above any answer the wallet
// reads for itself (a block with its transactions, a page's log query); an answer over it is refused
// before it is read further, so no node can run a program out of memory.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{8} << 20;

// How long one exchange may take and how large its answer may be. The defaults are the client's fixed
// limits; other ones exist only so that tests can show a time-out or the size limit without waiting for it.
struct RpcLimits {
  std::chrono::milliseconds connect{5000};  // to open the connection to the node
  std::chrono::milliseconds whole{30000};   // from the start of a request until its answer has been read
  std::size_t answer_bytes = kMaxAnswerBytes;
  std::size_t answer_values = kMaxAnswerValues;  // for an answer built into a value (request, request_once)
};

// A JSON-RPC 2.0 client for one node URL, over HTTP or HTTPS POST. One exchange at a time: every call
// takes the client exclusively (it advances the request id). One thread only; different clients share
// nothing. Callers make a fresh client for each piece of work and drop it afterwards.
//
// The transport is fixed: connect time-out 5 s, whole-request time-out 30 s, no proxy whatever the
// environment says, TLS with certificate and host checks against the system's roots, only the http and
// https protocols, redirects not followed, "Content-Type: application/json" as the only header of our own.
//
// Every failure of `request` is an Rpc error (shown as "node: " and the message). The typed calls of
// rpc/node_calls.h pass those failures through and add their own Rpc texts.
class RpcClient {
 public:
  // Copies the URL (not checked: a bad URL fails at the first request). Costs nothing else: the HTTP
  // layer (libcurl and its TLS library, in a module of their own: rpc/transport_loader.h) is loaded and
  // set up by the first request, so a command that never asks the node never loads it.
  explicit RpcClient(std::string url);
  // For tests only: the same client with shorter limits.
  RpcClient(std::string url, RpcLimits limits);
  ~RpcClient();
  RpcClient(RpcClient&&) noexcept;
  RpcClient& operator=(RpcClient&&) noexcept;
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  [[nodiscard]] const std::string& url() const { return url_; }

  // One JSON-RPC call: POSTs {"id":N,"jsonrpc":"2.0","method":M,"params":P} (compact, members sorted) and
  // gives the answer's `result` unchanged, null included. The id advances first, so failed calls use up
  // their id too. Failures (kind Rpc):
  //   "{method}: {transport description}"  the URL cannot be used, connection, TLS, time-out before the
  //                                         head of the answer, HTTP status 400 or more (body not read);
  //   "{method}: bad JSON: Failed to read JSON: {reader's message}"  the body is not one JSON value, or
  //                                                   could not be read whole (a cut connection), or holds
  //                                                   more than kMaxAnswerValues values;
  //   "{method}: bad JSON: {time-out description}"  the time-out struck while the body was read;
  //   "{method}: the answer is over the limit of 8 MiB"  (kMaxAnswerBytes; another limit is named in MiB
  //                                        when it is whole MiB, else in bytes) reading stopped there;
  //   "{method}: the node answered another request"  the answer's `id` is not N;
  //   "{method}: {error.message}", or "{method}: error" when `error` has no text message;
  //   "{method}: no result"  the answer is no object or has no `result`.
  // The connection is kept for the next call only after a success or the node's own error answer; after
  // any other failure the next call opens a new one (rpc/node_answer.h, check_answer, tells them apart).
  // REQUIRES: the client has not been moved from.
  [[nodiscard]] core::Result<core::JsonValue> request(std::string_view method, core::JsonValue params);

  // request() on a connection of its own: a connection kept from earlier calls is not reused, so that
  // libcurl, which silently sends a request again when a reused connection dies before any answer byte,
  // never sends this one twice. For calls that change the chain (eth_sendRawTransaction).
  [[nodiscard]] core::Result<core::JsonValue> request_once(std::string_view method, core::JsonValue params);

  // request() and request_once() for an answer that is passed on rather than read: the result's JSON text
  // exactly as the node wrote it (its spacing, member order and escapes), after the whole body was read
  // as request() reads it, with the same failures, but without building it: no bound on its values, and
  // nothing held but the body, whose buffer becomes the text, and while it is checked at most as much
  // again (the JSON library's copy of a run of input without strings or numbers).
  [[nodiscard]] core::Result<std::string> request_text(std::string_view method, core::JsonValue params);
  [[nodiscard]] core::Result<std::string> request_text_once(std::string_view method, core::JsonValue params);

  // Whether the last call's failed request may have reached the node. False when it surely did not act on
  // it: the URL could not be used, the name not resolved, the connection or its TLS handshake failed or
  // timed out, or the node answered with an `error` member. True after a time-out once connected, a
  // connection closed or reset during the exchange, an HTTP status of 400 or more, an answer that is not
  // JSON or has no `result`, and after send_raw_transaction got a hash of the wrong length. False after a
  // success and before the first call.
  [[nodiscard]] bool may_have_reached() const { return may_have_reached_; }

  // Whether the last call failed because the node answered it with an `error` member: it was reached,
  // and refused. False after a success, after every other failure and before the first call.
  [[nodiscard]] bool node_refused() const { return node_refused_; }

 private:
  friend core::Result<core::Hash32> send_raw_transaction(RpcClient& client, std::span<const std::uint8_t> raw);

  // An answer that passed check_answer: its body, and where its result stands in it.
  struct Answered {
    std::string body;
    core::JsonSpan result;
  };
  [[nodiscard]] core::Result<Answered> call(std::string_view method, core::JsonValue params, bool fresh,
                                            std::size_t max_values);
  // The result of an answer that passed, as a value or as its text.
  [[nodiscard]] static core::Result<core::JsonValue> value_of(std::string_view method, core::Result<Answered> answered);
  [[nodiscard]] static core::Result<std::string> text_of(core::Result<Answered> answered);

  struct Transport;
  std::string url_;
  RpcLimits limits_;
  std::uint64_t next_id_ = 1;
  bool may_have_reached_ = false;
  bool node_refused_ = false;
  std::unique_ptr<Transport> transport_;  // made by the first request
};

}  // namespace rpc
