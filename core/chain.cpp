#include "core/chain.h"

#include <utility>

#include "core/error.h"
#include "core/unicode.h"

namespace core {
namespace {

// The operators' own values for their networks (genesis hashes, the registry's address, node URLs).
// These are placeholders of the right form until the operators publish theirs: every host lies under the
// reserved top-level name ".invalid", which never resolves, so nothing can leave the machine because of
// them. Replace them here and nowhere else.
namespace operator_values {
constexpr std::string_view devnet_genesis = "0xa1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
constexpr std::string_view devnet4_genesis = "0xb2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2";
constexpr std::string_view devnet5_genesis = "0xc3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3";
constexpr std::string_view registry_address = "0x0000000000000000000000000000000000001d01";
// No network has published a Corvan Pay deployment yet: every row's list of payments contracts is empty.
constexpr std::string_view devnet4_rpc[] = {
    "http://node1.devnet4.corvan-labs.invalid:8545",
    "http://node2.devnet4.corvan-labs.invalid:8545",
};
// The first URL is the public one; the engine offers it as its default node.
constexpr std::string_view devnet5_rpc[] = {
    "https://rpc1.devnet5.corvan-labs.invalid",
    "http://node1.devnet5.corvan-labs.invalid:8545",
    "http://node2.devnet5.corvan-labs.invalid:8545",
    "http://node3.devnet5.corvan-labs.invalid:8545",
};
}  // namespace operator_values

constexpr std::string_view local_rpc = "http://127.0.0.1:8545";

Address registry_address() {
  auto address = parse_address(operator_values::registry_address);
  if (!address) internal_failure("the built-in registry address does not parse");
  return *address;
}

Network row(std::string_view name, std::uint64_t chain_id, std::vector<std::string> rpc,
            std::optional<std::string_view> genesis, std::optional<Registry> registry) {
  Network network;
  network.name = std::string(name);
  network.symbol = "CVN";
  network.rpc = std::move(rpc);
  if (genesis) network.genesis = std::string(*genesis);
  network.chain_id = chain_id;
  network.registry = registry;
  network.decimals = 18;
  network.proposed = true;
  network.genesis_pinned = genesis.has_value();
  return network;
}

template <std::size_t N>
std::vector<std::string> urls(const std::string_view (&list)[N]) {
  return std::vector<std::string>(std::begin(list), std::end(list));
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Network devnet_network() {
  return row("Corvan devnet", devnet_chain_id, {std::string(local_rpc)}, operator_values::devnet_genesis, std::nullopt);
}

std::vector<Network> builtin_networks() {
  std::vector<Network> rows;
  rows.reserve(4);
  rows.push_back(devnet_network());
  rows.push_back(row("Corvan devnet4", devnet_chain_id, urls(operator_values::devnet4_rpc),
                     operator_values::devnet4_genesis, Registry{registry_address(), 2, true}));
  rows.push_back(row("Corvan devnet5", devnet5_chain_id, urls(operator_values::devnet5_rpc),
                     operator_values::devnet5_genesis, Registry{registry_address(), 3, true}));
  rows.push_back(row("anvil (local)", anvil_chain_id, {std::string(local_rpc)}, std::nullopt, std::nullopt));
  return rows;
}

std::optional<Network> network_by_name(std::string_view name) {
  for (Network& network : builtin_networks()) {
    if (network.name == name) return std::move(network);
  }
  return std::nullopt;
}

Network identify_network(std::uint64_t chain_id, std::optional<std::string_view> genesis) {
  std::optional<std::string> node_genesis;
  if (genesis) node_genesis = ascii_lower(trim_unicode(*genesis));

  for (Network& network : builtin_networks()) {
    if (network.chain_id != chain_id) continue;
    if (!network.genesis) {
      // Chain 7310 is shared by two pinned networks: a row without a genesis must not claim it.
      if (chain_id != devnet_chain_id && !network.registry) return std::move(network);
      continue;
    }
    if (!node_genesis) continue;
    if (equal_ignoring_ascii_case(*network.genesis, *node_genesis)) return std::move(network);
    if (chain_id == devnet5_chain_id) {
      // Any genesis on 7315 is devnet5 with its registry, but a foreign hash is the node's word, not ours.
      network.genesis = *node_genesis;
      network.genesis_pinned = false;
      return std::move(network);
    }
  }
  return unknown_network(chain_id, node_genesis ? std::optional<std::string_view>(*node_genesis) : std::nullopt);
}

Network unknown_network(std::uint64_t chain_id, std::optional<std::string_view> genesis) {
  Network network;
  network.name = "chain " + std::to_string(chain_id);
  network.symbol = "CVN";
  if (genesis) network.genesis = std::string(*genesis);
  network.chain_id = chain_id;
  network.decimals = 18;
  network.proposed = true;
  network.genesis_pinned = false;
  return network;
}

}  // namespace core
