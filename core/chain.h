#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/address.h"

namespace core {

// The identity registry of a chain: a fixed system address that answers the registry's calls.
// A value type.
struct Registry {
  Address address;
  std::uint32_t registry_version = 0;  // 2 or 3
  bool sortition = false;              // whether the chain runs sortition for its identities

  friend bool operator==(const Registry&, const Registry&) = default;
};

// One row of the network table, or a fallback row for a chain the table does not know. A value type;
// two rows are equal when every field is (the engine notices a change of network that way).
struct Network {
  std::string name;                    // display name; the key of network_by_name; stored in envelopes
  std::string symbol;                  // "CVN" in every row
  std::vector<std::string> rpc;        // node endpoint URLs, in order of preference
  std::optional<std::string> genesis;  // "0x" and 64 lower-case hex digits, or a node's text, or none
  std::uint64_t chain_id = 0;
  std::optional<Registry> registry;  // none where the chain has no identity registry
  // The Corvan Pay contracts deployed on this chain. The sentences promise what a payments call takes
  // and pays only at these addresses: any contract can answer the same selectors.
  std::vector<Address> payments;
  std::uint32_t decimals = 18;
  bool proposed = true;
  bool genesis_pinned = false;  // true only when `genesis` is the network's own pinned hash

  friend bool operator==(const Network&, const Network&) = default;
};

// The chain ids that the identification rules single out.
inline constexpr std::uint64_t devnet_chain_id = 7310;   // "Corvan devnet" and "Corvan devnet4"
inline constexpr std::uint64_t devnet5_chain_id = 7315;  // "Corvan devnet5"
inline constexpr std::uint64_t anvil_chain_id = 31337;   // "anvil (local)"

// The first row of the table, "Corvan devnet": the engine's network until it has identified the node's.
[[nodiscard]] Network devnet_network();

// The four built-in rows, newly built, in this order: "Corvan devnet" (7310), "Corvan devnet4" (7310,
// registry version 2), "Corvan devnet5" (7315, registry version 3), "anvil (local)" (31337).
[[nodiscard]] std::vector<Network> builtin_networks();

// The first built-in row whose name equals `name` byte for byte (no trimming, case matters). Fallback
// rows ("chain {}") are never found.
[[nodiscard]] std::optional<Network> network_by_name(std::string_view name);

// The row of a node that reports `chain_id` and, when it could be read, `genesis` (a hash text; trimmed
// and compared without regard to ASCII case). Chain 7310 is told apart by genesis alone; chain 7315 is
// always "Corvan devnet5" when a genesis is given, carrying a foreign genesis unpinned; chain 31337 is
// always "anvil (local)". Anything else gets unknown_network of the trimmed, lower-cased genesis.
// Never fails.
[[nodiscard]] Network identify_network(std::uint64_t chain_id, std::optional<std::string_view> genesis);

// The fallback row for a chain the table does not know: named "chain {id}", no endpoints, no registry,
// `genesis` copied unchanged, unpinned.
[[nodiscard]] Network unknown_network(std::uint64_t chain_id, std::optional<std::string_view> genesis);

}  // namespace core
