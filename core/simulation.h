#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/address.h"
#include "core/json.h"
#include "core/u256.h"

namespace core {

// What a transaction the wallet is about to send would do to the wallet, read from a node's call trace
// (debug_traceCall with the call tracer and its logs). Pure: asks nothing of the node and never fails;
// whatever part of the trace cannot be read is skipped. Values; thread-compatible.

// Native CVN moved by a call frame that involves the wallet.
struct ValueMove {
  U256 value;  // 10^-18 CVN
  Address from;
  Address to;

  friend bool operator==(const ValueMove&, const ValueMove&) = default;
};

enum class TokenMoveKind : std::uint8_t {
  Units,  // a fungible token's Transfer
  Item,   // a collection's Transfer of one item
  Items,  // a multi-token TransferSingle or TransferBatch
};

struct TokenMove {
  TokenMoveKind kind = TokenMoveKind::Units;
  Address token;  // the emitting contract
  Address from;
  Address to;
  U256 amount;  // units for Units, the item's id for Item, the number of items for Items

  friend bool operator==(const TokenMove&, const TokenMove&) = default;
};

// A spending permission the wallet grants or withdraws.
struct ApprovalChange {
  std::optional<U256> amount;  // none for a collection-wide permission (or an unreadable amount)
  bool every_item = false;
  bool unlimited = false;  // an amount of 2^256 - 1, or a collection-wide grant
  Address token;           // the emitting contract
  Address owner;           // always the wallet
  Address spender;         // the spender or operator

  friend bool operator==(const ApprovalChange&, const ApprovalChange&) = default;
};

struct Simulation {
  std::optional<std::uint64_t> gas_used;
  std::vector<ValueMove> value_moves;       // in walk order
  std::vector<TokenMove> token_moves;       // in walk order
  std::vector<ApprovalChange> approvals;    // in walk order
  std::vector<Address> contracts;           // touched, in walk order, each once
  std::vector<std::string> lines;           // the sentences shown beside the transaction; the failure in
                                            // them as escape_shown writes it
  std::optional<std::string> failure;       // why the call would fail, raw; none when the trace reports no
                                            // error

  friend bool operator==(const Simulation&, const Simulation&) = default;
};

// The expected effects of the traced call on `wallet`. Call frames are read 65 levels deep (the top one
// included); anything deeper is ignored.
[[nodiscard]] Simulation expected_effects(const JsonValue& trace, const Address& wallet);

}  // namespace core
