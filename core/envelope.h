#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/address.h"
#include "core/hex.h"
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

}  // namespace core
