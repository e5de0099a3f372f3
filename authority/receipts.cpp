/*
 * Verifies a member's pool receipts as a hash chain. verify_receipts parses the keys once, then
 * passes each receipt in order to check_receipt. check_receipt decodes the receipt's hex fields,
 * compares its keys, requires prev to equal the last verified digest, recomputes receipt_digest,
 * verifies the pool's signature and checks the running total. Only a receipt that passes moves the
 * shared ChainState, and the report takes its totals from the final state.
 */
#include "authority/receipts.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "authority/ed25519.h"
#include "authority/hashing.h"
#include "core/hex.h"
#include "core/unicode.h"

namespace authority {
namespace {

constexpr std::string_view kReceiptTag = "CorvanPool/receipt/v0";

std::string num(std::uint64_t v) { return std::to_string(v); }

core::Error input_error(std::string message) { return core::Error{core::ErrorKind::Input, std::move(message)}; }

void put_be64(std::uint8_t* out, std::uint64_t v) {
  // Most significant byte first: 0x0102030405060708 is written as 01 02 … 08.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (7 - i)));
}

std::string_view without_0x_prefixes(std::string_view text) {
  while (text.starts_with("0x")) text.remove_prefix(2);
  return text;
}

std::string hex_digits(std::span<const std::uint8_t> bytes) { return core::hex_encode(bytes).substr(2); }

// Where the chain stands: it moves only when a receipt passes.
struct ChainState {
  // Stays all zeros until a receipt passes, the same value an empty prev stands for. So only a
  // receipt whose prev is empty or all zeros can start the chain.
  core::Hash32 last_digest{};
  std::uint64_t weight_counted = 0;
  std::uint64_t pool_total = 0;
  std::uint64_t verified = 0;
};

// The reason `receipt` fails, or nullopt when it passes; on a pass `state` moves on.
std::optional<std::string> check_receipt(const Receipt& r, const Ed25519PublicKey& pool_key,
                                         const core::Hash32& member_key, ChainState& state) {
  // Formats are checked first, in the order share_hash, key, sig, digest, prev. A well-formed
  // receipt for another member fails on that before its pool_key is decoded.
  const auto share_hash = parse_hex32_field("share_hash", r.share_hash);
  if (!share_hash) return share_hash.error().message;
  const auto key = parse_hex32_field("key", r.key);
  if (!key) return key.error().message;

  const auto sig = core::hex_decode(r.sig);
  if (!sig) return core::fill("{}: {}", {"sig", sig.error().message});
  if (sig->size() != 64) return core::fill("{} has {} bytes, not {}", {"sig", num(sig->size()), "64"});

  const auto digest = parse_hex32_field("digest", r.digest);
  if (!digest) return digest.error().message;
  core::Hash32 prev{};
  if (!r.prev.empty()) {
    const auto parsed = parse_hex32_field("prev", r.prev);
    if (!parsed) return parsed.error().message;
    prev = *parsed;
  }

  if (*key != member_key) return "the receipt names another member's key";
  if (!r.pool_key.empty()) {
    const auto named = parse_hex32_field("pool_key", r.pool_key);
    if (!named) return named.error().message;
    if (*named != pool_key.bytes()) return "the receipt names another pool key";
  }
  // The reason shows the first 16 characters of prev as given ("0x" included, leaving 14 digits)
  // beside the first 8 bytes of the last verified digest.
  if (prev != state.last_digest) {
    return core::fill("not linked: prev {} is not the last verified digest {}",
                      {core::first_chars(r.prev, 16), "0x" + hex_digits(std::span(state.last_digest).first(8))});
  }
  if (*digest != receipt_digest(r.seq, *share_hash, *key, r.weight, r.total, prev)) {
    return "the digest is not the message of the fields";
  }
  // The pool signs only the 32-byte digest. The digest binds the fields only because the check
  // above tied it to them.
  if (!pool_key.verify(*digest, std::span<const std::uint8_t, 64>(sig->data(), 64))) {
    return "the signature does not verify under the pool key";
  }
  // Written as a subtraction so the sum is never formed when it would wrap: with 5 counted, a
  // weight of UINT64_MAX is refused here.
  if (r.weight > UINT64_MAX - state.weight_counted) return "the total overflows";
  const std::uint64_t count = state.weight_counted + r.weight;
  if (count != r.total) {
    return core::fill("the running total {} is not the member's own count {}", {num(r.total), num(count)});
  }

  // Reached only when every check has passed. pool_total takes the receipt's own total, which here
  // equals weight_counted.
  state.verified += 1;
  state.weight_counted = count;
  state.last_digest = *digest;
  state.pool_total = r.total;
  return std::nullopt;
}

}  // namespace

core::Result<core::Hash32> parse_hex32_field(std::string_view name, std::string_view text) {
  const auto bytes = core::hex_decode(text);
  if (!bytes) return std::unexpected(input_error(core::fill("{}: {}", {name, bytes.error().message})));
  if (bytes->size() != 32) {
    return std::unexpected(input_error(core::fill("{} has {} bytes, not {}", {name, num(bytes->size()), "32"})));
  }
  core::Hash32 out{};
  std::ranges::copy(*bytes, out.begin());
  return out;
}

core::Hash32 receipt_digest(std::uint64_t seq, const core::Hash32& share_hash, const core::Hash32& key,
                            std::uint64_t weight, std::uint64_t total, const core::Hash32& prev) {
  // 141 bytes: the 21-byte tag with no length prefix, seq at offset 21, share_hash at 29, key at
  // 61, weight at 93, total at 101 and prev at 109.
  std::array<std::uint8_t, 21 + 8 + 32 + 32 + 8 + 8 + 32> message{};
  auto* at = std::copy(kReceiptTag.begin(), kReceiptTag.end(), message.data());
  put_be64(at, seq);
  at = std::copy(share_hash.begin(), share_hash.end(), at + 8);
  at = std::copy(key.begin(), key.end(), at);
  put_be64(at, weight);
  put_be64(at + 8, total);
  std::copy(prev.begin(), prev.end(), at + 16);
  return blake3(message);
}

core::Result<ReceiptReport> verify_receipts(const std::vector<Receipt>& receipts, std::string_view pool_key,
                                            std::string_view member_key) {
  const auto pool_bytes = parse_hex32_field("pool key", pool_key);
  if (!pool_bytes) return std::unexpected(pool_bytes.error());
  // The member key is parsed before the pool key is decoded as a point. So a bad member key is
  // reported even when the pool key is also off the curve.
  const auto member = parse_hex32_field("member key", member_key);
  if (!member) return std::unexpected(member.error());
  const auto pool = Ed25519PublicKey::decode(*pool_bytes);
  if (!pool) return std::unexpected(input_error("the pool key is not an Ed25519 point"));

  ReceiptReport report;
  report.pool_key = without_0x_prefixes(pool_key);
  report.member_key = without_0x_prefixes(member_key);
  report.receipts = receipts.size();
  report.verdicts.reserve(receipts.size());
  ChainState state;
  for (const Receipt& r : receipts) {
    auto reason = check_receipt(r, *pool, *member, state);
    report.verdicts.push_back(ReceiptVerdict{r.seq, !reason, reason.value_or(""), r.weight, r.total, r.share_hash});
  }
  report.verified = state.verified;
  // Every receipt that was not verified counts as bad, whatever its reason.
  report.bad = report.receipts - report.verified;
  report.weight_counted = state.weight_counted;
  report.pool_total = state.pool_total;
  report.last_digest = hex_digits(state.last_digest);
  return report;
}

}  // namespace authority
