#pragma once

// The authority library's entry: claims of registry identities through the outside prover, and (in the
// headers below) identity and signing keys, pool receipts and sortition.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "authority/identity_key.h"
#include "authority/receipts.h"
#include "authority/sortition.h"
#include "core/address.h"
#include "core/bytes.h"
#include "core/chain.h"
#include "core/error.h"
#include "core/json.h"
#include "platform/file_system.h"

namespace authority {

// A claim message m0: BLAKE3 of hostile_preimage. It binds a claim to a chain (C), an identity key, a
// claim nonce and a claimant, so a proof made for one claim cannot serve another.
using ClaimMessage = core::Hash32;

// 22 (the tag's length), "CorvanHash/R0A/hostile", C as given, pk, the nonce (64-bit little-endian) and
// the claimant's 20 bytes: 91 bytes for the 8-byte C that every caller passes.
[[nodiscard]] core::Bytes hostile_preimage(std::span<const std::uint8_t> c, const core::Hash32& pk, std::uint64_t nonce,
                                           const core::Address& claimant);
[[nodiscard]] ClaimMessage claim_message(std::span<const std::uint8_t> c, const core::Hash32& pk, std::uint64_t nonce,
                                         const core::Address& claimant);

// C of a claim on `network`, and the words that describe it to a person.
struct ClaimCField {
  core::Bytes c;      // the chain id, 64-bit big-endian
  std::string label;  // "the chain id as u64 big-endian (the envelope's C)"
};
[[nodiscard]] ClaimCField claim_c_field(const core::Network& network);

// What a prover made, checked against the wallet's own claim message.
struct ProverReply {
  core::Bytes proof;      // the whole proof file, as check_proof passed it
  core::Hash32 pk{};      // the identity key
  ClaimMessage m0{};      // always the wallet's own claim message
  core::Hash32 share{};
  double prove_ms = 0.0;  // the prover's own timing; 0 when it gave none
};

// One 32-byte member of the prover's reply: Input "the prover's reply has no {}" (the name) unless it is
// a JSON string, then the errors of parse_secret32.
[[nodiscard]] core::Result<core::Hash32> prover_reply_field(const core::JsonValue& reply, std::string_view name);

// Runs `prover` as `prover prove <secret_file> <chain_id> <nonce> <claimant as 40 lower-case hex digits>
// <out>` (no shell, no standard input), waits for it however long it takes, and checks its work:
//   Input "the prover {} did not run: {}"     it could not be started (the path, the system's text)
//   Refused "the prover refused: {}"         it did not exit with 0 (its trimmed standard error)
//   Input "the prover's reply is not JSON: {}"  its standard output is not one JSON value
//   Io                                        the proof file `out` cannot be read
//   the errors of core::check_proof           the proof is not a claim's proof
//   the errors of prover_reply_field          for "pk", "m0", "share"
//   Refused "the prover's claim message is not the wallet's: C, the nonce or the claimant differ"
// The proof file is read through `files` and left as the prover wrote it.
[[nodiscard]] core::Result<ProverReply> run_prover(platform::FileSystem& files, const std::string& prover,
                                                   const std::string& secret_file, std::uint64_t chain_id,
                                                   std::uint64_t nonce, const core::Address& claimant,
                                                   const std::string& out);

}  // namespace authority
