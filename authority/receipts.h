#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"

namespace authority {

// A mining pool's signed receipts for a member's shares: read from JSON lines, verified as a chain under
// the pool's Ed25519 receipt key, and reported receipt by receipt. Pure functions; thread-safe.

// One receipt as the pool sends it. Hex texts are kept as given ("0x" optional, either case) and decoded
// only while verifying.
struct Receipt {
  std::uint64_t seq = 0;
  std::string share_hash;  // 32 bytes
  std::string key;         // the member's key, 32 bytes
  std::uint64_t weight = 0;
  std::uint64_t total = 0;  // the pool's running total for the member after this share
  std::string digest;       // receipt_digest of the fields, 32 bytes
  std::string prev;         // the previous receipt's digest; empty for the first
  std::string pool_key;     // the pool's receipt key, 32 bytes; may be empty
  std::string sig;          // the pool's Ed25519 signature of the digest, 64 bytes
  std::string job_id;       // carried, never checked
  std::uint64_t nonce = 0;  // carried, never checked
  friend bool operator==(const Receipt&, const Receipt&) = default;
};

struct ReceiptVerdict {
  std::uint64_t seq = 0;
  bool ok = false;
  std::string reason;  // empty when ok
  std::uint64_t weight = 0;
  std::uint64_t total = 0;  // the receipt's own
  std::string share_hash;   // as given
  friend bool operator==(const ReceiptVerdict&, const ReceiptVerdict&) = default;
};

struct ReceiptReport {
  std::string pool_key;    // as given, every leading "0x" removed
  std::string member_key;  // likewise
  std::uint64_t receipts = 0;
  std::uint64_t verified = 0;
  std::uint64_t bad = 0;
  std::uint64_t weight_counted = 0;  // the member's own count: the weights of the verified receipts
  std::uint64_t pool_total = 0;      // the total of the last verified receipt; 0 when none passed
  std::string last_digest;           // 64 lower-case hex digits; zeros when none passed
  std::vector<ReceiptVerdict> verdicts;
  friend bool operator==(const ReceiptReport&, const ReceiptReport&) = default;
};

// The whole receipts file: one receipt a line, as an object (members in any order; the later of a
// member given twice counts), as an array of the fields in declaration order (job_id and nonce may be
// left off), or as a JSON-RPC notification whose "params" member is the receipt. Lines end at line
// feeds (a carriage return before one belongs to it); blank lines are skipped. The first bad line fails
// the whole read with Input "line {}: {}" (its 1-based number, then the JSON reader's message).
[[nodiscard]] core::Result<std::vector<Receipt>> read_receipts(std::string_view text);

// Verifies `receipts` in order as one chain. Only the keys can fail it: the errors of parse_hex32_field
// for "pool key" and "member key", and Input "the pool key is not an Ed25519 point". A bad receipt
// gets its reason in its verdict and leaves the running state (and so the chain) where it was.
[[nodiscard]] core::Result<ReceiptReport> verify_receipts(const std::vector<Receipt>& receipts,
                                                          std::string_view pool_key, std::string_view member_key);

// BLAKE3 of "CorvanPool/receipt/v0", seq, share_hash, key, weight, total and prev (numbers 64-bit
// big-endian; prev 32 zero bytes for the first receipt).
[[nodiscard]] core::Hash32 receipt_digest(std::uint64_t seq, const core::Hash32& share_hash, const core::Hash32& key,
                                          std::uint64_t weight, std::uint64_t total, const core::Hash32& prev);

// A 32-byte value of the field `name`: hex errors become Input "{}: {}" (the name, the hex error);
// another length Input "{} has {} bytes, not {}" (the name, the length, 32).
[[nodiscard]] core::Result<core::Hash32> parse_hex32_field(std::string_view name, std::string_view text);

// The report as pretty JSON (two-space indent), members in the report's declaration order.
[[nodiscard]] std::string receipt_report_json(const ReceiptReport& report);

}  // namespace authority
