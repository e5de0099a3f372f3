#pragma once

// The node clients that carry the read calls websites forward through the bridge. A page makes hundreds
// of them as it loads; each on a new client would pay a new TCP connection (and TLS handshake) to the
// node. These clients are kept, with their connections, and reused from call to call.
//
// Only calls that merely read go over a kept connection: libcurl sends a request again on a new
// connection when a reused one dies before any answer byte, which is harmless for a read and must never
// happen to a transaction. eth_sendRawTransaction, which websites may forward too, goes on a client and
// a connection of its own, sent at most once.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "rpc/rpc_client.h"

namespace engine {

// Whether a forwarded method only reads, so that the client library may send it again on its own.
[[nodiscard]] bool only_reads(std::string_view method);

// Thread-safe: any number of bridge threads forward at once, each on a client of its own.
class ForwardedReads {
 public:
  // Keeps at most `kept` idle clients; more calls at once than that get clients that are dropped after.
  explicit ForwardedReads(std::size_t kept = 4, rpc::RpcLimits limits = {});
  ForwardedReads(const ForwardedReads&) = delete;
  ForwardedReads& operator=(const ForwardedReads&) = delete;

  // rpc::RpcClient::request_text of `method` with `params` at the node `url`: the result's JSON text as
  // the node wrote it, or the failure as it stands. The answer is checked but never built into a value,
  // so it costs at most about twice its bytes, whatever it holds. A method that only_reads() takes a kept
  // client for `url` when one is idle (clients kept for another URL are dropped: the node URL changed)
  // and keeps it afterwards; any other method goes on a new client with request_text_once.
  [[nodiscard]] core::Result<std::string> forward(const std::string& url, std::string_view method,
                                                  core::JsonValue params);

 private:
  const std::size_t kept_;
  const rpc::RpcLimits limits_;
  std::mutex mutex_;
  std::string url_;                                   // guarded by mutex_; the URL of the idle clients
  std::vector<std::unique_ptr<rpc::RpcClient>> idle_;  // guarded by mutex_
};

}  // namespace engine
