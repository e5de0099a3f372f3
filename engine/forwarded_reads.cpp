#include "engine/forwarded_reads.h"

#include <utility>

namespace engine {

bool only_reads(std::string_view method) {
  static constexpr std::string_view kReads[] = {
      "eth_chainId",          "net_version",          "eth_blockNumber",          "eth_call",
      "eth_estimateGas",      "eth_gasPrice",         "eth_maxPriorityFeePerGas", "eth_feeHistory",
      "eth_getBalance",       "eth_getCode",          "eth_getStorageAt",         "eth_getTransactionCount",
      "eth_getBlockByNumber", "eth_getBlockByHash",   "eth_getTransactionByHash", "eth_getTransactionReceipt",
      "eth_getLogs",          "web3_clientVersion"};
  for (std::string_view read : kReads) {
    if (read == method) return true;
  }
  return false;
}

ForwardedReads::ForwardedReads(std::size_t kept, rpc::RpcLimits limits) : kept_(kept), limits_(limits) {}

core::Result<core::JsonValue> ForwardedReads::forward(const std::string& url, std::string_view method,
                                                      core::JsonValue params) {
  if (!only_reads(method)) return rpc::RpcClient(url, limits_).request_once(method, std::move(params));

  std::unique_ptr<rpc::RpcClient> client;
  {
    std::lock_guard lock(mutex_);
    if (url != url_) {
      idle_.clear();
      url_ = url;
    }
    if (!idle_.empty()) {
      client = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!client) client = std::make_unique<rpc::RpcClient>(url, limits_);
  auto result = client->request(method, std::move(params));
  std::lock_guard lock(mutex_);
  if (url_ == url && idle_.size() < kept_) idle_.push_back(std::move(client));
  return result;
}

}  // namespace engine
