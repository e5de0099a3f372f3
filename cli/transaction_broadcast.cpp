/*
 * Hands a signed transaction to the node and reports its hash. If standard output then fails, the
 * transaction still counts as sent, so the hash goes to standard error under its own outcome.
 */
#include "cli/transaction_broadcast.h"

#include "core/hex.h"
#include "rpc/node_calls.h"

namespace cli {

core::Result<core::Hash32> broadcast_signed(rpc::RpcClient& client, const core::SignedEnvelope& signed_envelope) {
  auto hash = rpc::send_raw_transaction(client, signed_envelope.raw);
  // A success, or a failure that the client says never reached the node, returns untouched. Only
  // the uncertain case gets the hash added.
  if (hash || !client.may_have_reached()) return hash;
  return core::fail(hash.error().kind, hash.error().message + "; the transaction " +
                                           core::hex_encode(signed_envelope.hash) +
                                           " may still reach the chain: look it up before sending again");
}

CommandOutcome report_sent(WalletIo& io, const core::Hash32& hash) {
  const std::string hash_text = core::hex_encode(hash);
  auto written = io.out.write_line(hash_text + "\n");
  if (written) return CommandOutcome::Success;
  (void)io.err.write_line(core::fill("corvan-wallet: {}; the transaction {} was sent\n",
                                     {core::error_text(written.error()), hash_text}));
  return CommandOutcome::SentHashOnErrorStream;
}

}  // namespace cli
