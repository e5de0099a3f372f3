/*
 * Answers the status query for a single transaction hash by combining what the node reports with
 * the engine's own history and watch view. tx_status parses the hash before any network call,
 * finds the history entry, asks the node for the receipt and then the transaction, and derives a
 * TxState from them. Only when a receipt exists does it fetch headers to measure the work on top
 * of the transaction's block. The chain view built from the watch view and that figure is judged
 * by settlement_status under the state's policy, and the pieces go into one JSON answer.
 * tx_status_route passes on the window's path tail and clock.
 */
#include "engine/chain/tx_status.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/hex.h"
#include "core/settlement.h"
#include "engine/chain/chain_watch.h"
#include "engine/engine_state.h"
#include "rpc/node_calls.h"

namespace engine {

namespace {

// At most this many blocks above the transaction's block are read for its work on top; any higher
// blocks are ignored.
constexpr std::uint64_t max_blocks_on_top = 256;
// The rate window spans the head and this many blocks below it: 33 headers when the head is at
// least 32.
constexpr std::uint64_t rate_window_below_head = 32;
constexpr std::uint64_t day_s = 86400;

// Only A-Z are folded, so every other byte must match exactly; texts of different lengths are
// never equal.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, {}, lower, lower);
}

// Returns the first entry whose hash matches the text as given, so a text without its "0x" finds
// none. The pointer stays valid only while history is not changed.
const Sent* history_entry(const std::vector<Sent>& history, std::string_view hash_text) {
  const auto found = std::ranges::find_if(
      history, [&](const Sent& sent) { return same_ignoring_ascii_case(sent.hash, hash_text); });
  return found == history.end() ? nullptr : &*found;
}

// An absent, non-string or unparsable member gives nullopt, which callers replace with a default.
std::optional<core::U256> quantity_member(const core::JsonValue& object, std::string_view name) {
  const core::JsonValue* member = object.find(name);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  auto value = core::from_quantity(*member->as_string());
  if (!value) return std::nullopt;
  return *value;
}

// With no receipt, the transaction counts as submitted if the node knows it and as dropped if not,
// both stamped with the send time. A receipt that is not an object counts as included at block 0.
// A block number that is missing, unreadable or too large for 64 bits also gives block 0.
core::TxState state_of(const std::optional<core::JsonValue>& receipt, bool transaction_known,
                       std::uint64_t sent_unix) {
  if (!receipt) {
    if (!transaction_known) return core::TxDropped{sent_unix};
    return core::TxSubmitted{sent_unix};
  }
  if (!receipt->is_object()) return core::TxIncluded{0};
  std::uint64_t block = 0;
  if (auto number = quantity_member(*receipt, "blockNumber")) block = core::to_u64(*number).value_or(0);
  const core::JsonValue* status = receipt->find("status");
  // Only the exact text "0x1" is success; an absent status (a node from before receipts had one) is
  // taken as included.
  if (status != nullptr && status->is_string() && *status->as_string() != "0x1") return core::TxReverted{block};
  return core::TxIncluded{block};
}

// Submitted and dropped states have no block, so they give 0. With a receipt, state_of always
// gives an included or reverted state, so the work figure gets a real block.
std::uint64_t block_of(const core::TxState& state) {
  if (const auto* included = std::get_if<core::TxIncluded>(&state)) return included->block;
  if (const auto* reverted = std::get_if<core::TxReverted>(&state)) return reverted->block;
  return 0;
}

// The headers of blocks first..last that the node returns, in order; the rest are skipped.
std::vector<core::Header> headers(rpc::RpcClient& client, std::uint64_t first, std::uint64_t last) {
  std::vector<core::Header> kept;
  // The loop breaks after handling last instead of testing n <= last, so a last at the top of the
  // range cannot wrap n. Callers pass first <= last.
  for (std::uint64_t n = first;; ++n) {
    // A failed call and a null answer (no such block) are both skipped.
    if (auto header = rpc::block_header(client, n); header && *header) kept.push_back(**header);
    if (n == last) break;
  }
  return kept;
}

// Minutes of network work in the blocks above `block`, at the rate of the head's last 33 blocks.
double work_minutes_on_top(rpc::RpcClient& client, std::uint64_t block, std::uint64_t head) {
  std::vector<core::U256> on_top;
  if (block < head) {
    // Block 100 under head 1100 reads 101..356; block 38 under head 40 reads 39..40; a block at or
    // above the head reads nothing here.
    const std::uint64_t last = head - block > max_blocks_on_top ? block + max_blocks_on_top : head;
    for (const core::Header& header : headers(client, block + 1, last)) on_top.push_back(header.difficulty);
  }
  // Head 40 gives the window 8..40. A head below 32 starts the window at block 0, so it is
  // shorter.
  const std::uint64_t first = head >= rate_window_below_head ? head - rate_window_below_head : 0;
  const std::vector<core::Header> window = headers(client, first, head);
  return core::minutes_of_work(on_top, core::work_per_second(window));
}

}  // namespace

core::Result<core::JsonValue> tx_status(EngineState& state, std::string_view hash_text, const platform::Clock& clock,
                                        const rpc::RpcLimits& node_limits) {
  auto parsed = core::parse_hash(hash_text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const core::Hash32& hash = *parsed;

  const Sent* sent = history_entry(state.history, hash_text);
  // Without a history entry the transaction is treated as sent now.
  const std::uint64_t sent_unix = sent != nullptr ? sent->sent_unix : clock.unix_seconds();

  rpc::RpcClient client(state.settings.rpc, node_limits);
  // The receipt is asked first, then the transaction; an error in either ends the call with that
  // error. The transaction is asked even when a receipt exists.
  auto receipt = rpc::transaction_receipt(client, hash);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  auto transaction = rpc::transaction_by_hash(client, hash);
  if (!transaction) return std::unexpected(std::move(transaction.error()));

  // The amount comes from the history's value, else from the node's value field, else it is zero.
  core::U256 amount;
  if (sent != nullptr) {
    amount = sent->value;
  } else if (*transaction) {
    amount = quantity_member(**transaction, "value").value_or(core::U256{});
  }

  const core::TxState tx_state = state_of(*receipt, transaction->has_value(), sent_unix);
  const WatchView& view = state.watch_view;
  core::ChainView chain{
      .head = view.head,
      .head_unix = view.head_unix,
      .now_unix = clock.unix_seconds(),
      .work_minutes_on_top = *receipt ? work_minutes_on_top(client, block_of(tx_state), view.head) : 0.0,
      .deepest_reorg_24h = deepest_reorg(view, clock.unix_seconds(), day_s),
      .deepest_reorg_7d = deepest_reorg(view, clock.unix_seconds(), reorg_event_life_s),
  };
  const core::SettlementVerdict verdict = core::settlement_status(tx_state, amount, chain, state.policy);

  // Left as the default JsonValue, which the answer carries as null, when the hash is not in
  // history.
  core::JsonValue sentences;
  if (sent != nullptr) {
    sentences = core::JsonValue::array();
    for (const std::string& sentence : sent->sentences) sentences.push(core::JsonValue::string(sentence));
  }
  core::JsonValue answer = core::JsonValue::object();
  answer.set("hash", core::JsonValue::string(std::string(hash_text)))
      .set("state", core::tx_state_to_json(tx_state))
      .set("observations", core::chain_view_to_json(chain))
      .set("view", core::verdict_to_json(verdict))
      .set("sentences", std::move(sentences));
  return answer;
}

core::Result<core::JsonValue> tx_status_route(EngineState& state, const RouteCall& call) {
  // Uses the default node limits.
  return tx_status(state, call.tail, call.window.clock);
}

}  // namespace engine
