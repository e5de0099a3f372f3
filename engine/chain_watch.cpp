#include "engine/chain_watch.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/address.h"
#include "core/chain.h"
#include "core/unicode.h"
#include "engine/engine_state.h"
#include "engine/state_document.h"
#include "rpc/node_calls.h"

namespace engine {

namespace {

// A member that is text, else the empty text.
std::string text_member(const core::JsonValue& block, std::string_view name) {
  const core::JsonValue* member = block.find(name);
  return member != nullptr && member->is_string() ? *member->as_string() : std::string();
}

std::uint64_t timestamp_of(const core::JsonValue& block) {
  const core::JsonValue* member = block.find("timestamp");
  if (member == nullptr || !member->is_string()) return 0;
  auto value = core::from_quantity(*member->as_string());
  if (!value) return 0;
  return core::to_u64(*value).value_or(0);
}

const SeenBlock* stored_block(const std::deque<SeenBlock>& blocks, std::uint64_t number) {
  const auto found = std::ranges::find(blocks, number, &SeenBlock::number);
  return found == blocks.end() ? nullptr : &*found;
}

void drop_blocks_from(std::deque<SeenBlock>& blocks, std::uint64_t first) {
  std::erase_if(blocks, [first](const SeenBlock& block) { return block.number >= first; });
}

// The hash of block `number` at the node now; none when it cannot be read or the node has no such block.
std::optional<std::string> hash_at(rpc::RpcClient& client, std::uint64_t number) {
  auto block = rpc::block_by_number(client, number);
  if (!block || !*block) return std::nullopt;
  return text_member(**block, "hash");
}

// Compares the new head with the stored blocks; records an event and drops the replaced blocks when the
// node's chain no longer holds what was stored.
void check_reorganisation(WatchView& view, rpc::RpcClient& client, std::uint64_t head, const std::string& head_hash,
                          std::uint64_t now_unix) {
  if (view.recent_blocks.empty()) return;
  const SeenBlock& newest = view.recent_blocks.back();
  const std::uint64_t newest_number = newest.number;
  if (newest_number >= head) {
    const SeenBlock* same_height = stored_block(view.recent_blocks, head);
    if (same_height == nullptr || same_height->hash == head_hash) return;
    view.reorg_events.push_back({now_unix, newest_number - head + 1});
    drop_blocks_from(view.recent_blocks, head);
    return;
  }
  if (head != newest_number + 1) return;  // blocks were missed in between: nothing to compare with

  auto again = rpc::block_by_number(client, head);
  if (!again || !*again) return;
  const std::string parent = text_member(**again, "parentHash");
  if (parent.empty() || parent == newest.hash) return;

  std::uint64_t k = newest_number;
  std::uint64_t depth = 1;
  for (;;) {
    const SeenBlock* stored = stored_block(view.recent_blocks, k);
    if (stored == nullptr) break;
    const std::optional<std::string> now_hash = hash_at(client, k);
    if (!now_hash || *now_hash == stored->hash) break;
    ++depth;
    if (k == 0) break;  // even block 0 was replaced; it stays stored, as nothing lies below it
    --k;
  }
  view.reorg_events.push_back({now_unix, depth});
  drop_blocks_from(view.recent_blocks, k + 1);
}

// Whether two network rows are of different chains, so that blocks stored from one say nothing of the
// other. A row whose genesis could not be read is taken to be the same chain as its chain id says.
bool another_chain(const core::Network& held, const core::Network& found) {
  if (held.chain_id != found.chain_id) return true;
  if (!held.genesis || !found.genesis) return false;
  const std::string_view a = core::trim_unicode(*held.genesis);
  const std::string_view b = core::trim_unicode(*found.genesis);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return !std::ranges::equal(a, b, {}, lower, lower);
}

}  // namespace

void watch_step(EngineState& state, const WatchContext& context) {
  WatchView& view = state.watch_view;
  rpc::RpcClient client(state.settings.rpc, context.node_limits);
  auto chain_id = rpc::chain_id(client);
  auto head = rpc::block_number(client);
  if (!chain_id || !head) {
    view.last_error = core::error_text(!chain_id ? chain_id.error() : head.error());
    view.genesis.clear();
    view.chain_id = 0;
    view.head = 0;
    view.head_unix = 0;
    view.node_ok = false;
    view.balance.reset();
    return;
  }

  std::string genesis;
  if (*chain_id == view.chain_id && !view.genesis.empty()) {
    genesis = view.genesis;
  } else if (auto asked = rpc::genesis_hash(client)) {
    genesis = std::move(*asked);
  }

  core::Network network =
      core::identify_network(*chain_id, genesis.empty() ? std::nullopt : std::optional<std::string_view>(genesis));
  if (network != state.network) {
    if (another_chain(state.network, network)) {
      view.recent_blocks.clear();
      view.reorg_events.clear();
    }
    state.network = std::move(network);
    state.quotes.clear();
  }

  std::uint64_t head_unix = 0;
  auto head_block = rpc::block_by_number(client, *head);
  if (head_block && *head_block) {
    const core::JsonValue& block = **head_block;
    const std::string head_hash = block.is_object() ? text_member(block, "hash") : std::string();
    head_unix = block.is_object() ? timestamp_of(block) : 0;
    const std::uint64_t now_unix = context.clock.unix_seconds();
    check_reorganisation(view, client, *head, head_hash, now_unix);
    if (view.recent_blocks.empty() || view.recent_blocks.back().number < *head) {
      view.recent_blocks.push_back({*head, head_hash});
    }
    while (view.recent_blocks.size() > max_seen_blocks) view.recent_blocks.pop_front();
    if (now_unix >= reorg_event_life_s) {
      const std::uint64_t oldest = now_unix - reorg_event_life_s;
      std::erase_if(view.reorg_events, [oldest](const ReorgEvent& event) { return event.at_unix < oldest; });
    }
  }

  view.balance.reset();
  if (const auto address = wallet_address(state)) {
    if (auto balance = rpc::balance(client, *address)) view.balance = *balance;
  }

  view.node_ok = true;
  view.last_error.clear();
  view.genesis = std::move(genesis);
  view.head = *head;
  view.head_unix = head_unix;
  view.chain_id = *chain_id;
}

std::uint64_t deepest_reorg(const WatchView& view, std::uint64_t now_unix, std::uint64_t window_s) {
  const std::uint64_t since = now_unix >= window_s ? now_unix - window_s : 0;
  std::uint64_t deepest = 0;
  for (const ReorgEvent& event : view.reorg_events) {
    if (event.at_unix >= since) deepest = std::max(deepest, event.depth);
  }
  return deepest;
}

}  // namespace engine
