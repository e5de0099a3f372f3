#include "engine/chain/chain_watch.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/address.h"
#include "core/chain.h"
#include "core/unicode.h"
#include "engine/chain/state_document.h"
#include "engine/engine_state.h"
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

void drop_blocks_above(std::deque<SeenBlock>& blocks, std::optional<std::uint64_t> kept) {
  std::erase_if(blocks, [kept](const SeenBlock& block) { return !kept || block.number > *kept; });
}

// The hash of block `number` at the node now; none when it cannot be read or the node has no such block.
std::optional<std::string> hash_at(rpc::RpcClient& client, std::uint64_t number) {
  auto block = rpc::block_by_number(client, number);
  if (!block || !*block) return std::nullopt;
  return text_member(**block, "hash");
}

// Where the replaced stored blocks end: the newest stored block (below the first replaced one, at
// `replaced`) that the node still holds, or none when even block 0 was replaced; `seen_all` is false when
// the walk could not look as deep as the reorganisation goes.
struct WalkEnd {
  std::optional<std::uint64_t> kept;
  bool seen_all = true;
};

WalkEnd walk_back(const std::deque<SeenBlock>& blocks, std::size_t replaced, rpc::RpcClient& client) {
  // Numbers skipped between stored blocks were never seen: the walk goes on to the next stored one.
  for (std::size_t i = replaced; i-- > 0;) {
    const std::optional<std::string> now_hash = hash_at(client, blocks[i].number);
    // Without an answer the depth is what was counted so far.
    if (!now_hash) return {blocks[i].number, false};
    if (*now_hash == blocks[i].hash) return {blocks[i].number, true};
  }
  const std::uint64_t oldest = blocks.front().number;
  if (oldest == 0) return {std::nullopt, true};
  return {oldest - 1, false};  // the reorganisation may reach below the oldest stored block
}

// Compares the new head with the stored blocks; records an event and drops the replaced blocks when the
// node's chain no longer holds what was stored.
void check_reorganisation(WatchView& view, rpc::RpcClient& client, std::uint64_t head, const std::string& head_hash,
                          std::uint64_t now_unix) {
  std::deque<SeenBlock>& blocks = view.recent_blocks;
  if (blocks.empty()) return;
  const SeenBlock& newest = blocks.back();
  std::uint64_t top = newest.number;  // the depth counts down from here
  std::size_t replaced = blocks.size() - 1;
  if (newest.number >= head) {
    // The newest stored block at or below the head: blocks above the head are gone if it was replaced.
    const auto at_or_below = std::ranges::find_if(blocks.rbegin(), blocks.rend(),
                                                  [head](const SeenBlock& block) { return block.number <= head; });
    if (at_or_below == blocks.rend()) return;
    std::optional<std::string> now_hash = head_hash;
    if (at_or_below->number != head) now_hash = hash_at(client, at_or_below->number);
    if (!now_hash || *now_hash == at_or_below->hash) return;
    replaced = static_cast<std::size_t>(blocks.rend() - at_or_below) - 1;
  } else if (head == newest.number + 1) {
    auto again = rpc::block_by_number(client, head);
    if (!again || !*again) return;
    const std::string parent = text_member(**again, "parentHash");
    if (parent.empty() || parent == newest.hash) return;
    top = head;
  } else {
    // Blocks between were never seen: whatever happened to them is not in the figures.
    view.last_gap_unix = now_unix;
    const std::optional<std::string> now_hash = hash_at(client, newest.number);
    if (!now_hash || *now_hash == newest.hash) return;
    top = newest.number + 1;
  }

  const WalkEnd end = walk_back(blocks, replaced, client);
  const std::uint64_t depth = end.kept ? top - *end.kept : top + 1;
  view.reorg_events.push_back({now_unix, depth});
  if (!end.seen_all) view.last_gap_unix = now_unix;
  drop_blocks_above(blocks, end.kept);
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

// The first second of the window that ends now, from 0 when it reaches back before 1970.
std::uint64_t window_start(std::uint64_t now_unix, std::uint64_t window_s) {
  return now_unix >= window_s ? now_unix - window_s : 0;
}

}  // namespace

WatchStart watch_start(const EngineState& state) {
  return WatchStart{state.settings.rpc, state.network, wallet_address(state), state.watch_view};
}

WatchFound watch_look(WatchStart start, const WatchContext& context) {
  WatchFound found{std::move(start.rpc), start.network, start.address, std::move(start.network),
                   std::move(start.view)};
  WatchView& view = found.view;
  rpc::RpcClient client(found.rpc, context.node_limits);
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
    return found;
  }

  std::string genesis;
  if (*chain_id == view.chain_id && !view.genesis.empty()) {
    genesis = view.genesis;
  } else if (auto asked = rpc::genesis_hash(client)) {
    genesis = std::move(*asked);
  }

  core::Network network =
      core::identify_network(*chain_id, genesis.empty() ? std::nullopt : std::optional<std::string_view>(genesis));
  if (network != found.network) {
    if (another_chain(found.network, network)) {
      view.recent_blocks.clear();
      view.reorg_events.clear();
      view.last_gap_unix = 0;
    }
    found.network = std::move(network);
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
  if (found.address) {
    if (auto balance = rpc::balance(client, *found.address)) view.balance = *balance;
  }

  view.node_ok = true;
  view.last_error.clear();
  view.genesis = std::move(genesis);
  view.head = *head;
  view.head_unix = head_unix;
  view.chain_id = *chain_id;
  return found;
}

void watch_store(EngineState& state, WatchFound found) {
  if (found.network != state.network) {
    state.network = std::move(found.network);
    state.quotes.clear();
  }
  state.watch_view = std::move(found.view);
}

bool still_current(const EngineState& state, const WatchFound& found) {
  return found.rpc == state.settings.rpc && found.started_on == state.network && found.address == wallet_address(state);
}

void watch_step(EngineState& state, const WatchContext& context) {
  watch_store(state, watch_look(watch_start(state), context));
}

bool reorg_partial(const WatchView& view, std::uint64_t now_unix, std::uint64_t window_s) {
  return view.last_gap_unix != 0 && view.last_gap_unix >= window_start(now_unix, window_s);
}

std::uint64_t deepest_reorg(const WatchView& view, std::uint64_t now_unix, std::uint64_t window_s) {
  const std::uint64_t since = window_start(now_unix, window_s);
  std::uint64_t deepest = 0;
  for (const ReorgEvent& event : view.reorg_events) {
    if (event.at_unix >= since) deepest = std::max(deepest, event.depth);
  }
  return deepest;
}

}  // namespace engine
