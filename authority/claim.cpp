/*
 * Builds the length-prefixed preimage of a claim and its BLAKE3 claim message, and runs an outside
 * prover whose work is accepted only when it commits to that same message. run_prover starts the
 * program, parses its standard output as JSON, reads and bounds the proof file it wrote, and takes
 * 32-byte members through prover_reply_field. It then recomputes the message from the big-endian
 * chain id, the nonce and the claimant, and compares it with the prover's m0 before it reads the
 * share. The order of these checks decides which error a reply with several faults reports.
 */
#include "authority/claim.h"

#include <algorithm>
#include <vector>

#include "authority/hashing.h"
#include "core/hex.h"
#include "core/registry.h"
#include "core/unicode.h"
#include "platform/process.h"

namespace authority {
namespace {

// Its length, 22, fits in the one-byte prefix that hostile_preimage writes before it.
constexpr std::string_view kHostileTag = "CorvanHash/R0A/hostile";

// Most significant byte first: 7315 (0x1c93) gives 00 00 00 00 00 00 1c 93, the C that
// claim_c_field and run_prover build.
core::Bytes be64(std::uint64_t v) {
  core::Bytes out(8);
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (7 - i)));
  return out;
}

}  // namespace

core::Bytes hostile_preimage(std::span<const std::uint8_t> c, const core::Hash32& pk, std::uint64_t nonce,
                             const core::Address& claimant) {
  core::Bytes out;
  // The exact size for an 8-byte C: 1 + 22 + 8 + 32 + 8 + 20 = 91.
  out.reserve(1 + kHostileTag.size() + c.size() + 32 + 8 + 20);
  out.push_back(static_cast<std::uint8_t>(kHostileTag.size()));
  out.insert(out.end(), kHostileTag.begin(), kHostileTag.end());
  out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), pk.begin(), pk.end());
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(nonce >> (8 * i)));  // little-endian, unlike C
  out.insert(out.end(), claimant.bytes.begin(), claimant.bytes.end());
  return out;
}

ClaimMessage claim_message(std::span<const std::uint8_t> c, const core::Hash32& pk, std::uint64_t nonce,
                           const core::Address& claimant) {
  return blake3(hostile_preimage(c, pk, nonce, claimant));
}

ClaimCField claim_c_field(const core::Network& network) {
  return ClaimCField{be64(network.chain_id), "the chain id as u64 big-endian (the envelope's C)"};
}

core::Result<core::Hash32> prover_reply_field(const core::JsonValue& reply, std::string_view name) {
  const core::JsonValue* member = reply.find(name);
  if (member == nullptr || !member->is_string()) {
    return core::fail(core::ErrorKind::Input, core::fill("the prover's reply has no {}", {name}));
  }
  // The errors of parse_secret32 (odd-length hex, a wrong byte count) pass through unchanged; the
  // tests show it accepts surrounding blanks and an upper-case 0X.
  auto bytes = parse_secret32(*member->as_string());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  core::Hash32 out{};
  std::ranges::copy(bytes->bytes(), out.begin());
  return out;
}

core::Result<ProverReply> run_prover(platform::FileSystem& files, const std::string& prover,
                                     const std::string& secret_file, std::uint64_t chain_id, std::uint64_t nonce,
                                     const core::Address& claimant, const std::string& out) {
  const std::vector<std::string> args = {
      "prove", secret_file, std::to_string(chain_id), std::to_string(nonce),
      core::hex_encode(claimant.bytes).substr(2), out,
  };
  // The arguments go as a list, not as a shell line, so paths holding spaces, ";" or "$( )" arrive
  // as single arguments.
  const auto run = platform::run_program(prover, args);
  if (!run) {
    return core::fail(core::ErrorKind::Input,
                      core::fill("the prover {} did not run: {}", {prover, core::error_text(run.error())}));
  }
  // A non-zero exit or death by a signal is Refused even when a valid reply was printed; invalid
  // UTF-8 on standard error becomes replacement characters before trimming.
  if (!run->succeeded()) {
    const std::string err = core::utf8_lossy(run->err);
    return core::fail(core::ErrorKind::Refused, core::fill("the prover refused: {}", {core::trim_unicode(err)}));
  }

  // The whole standard output must be one JSON value: trailing text or empty output fails here,
  // before the proof file is read.
  const auto reply = core::parse_json(run->out);
  if (!reply) {
    return core::fail(core::ErrorKind::Input,
                      core::fill("the prover's reply is not JSON: {}", {core::error_text(reply.error())}));
  }

  // A missing file gives the file system's Io error as it is.
  const auto proof_file = files.read_file(out);
  if (!proof_file) return std::unexpected(proof_file.error());
  core::Bytes proof(proof_file->begin(), proof_file->end());
  // Checks the proof's leading system byte and its size bound (2048 bytes in the tests) before any
  // reply member is read.
  if (const auto checked = core::check_proof(proof, core::claim_proof_bound); !checked) {
    return std::unexpected(checked.error());
  }

  const auto pk = prover_reply_field(*reply, "pk");
  if (!pk) return std::unexpected(pk.error());
  const auto m0 = prover_reply_field(*reply, "m0");
  if (!m0) return std::unexpected(m0.error());
  // The same encoding as claim_c_field.
  const core::Bytes c = be64(chain_id);
  // pk comes from the reply, so equality shows that the prover hashed the wallet's C, nonce and
  // claimant with its own key.
  if (claim_message(c, *pk, nonce, claimant) != *m0) {
    return core::fail(core::ErrorKind::Refused,
                      "the prover's claim message is not the wallet's: C, the nonce or the claimant differ");
  }
  const auto share = prover_reply_field(*reply, "share");
  if (!share) return std::unexpected(share.error());

  const core::JsonValue* prove_ms = reply->find("prove_ms");
  // A missing member, null or a non-number such as the string "12" gives 0.0; any JSON number,
  // negative or in exponent form, is kept.
  const double ms = prove_ms != nullptr ? prove_ms->as_f64().value_or(0.0) : 0.0;
  return ProverReply{std::move(proof), *pk, *m0, *share, ms};
}

}  // namespace authority
