#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "core/address.h"
#include "core/bytes.h"
#include "core/error.h"
#include "core/u256.h"

namespace core {

// The identity registry answers at a fixed system address (Network::registry). Its calls carry no
// selector: the data is a few raw 32-byte words, told apart by their length and by whether the
// transaction carries value. An address word is 12 zero bytes and the 20 address bytes.
//
//   bond                  value      key                                     32 bytes
//   bond with exit        value      key, exit address word                  64 bytes
//   read                  no value   key                                     32 bytes
//   set signing key       no value   key, signing key                        64 bytes
//   claim with secret     no value   secret, claimant address word, zero     96 bytes
//   claim with proof      any        key, claimant address word, share,      97 to 295008 bytes
//                                    proof (its first byte is 2)
//
// All functions are pure and thread-safe.

// The largest proof a claim built here carries (a Groth16 wrap is about 700 bytes).
inline constexpr std::size_t claim_proof_bound = 2048;
// The longest proof file read, so that a longer one is still told apart by check_proof's own words.
inline constexpr std::size_t proof_file_bound = 1 << 20;
// The longest claim data read back: 96 bytes of words and up to 294912 bytes of proof.
inline constexpr std::size_t max_claim_data = 295008;

// The data of a bond (sent with value) and of a read (sent without): the key itself.
[[nodiscard]] Bytes bond_data(const Hash32& key);
// The key, then the exit as an address word: 64 bytes.
[[nodiscard]] Bytes bond_exit_data(const Hash32& key, const Address& exit);
// The identity key, then the signing key: 64 bytes.
[[nodiscard]] Bytes set_signer_data(const Hash32& key, const Hash32& signer);
// The key, the claimant as an address word, the share and the proof, after check_proof with
// claim_proof_bound (its error returned unchanged).
[[nodiscard]] Result<Bytes> claim_data(const Hash32& key, const Address& claimant, const Hash32& share,
                                       std::span<const std::uint8_t> proof);

// Input "the proof is not proof system 2's wire form (u8(2) || receipt)" for an empty proof or one not
// beginning with the byte 2 (checked first); Input "the proof is {} bytes, over the bound of {}{}" for
// one longer than `bound`, with a note on the Groth16 wrap when the bound is claim_proof_bound.
[[nodiscard]] Result<void> check_proof(std::span<const std::uint8_t> proof, std::size_t bound);

// What registry call data says, read back for the sentences.
struct RegistryCall {
  struct BondCall {
    Hash32 key{};
    std::optional<Address> exit;
    friend bool operator==(const BondCall&, const BondCall&) = default;
  };
  struct Read {
    Hash32 key{};
    friend bool operator==(const Read&, const Read&) = default;
  };
  struct SetSigner {
    Hash32 key{};
    Hash32 signer{};
    friend bool operator==(const SetSigner&, const SetSigner&) = default;
  };
  // The secret is deliberately not kept.
  struct ClaimWithSecret {
    Address claimant;
    friend bool operator==(const ClaimWithSecret&, const ClaimWithSecret&) = default;
  };
  struct ClaimWithProof {
    Address claimant;
    std::size_t proof_length = 0;  // the bytes after the first 96
    Hash32 key{};
    Hash32 share{};
    friend bool operator==(const ClaimWithProof&, const ClaimWithProof&) = default;
  };
  struct UnknownRegistryCall {
    std::size_t data_length = 0;
    friend bool operator==(const UnknownRegistryCall&, const UnknownRegistryCall&) = default;
  };

  std::variant<BondCall, Read, SetSigner, ClaimWithSecret, ClaimWithProof, UnknownRegistryCall> value;
  friend bool operator==(const RegistryCall&, const RegistryCall&) = default;
};

// Reads call data sent to the registry with the transaction's value. Never fails: data that fits no
// format is an UnknownRegistryCall with its length.
[[nodiscard]] RegistryCall decode_registry_call(std::span<const std::uint8_t> data, const U256& value);

// The registry's answer to a read.
struct Bond {
  Hash32 key{};                 // word 0 as it stands; its meaning is the registry's business
  Address account;              // the last 20 bytes of word 1
  U256 amount;                  // word 2; zero when the answer is shorter than 96 bytes
  std::optional<Address> exit;  // word 3 when present and an address word
  friend bool operator==(const Bond&, const Bond&) = default;
};
// Rpc "the registry returned {} bytes, not a bond" for an answer shorter than 64 bytes.
[[nodiscard]] Result<Bond> decode_bond(std::span<const std::uint8_t> answer);

// An identity key typed by a person: hex_decode's rules and errors, then
// Input "an identity key has 32 bytes, not {}".
[[nodiscard]] Result<Hash32> parse_identity_key(std::string_view text);

}  // namespace core
