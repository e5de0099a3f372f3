/*
 * Builds the JSON reports of the chain and settlement commands from node queries. run_chain
 * combines the chain identity with the head number. run_settlement parses the hash and prints
 * settlement_report. That function reads the head block's time, the transaction and its receipt,
 * and derives the transaction's state. For a mined transaction it fetches the headers on top of it
 * plus a recent window to estimate the minutes of work on top, then asks the core settlement
 * policy for a verdict. Both reports go out as pretty JSON through write_report.
 */
#include "cli/chain_reports.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/chain_identity.h"
#include "core/address.h"
#include "core/hex.h"
#include "core/settlement.h"
#include "core/shown_text.h"
#include "core/u256.h"
#include "rpc/node_calls.h"

namespace cli {

namespace {

using core::JsonValue;

// At most this many headers after the transaction's block are fetched to measure the work on top
// of it.
constexpr std::uint64_t kWorkOnTopBlocks = 256;
// The work rate comes from blocks head - 32 to head inclusive, which is 33 headers, or from block
// 0 when the head is lower.
constexpr std::uint64_t kRecentWindowBlocks = 32;

// A member that is a quantity text, as a 64-bit number: 0 when absent, not text, or beyond 64 bits; the
// errors of from_quantity for text that is no quantity.
core::Result<std::uint64_t> quantity_member_or_zero(const JsonValue& object, std::string_view name) {
  const JsonValue* member = object.find(name);
  if (member == nullptr || !member->is_string()) return 0;
  const auto value = core::from_quantity(*member->as_string());
  if (!value) return std::unexpected(value.error());
  // A quantity beyond 64 bits gives 0, not an error. Only malformed quantity text fails.
  return core::to_u64(*value).value_or(0);
}

// The headers of blocks `first` to `last` inclusive that the node has, in ascending order.
core::Result<std::vector<core::Header>> headers(rpc::RpcClient& client, std::uint64_t first, std::uint64_t last) {
  std::vector<core::Header> found;
  for (std::uint64_t number = first; number <= last; ++number) {
    auto header = rpc::block_header(client, number);
    if (!header) return std::unexpected(std::move(header.error()));
    // A block the node does not have is skipped, so the result can be shorter than the range.
    if (*header) found.push_back(**header);
  }
  return found;
}

core::Result<void> write_report(WalletIo& io, const JsonValue& report) {
  // Every report passes through shown_json before it is written.
  return io.out.write_line(core::shown_json(core::to_json_pretty(report)) + "\n");
}

}  // namespace

core::Result<void> run_chain(rpc::RpcClient& client, WalletIo& io) {
  const auto identity = chain_identity(client);
  if (!identity) return std::unexpected(identity.error());
  const auto head = rpc::block_number(client);
  if (!head) return std::unexpected(head.error());

  JsonValue report = JsonValue::object();
  JsonValue registry;
  JsonValue authority;
  // Without a registry on the row, authority and registry are set as default-constructed values.
  if (identity->registry) {
    registry = JsonValue::string(core::checksum_text(identity->registry->address));
    authority = JsonValue::object();
    authority.set("registry", registry);
    authority.set("registry_version", JsonValue::number(std::uint64_t{identity->registry->registry_version}));
    authority.set("sortition", JsonValue::boolean(identity->registry->sortition));
  }
  report.set("authority", std::move(authority));
  report.set("chain_id", JsonValue::number(identity->chain_id));
  report.set("genesis", identity->genesis ? JsonValue::string(*identity->genesis) : JsonValue::null());
  report.set("head", JsonValue::number(*head));
  report.set("name", JsonValue::string(identity->name));
  // A fallback row ("chain {id}") carries the node's genesis without vouching for it.
  report.set("pinned", JsonValue::boolean(identity->genesis.has_value() && !identity->name.starts_with("chain ")));
  report.set("registry", std::move(registry));
  report.set("rpc", JsonValue::string(client.url()));
  return write_report(io, report);
}

core::Result<void> run_settlement(rpc::RpcClient& client, const Settlement& command, WalletIo& io) {
  const auto hash = core::parse_hash(command.hash);
  if (!hash) return std::unexpected(hash.error());
  const auto report = settlement_report(client, *hash, io.clock);
  if (!report) return std::unexpected(report.error());
  return write_report(io, *report);
}

core::Result<JsonValue> settlement_report(rpc::RpcClient& client, const core::Hash32& hash,
                                          const platform::Clock& clock) {
  const auto head = rpc::block_number(client);
  if (!head) return std::unexpected(head.error());
  const auto head_block = rpc::block_by_number(client, *head);
  if (!head_block) return std::unexpected(head_block.error());
  // The head number came back but its block did not, which is reported as an Rpc error.
  if (!*head_block) return core::fail(core::ErrorKind::Rpc, "no head block");
  const auto head_unix = quantity_member_or_zero(**head_block, "timestamp");
  if (!head_unix) return std::unexpected(head_unix.error());
  const std::uint64_t now = clock.unix_seconds();

  const auto transaction = rpc::transaction_by_hash(client, hash);
  if (!transaction) return std::unexpected(transaction.error());
  // Stays zero when the node does not know the transaction or gives no value text.
  core::U256 amount;
  if (*transaction) {
    if (const JsonValue* value = (*transaction)->find("value"); value != nullptr && value->is_string()) {
      const auto parsed = core::from_quantity(*value->as_string());
      if (!parsed) return std::unexpected(parsed.error());
      amount = *parsed;
    }
  }
  const auto receipt = rpc::transaction_receipt(client, hash);
  if (!receipt) return std::unexpected(receipt.error());

  // The state is Dropped at now unless the node knows the transaction (Submitted) or has its
  // receipt.
  core::TxState state = core::TxDropped{now};
  double rate = 0;
  double work_minutes_on_top = 0;
  if (!*receipt) {
    if (*transaction) state = core::TxSubmitted{now};
  } else {
    const auto block = quantity_member_or_zero(**receipt, "blockNumber");
    if (!block) return std::unexpected(block.error());
    const JsonValue* status = (*receipt)->find("status");
    // Any status text other than "0x1" counts as reverted. A receipt without a status counts as
    // included.
    const bool reverted = status != nullptr && status->is_string() && *status->as_string() != "0x1";
    state = reverted ? core::TxState(core::TxReverted{*block}) : core::TxState(core::TxIncluded{*block});

    std::vector<core::Header> on_top;
    if (*block < *head) {
      // For block 90 and head 100, headers 91 to 100 are fetched. For block 10 and head 1000,
      // headers 11 to 266 are fetched, capped at 256. A block at or past the head gets none.
      const std::uint64_t last = *block + std::min(kWorkOnTopBlocks, *head - *block);
      auto found = headers(client, *block + 1, last);
      if (!found) return std::unexpected(std::move(found.error()));
      on_top = std::move(*found);
    }
    auto recent = headers(client, *head > kRecentWindowBlocks ? *head - kRecentWindowBlocks : 0, *head);
    if (!recent) return std::unexpected(std::move(recent.error()));
    rate = core::work_per_second(*recent);
    std::vector<core::U256> difficulties;
    for (const core::Header& header : on_top) difficulties.push_back(header.difficulty);
    work_minutes_on_top = core::minutes_of_work(difficulties, rate);
  }

  // Built from the head number, its timestamp, the clock and the work on top. The last two fields
  // are passed as 0.
  const core::ChainView view{*head, *head_unix, now, work_minutes_on_top, 0, 0};
  const core::SettlementVerdict verdict = core::settlement_status(state, amount, view, core::default_policy());
  // Keys are set in alphabetical order, as in run_chain.
  JsonValue report = JsonValue::object();
  report.set("note", JsonValue::string("reorganisation depth is 0 here: the CLI keeps no header history; the "
                                       "engine measures it"));
  report.set("observations", core::chain_view_to_json(view));
  report.set("recent_difficulty_per_second", JsonValue::floating(rate));
  report.set("state", core::tx_state_to_json(state));
  report.set("view", core::verdict_to_json(verdict));
  return report;
}

}  // namespace cli
