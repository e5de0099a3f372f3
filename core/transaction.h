#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "core/address.h"
#include "core/bytes.h"
#include "core/error.h"
#include "core/u256.h"

namespace core {

// A legacy transaction with EIP-155 replay protection.
struct LegacyTx {
  std::uint64_t chain_id = 0;
  std::uint64_t nonce = 0;
  U256 gas_price;
  std::uint64_t gas_limit = 0;
  std::optional<Address> to;  // none: contract creation
  U256 value;
  Bytes data;

  friend bool operator==(const LegacyTx&, const LegacyTx&) = default;
};

// An EIP-1559 fee-market transaction; its access list is always empty.
struct Eip1559Tx {
  std::uint64_t chain_id = 0;
  std::uint64_t nonce = 0;
  U256 max_priority_fee_per_gas;
  U256 max_fee_per_gas;
  std::uint64_t gas_limit = 0;
  std::optional<Address> to;  // none: contract creation
  U256 value;
  Bytes data;

  friend bool operator==(const Eip1559Tx&, const Eip1559Tx&) = default;
};

using Transaction = std::variant<LegacyTx, Eip1559Tx>;

// A secp256k1 recoverable signature. recovery_id: bit 0 the parity of R's y, bit 1 set when R's x was
// reduced modulo the group order; only 0-3 are meaningful.
struct Signature {
  Hash32 r{};
  Hash32 s{};
  std::uint8_t recovery_id = 0;

  friend bool operator==(const Signature&, const Signature&) = default;
};

// The signer's answer to "sign_tx": written only.
struct SignedTx {
  Signature signature;
  Bytes raw;
  Hash32 hash{};

  friend bool operator==(const SignedTx&, const SignedTx&) = default;
};

// Fields every variant has.
[[nodiscard]] std::uint64_t tx_chain_id(const Transaction& tx);
[[nodiscard]] std::uint64_t tx_nonce(const Transaction& tx);
[[nodiscard]] std::uint64_t tx_gas_limit(const Transaction& tx);
[[nodiscard]] const std::optional<Address>& tx_to(const Transaction& tx);
[[nodiscard]] const U256& tx_value(const Transaction& tx);
[[nodiscard]] const Bytes& tx_data(const Transaction& tx);
// gas_price of a legacy transaction, max_fee_per_gas of an EIP-1559 one.
[[nodiscard]] const U256& tx_fee_price(const Transaction& tx);

// The bytes a signature covers (its digest is keccak256 of them).
[[nodiscard]] Bytes signing_payload(const Transaction& tx);
// The raw signed transaction, as broadcast. Legacy v = chain_id * 2 + 35 + recovery_id, computed
// without overflow.
[[nodiscard]] Bytes signed_bytes(const Transaction& tx, const Signature& signature);
// Price (gas_price, or max_fee_per_gas) times gas_limit; absent on overflow.
[[nodiscard]] std::optional<U256> max_fee(const Transaction& tx);
// The address whose key made `signature` over `digest`. Checks in this order: r and s non-zero and below
// the group order (Key "bad signature: signature error"), recovery id at most 3 (Key "bad recovery id"),
// low S and a recoverable point (Key "recovery failed: signature error").
[[nodiscard]] Result<Address> recover_signer(const Hash32& digest, const Signature& signature);
// The address of an uncompressed public key given as its 64 bytes x and y.
[[nodiscard]] Address address_of_public_key(std::span<const std::uint8_t, 64> xy);

}  // namespace core
