/*
 * Forwards a website's node call: any method that does more than read goes out once on a new
 * client, while a read borrows an idle client kept for the same URL, or makes one, and hands it
 * back afterwards.
 */
#include "engine/forwarded_reads.h"

#include <utility>

#include "core/site_rules.h"

namespace engine {

bool only_reads(std::string_view method) {
  // Of what the bridge forwards, the one transaction is all that does more than read.
  return core::read_only_method(method) && method != "eth_sendRawTransaction";
}

ForwardedReads::ForwardedReads(std::size_t kept, rpc::RpcLimits limits) : kept_(kept), limits_(limits) {}

core::Result<std::string> ForwardedReads::forward(const std::string& url, std::string_view method,
                                                  core::JsonValue params) {
  if (!only_reads(method)) return rpc::RpcClient(url, limits_).request_text_once(method, std::move(params));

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
  auto result = client->request_text(method, std::move(params));
  std::lock_guard lock(mutex_);
  // The lock is not held during the request, so bridge threads forward at once; a client whose URL
  // was replaced meanwhile, or one beyond the kept count, is dropped here.
  if (url_ == url && idle_.size() < kept_) idle_.push_back(std::move(client));
  return result;
}

}  // namespace engine
