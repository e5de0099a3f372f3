#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/address.h"
#include "core/bytes.h"
#include "core/error.h"
#include "core/transaction.h"

namespace core {

// A transaction prepared for signing elsewhere, with the sentences that describe it.
struct UnsignedEnvelope {
  std::uint32_t version = 1;
  std::string network;
  std::uint64_t chain_id = 0;
  Address from;
  Transaction transaction;
  std::vector<std::string> sentences;
  std::uint64_t created_unix = 0;

  friend bool operator==(const UnsignedEnvelope&, const UnsignedEnvelope&) = default;
};

// The signer's answer to an UnsignedEnvelope.
struct SignedEnvelope {
  std::uint32_t version = 1;
  std::uint64_t chain_id = 0;
  Address from;
  Signature signature;
  Bytes raw;
  Hash32 hash{};
  std::vector<std::string> sentences;

  friend bool operator==(const SignedEnvelope&, const SignedEnvelope&) = default;
};

// An envelope for `transaction` from `from` on the network named `network`: version 1, the transaction's
// chain id, its sentences (describe_transaction), and the current time (platform::now_unix). Never fails.
[[nodiscard]] UnsignedEnvelope new_unsigned_envelope(std::string_view network, const Address& from,
                                                     Transaction transaction);

// Whether `signed_envelope` is a signature by the unsigned envelope's sender over its transaction, its
// raw bytes that transaction so signed, and its hash the hash of those bytes. Checks in this order,
// stopping at the first failure:
//   Input "the signed envelope answers a different transaction"  chain id or sender differ
//   the Key errors of recover_signer                             signature out of range or unrecoverable
//   Refused "the signature is not from the wallet's address"     another key signed
//   Input "the raw bytes do not match the transaction and signature"
//   Input "the signed envelope's hash is not the hash of its transaction"
// Answers the transaction's hash (keccak256 of the raw bytes). Version, sentences, network and creation
// time are not compared. Reads both envelopes only; repeating a check gives the same answer. Thread-safe.
[[nodiscard]] Result<Hash32> check_signed_envelope(const SignedEnvelope& signed_envelope,
                                                   const UnsignedEnvelope& unsigned_envelope);

}  // namespace core
