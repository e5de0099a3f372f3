/*
 * Claims a registry identity for the --to address and sends the claim as a registry transaction
 * with value 0. run_claim parses the claimant before asking the node anything, then reads the
 * node's chain identity. The reveal path reads the secret file into wiping buffers and sends
 * calldata that reveals the secret. The proof path takes the proof from an external prover or from
 * a proof file with --key and --share, then encodes the claim with claim_data. Each step writes a
 * progress line to standard error before the next one runs, and the first failure, including a
 * failed write, ends the command.
 */
#include "cli/claim_command.h"

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "authority/claim.h"
#include "authority/identity_key.h"
#include "cli/chain_identity.h"
#include "cli/registry_commands.h"
#include "core/address.h"
#include "core/hex.h"
#include "core/registry.h"
#include "core/unicode.h"
#include "cli/key_acquisition.h"
#include "platform/named_file.h"
#include "platform/secret_reader.h"

namespace cli {
namespace {

// Appended to the "proving the claim" line, so the wait for the prover is announced before it
// starts.
constexpr std::string_view kProverNote =
    "the claim's proof is the Groth16 wrap, made behind the risc0 container (x86 and docker on this machine): "
    "about 23 s warm on a server, 51 s cold with the image pull, longer on a laptop";

// A float to the nearest whole number as printf rounds it: an exact half goes to the even neighbour.
std::string whole_text(double value) {
  // %.0f of the largest finite double has 309 digits, so 400 bytes fits any finite value; 1234.5
  // ms prints as "1234".
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0f", value);
  return buffer;
}

// The chain id of --c-hex: decimal, trimmed, an optional "+". The name is older than the rule; a hex form
// is refused rather than read as decimal digits by accident.
core::Result<std::uint64_t> parse_c_chain_id(std::string_view text) {
  // Every refusal uses the same message, so a hex form, a sign other than one leading "+", an
  // empty value and an overflow all read alike.
  const auto refused = [] {
    return core::fail(core::ErrorKind::Input,
                      "--c-hex now takes the chain id in decimal (the envelope's C is u64be(chain id))");
  };
  std::string_view digits = core::trim_unicode(text);
  // Only one "+" is removed, so "++5" fails at the second "+", and "+" alone leaves nothing and is
  // refused.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return refused();
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return refused();
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying: "18446744073709551615" is accepted because the value
    // 1844674407370955161 equals (2^64 - 1 - 5) / 10, while a final 6 exceeds the bound and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return refused();
    value = value * 10 + digit;
  }
  return value;
}

// The secret of the secret file; the file's text is wiped when this returns, the secret's buffer when the
// caller drops it.
core::Result<platform::SecureBuffer> read_claim_secret(const std::string& path) {
  // The read is capped at max_secret_file_bytes, and the text is returned in a buffer that is
  // wiped when it goes out of scope.
  auto text = platform::read_secret_file(path, max_secret_file_bytes, "the secret file");
  if (!text) return std::unexpected(std::move(text.error()));
  if (!core::is_valid_utf8(text->view())) return core::fail_io("the secret file is not valid UTF-8");
  return authority::parse_secret32(text->view());
}

core::Result<CommandOutcome> claim_by_revealing(rpc::RpcClient& client, const Cli& cli, const Claim& command,
                                      const core::Address& claimant, WalletIo& io) {
  // This is checked before the secret file is read or any line is written.
  if (!command.sk_file) return core::fail(core::ErrorKind::Input, "--reveal needs --sk-file");
  const auto secret = read_claim_secret(*command.sk_file);
  if (!secret) return std::unexpected(secret.error());
  const std::span<const std::uint8_t, 32> sk(secret->data(), 32);  // parse_secret32 gives exactly 32 bytes
  const std::string line = core::fill(
      "  DEV-ONLY: the lab registry's stand-in: the identity {} (pk = G(sk)) is claimed by revealing its secret "
      "on the chain to {}\n",
      {core::hex_encode(authority::identity_of_secret(sk)), core::checksum_text(claimant)});
  // The DEV-ONLY line is written before the calldata is built; a failed write ends the claim with
  // nothing sent.
  if (auto written = io.err.write_line(line); !written) return std::unexpected(written.error());
  const platform::SecureBuffer data = reveal_calldata(sk, claimant);
  return send_registry_transaction(client, cli, io, core::U256{}, data.bytes(),
                                   {command.password_file, command.gas, command.dry_run});
}

// What a claim with a proof carries besides the claimant.
struct ProvenClaim {
  core::Hash32 key{};
  core::Hash32 share{};
  core::Bytes proof;
};

// run_claim calls this only when both --prover and --sk-file are set.
core::Result<ProvenClaim> proof_from_prover(const Claim& command, std::uint64_t c_chain_id,
                                            const core::Address& claimant, WalletIo& io) {
  const std::string out = command.out.value_or("claim.bin");
  if (auto written = io.err.write_line(core::fill("  proving the claim with {}: {}\n", {*command.prover, kProverNote}));
      !written) {
    return std::unexpected(written.error());
  }
  // The prover gets the secret file's path, not its contents, together with C's chain id, the
  // nonce and the claimant, and writes its proof to out.
  auto reply = authority::run_prover(io.files, *command.prover, *command.sk_file, c_chain_id, command.claim_nonce,
                                     claimant, out);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const std::string line = core::fill("  proof {} bytes in {} ms, written to {}; pk {}\n",
                                      {std::to_string(reply->proof.size()), whole_text(reply->prove_ms), out,
                                       core::hex_encode(reply->pk)});
  if (auto written = io.err.write_line(line); !written) return std::unexpected(written.error());
  return ProvenClaim{reply->pk, reply->share, std::move(reply->proof)};
}

core::Result<ProvenClaim> proof_from_file(const Claim& command) {
  // The checks run in this order: --key, then parsing it, --share, then parsing it, then the file.
  // A missing --share is reported only after --key has parsed.
  if (!command.key) return core::fail(core::ErrorKind::Input, "--key is needed with --pi-file");
  const auto key = core::parse_identity_key(*command.key);
  if (!key) return std::unexpected(key.error());
  if (!command.share) return core::fail(core::ErrorKind::Input, "--share is needed with --pi-file");
  const auto share = core::parse_identity_key(*command.share);
  if (!share) return std::unexpected(share.error());
  // The file is read up to proof_file_bound bytes; check_proof then applies the tighter
  // claim_proof_bound to its bytes.
  auto file = platform::read_named_file(*command.pi_file, core::proof_file_bound, "the proof file");
  if (!file) return std::unexpected(std::move(file.error()));
  core::Bytes proof(file->begin(), file->end());
  if (auto checked = core::check_proof(proof, core::claim_proof_bound); !checked) {
    return std::unexpected(checked.error());
  }
  return ProvenClaim{*key, *share, std::move(proof)};
}

}  // namespace

core::Result<CommandOutcome> run_claim(rpc::RpcClient& client, const Cli& cli, const Claim& command, WalletIo& io) {
  const auto claimant = core::parse_address(command.to);
  if (!claimant) return std::unexpected(claimant.error());
  const auto network = chain_identity(client);
  if (!network) return std::unexpected(network.error());
  // --reveal takes its own path before --c-hex is read, so a bad --c-hex cannot fail a reveal.
  if (command.reveal) return claim_by_revealing(client, cli, command, *claimant, io);

  std::uint64_t c_chain_id = network->chain_id;
  if (command.c_hex) {
    const auto given = parse_c_chain_id(*command.c_hex);
    if (!given) return std::unexpected(given.error());
    c_chain_id = *given;
    // A chain id that differs from the node's is warned about but still used.
    if (c_chain_id != network->chain_id) {
      const std::string warning =
          core::fill("  the claim message is bound to chain id {}, not this node's {}: a fixture's row, the "
                     "registry will refuse it\n",
                     {std::to_string(c_chain_id), std::to_string(network->chain_id)});
      if (auto written = io.err.write_line(warning); !written) return std::unexpected(written.error());
    }
  }
  // C is built for c_chain_id as an unknown network, so its value and label depend only on that
  // chain id.
  const authority::ClaimCField c = authority::claim_c_field(core::unknown_network(c_chain_id, std::nullopt));
  if (auto written = io.err.write_line(core::fill("  C in the claim message: {} ({})\n", {core::hex_encode(c.c), c.label}));
      !written) {
    return std::unexpected(written.error());
  }

  // Left in place when neither combination is given; when both are, the prover is used and
  // --pi-file is ignored.
  core::Result<ProvenClaim> proven = core::fail(
      core::ErrorKind::Input, "give --prover with --sk-file, or --pi-file with --key and --share");
  if (command.prover && command.sk_file) {
    proven = proof_from_prover(command, c_chain_id, *claimant, io);
  } else if (command.pi_file) {
    proven = proof_from_file(command);
  }
  if (!proven) return std::unexpected(std::move(proven.error()));

  const std::string names =
      core::fill("  the claim names the identity {} and binds the claimant {} (nonce {})\n",
                 {core::hex_encode(proven->key), core::checksum_text(*claimant), std::to_string(command.claim_nonce)});
  if (auto written = io.err.write_line(names); !written) return std::unexpected(written.error());
  const auto data = core::claim_data(proven->key, *claimant, proven->share, proven->proof);
  if (!data) return std::unexpected(data.error());
  return send_registry_transaction(client, cli, io, core::U256{}, *data,
                                   {command.password_file, command.gas, command.dry_run});
}

}  // namespace cli
