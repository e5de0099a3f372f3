#include "core/transaction.h"

#include <algorithm>

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "core/hex.h"
#include "core/keccak.h"
#include "core/rlp.h"

namespace core {

namespace {

// The secp256k1 group order n, and n / 2 (rounded down): the largest s of a low-S signature.
constexpr Hash32 kGroupOrder = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
constexpr Hash32 kHalfGroupOrder = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x5D, 0x57, 0x6E, 0x73, 0x57, 0xA4,
                                    0x50, 0x1D, 0xDF, 0xE9, 0x2F, 0x46, 0x68, 0x1B, 0x20, 0xA0};

constexpr std::uint8_t kEip1559Type = 0x02;

// Fields are appended to a payload, which is then framed once: no RlpItem tree on the signing path.
void put_u64(Bytes& out, std::uint64_t value) { rlp_append_bytes(minimal_bytes(from_u64(value)), out); }
void put_u256(Bytes& out, const U256& value) { rlp_append_bytes(minimal_bytes(value), out); }
void put_scalar(Bytes& out, const Hash32& value) { rlp_append_bytes(minimal_bytes(value), out); }
void put_to(Bytes& out, const std::optional<Address>& to) {
  if (to) {
    rlp_append_bytes(to->bytes, out);
  } else {
    rlp_append_bytes({}, out);
  }
}

// The list header over `payload`, preceded by the type byte for typed transactions.
Bytes frame_list(const Bytes& payload, std::optional<std::uint8_t> type) {
  Bytes out;
  out.reserve(payload.size() + 10);
  if (type) out.push_back(*type);
  rlp_header(payload.size(), 0xC0, out);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// nonce, gas_price, gas_limit, to, value, data: the start of both legacy lists.
void put_legacy_fields(Bytes& out, const LegacyTx& tx) {
  put_u64(out, tx.nonce);
  put_u256(out, tx.gas_price);
  put_u64(out, tx.gas_limit);
  put_to(out, tx.to);
  put_u256(out, tx.value);
  rlp_append_bytes(tx.data, out);
}

// chain_id ... data and the empty access list: the start of both EIP-1559 lists.
void put_eip1559_fields(Bytes& out, const Eip1559Tx& tx) {
  put_u64(out, tx.chain_id);
  put_u64(out, tx.nonce);
  put_u256(out, tx.max_priority_fee_per_gas);
  put_u256(out, tx.max_fee_per_gas);
  put_u64(out, tx.gas_limit);
  put_to(out, tx.to);
  put_u256(out, tx.value);
  rlp_append_bytes(tx.data, out);
  rlp_header(0, 0xC0, out);
}

std::size_t field_room(const Bytes& data) { return data.size() + 200; }

// chain_id * 2 + 35 + recovery_id in 256 bits: up to 65 bits, so a chain id above 2^63 still gets its v.
U256 legacy_v(std::uint64_t chain_id, std::uint8_t recovery_id) {
  const U256 doubled = *checked_mul_u64(from_u64(chain_id), 2);
  return *checked_add(doubled, from_u64(35 + std::uint64_t{recovery_id}));
}

bool is_valid_scalar(const Hash32& value) {
  return std::ranges::any_of(value, [](std::uint8_t b) { return b != 0; }) && value < kGroupOrder;
}

// Recovery and verification only: the static context serves them and is safe to share between threads.
const secp256k1_context* context() { return secp256k1_context_static; }

}  // namespace

std::uint64_t tx_chain_id(const Transaction& tx) {
  return std::visit([](const auto& t) { return t.chain_id; }, tx);
}
std::uint64_t tx_nonce(const Transaction& tx) {
  return std::visit([](const auto& t) { return t.nonce; }, tx);
}
std::uint64_t tx_gas_limit(const Transaction& tx) {
  return std::visit([](const auto& t) { return t.gas_limit; }, tx);
}
const std::optional<Address>& tx_to(const Transaction& tx) {
  return std::visit([](const auto& t) -> const std::optional<Address>& { return t.to; }, tx);
}
const U256& tx_value(const Transaction& tx) {
  return std::visit([](const auto& t) -> const U256& { return t.value; }, tx);
}
const Bytes& tx_data(const Transaction& tx) {
  return std::visit([](const auto& t) -> const Bytes& { return t.data; }, tx);
}
const U256& tx_fee_price(const Transaction& tx) {
  if (const auto* legacy = std::get_if<LegacyTx>(&tx)) return legacy->gas_price;
  return std::get<Eip1559Tx>(tx).max_fee_per_gas;
}

Bytes signing_payload(const Transaction& tx) {
  Bytes payload;
  payload.reserve(field_room(tx_data(tx)));
  if (const auto* legacy = std::get_if<LegacyTx>(&tx)) {
    put_legacy_fields(payload, *legacy);
    put_u64(payload, legacy->chain_id);
    rlp_append_bytes({}, payload);
    rlp_append_bytes({}, payload);
    return frame_list(payload, std::nullopt);
  }
  put_eip1559_fields(payload, std::get<Eip1559Tx>(tx));
  return frame_list(payload, kEip1559Type);
}

Bytes signed_bytes(const Transaction& tx, const Signature& signature) {
  Bytes payload;
  payload.reserve(field_room(tx_data(tx)));
  if (const auto* legacy = std::get_if<LegacyTx>(&tx)) {
    put_legacy_fields(payload, *legacy);
    put_u256(payload, legacy_v(legacy->chain_id, signature.recovery_id));
    put_scalar(payload, signature.r);
    put_scalar(payload, signature.s);
    return frame_list(payload, std::nullopt);
  }
  put_eip1559_fields(payload, std::get<Eip1559Tx>(tx));
  put_u64(payload, signature.recovery_id);
  put_scalar(payload, signature.r);
  put_scalar(payload, signature.s);
  return frame_list(payload, kEip1559Type);
}

std::optional<U256> max_fee(const Transaction& tx) { return checked_mul_u64(tx_fee_price(tx), tx_gas_limit(tx)); }

Result<Address> recover_signer(const Hash32& digest, const Signature& signature) {
  if (!is_valid_scalar(signature.r) || !is_valid_scalar(signature.s)) {
    return fail(ErrorKind::Key, "bad signature: signature error");
  }
  // libsecp256k1 aborts the process on a recovery id above 3: it must never see one.
  if (signature.recovery_id > 3) return fail(ErrorKind::Key, "bad recovery id");
  // libsecp256k1 recovers high-S signatures too; only the low-S form of a signature is accepted.
  if (signature.s > kHalfGroupOrder) return fail(ErrorKind::Key, "recovery failed: signature error");

  std::array<std::uint8_t, 64> compact;
  std::ranges::copy(signature.r, compact.begin());
  std::ranges::copy(signature.s, compact.begin() + 32);
  secp256k1_ecdsa_recoverable_signature parsed;
  secp256k1_pubkey public_key;
  if (secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &parsed, compact.data(),
                                                          signature.recovery_id) != 1 ||
      secp256k1_ecdsa_recover(context(), &public_key, &parsed, digest.data()) != 1) {
    return fail(ErrorKind::Key, "recovery failed: signature error");
  }
  std::array<std::uint8_t, 65> uncompressed;
  std::size_t length = uncompressed.size();
  if (secp256k1_ec_pubkey_serialize(context(), uncompressed.data(), &length, &public_key,
                                    SECP256K1_EC_UNCOMPRESSED) != 1 ||
      length != uncompressed.size()) {
    return fail(ErrorKind::Key, "recovery failed: signature error");
  }
  return address_of_public_key(std::span<const std::uint8_t, 64>(uncompressed.data() + 1, 64));
}

Address address_of_public_key(std::span<const std::uint8_t, 64> xy) {
  const Hash32 hash = keccak256(std::span<const std::uint8_t>(xy));
  Address address;
  std::ranges::copy(hash.begin() + 12, hash.end(), address.bytes.begin());
  return address;
}

}  // namespace core
