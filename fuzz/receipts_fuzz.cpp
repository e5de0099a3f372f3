// A mining pool's receipt lines: read, then verified as a chain (under the first receipt's own keys when
// it names them, so that the checks past the keys are reached). Every receipt gets one verdict, each
// verified or bad, and the report is JSON.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "authority/identity_key.h"
#include "authority/receipts.h"
#include "core/hex.h"
#include "core/json.h"
#include "fuzz/fuzz_check.h"

namespace {

// The key of a pool whose seed is 32 bytes of 0x42.
const std::string& default_pool_key() {
  static const std::string key = [] {
    std::array<std::uint8_t, 32> seed;
    seed.fill(0x42);
    return core::hex_encode(authority::ed25519_public_key(seed));
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto receipts = authority::read_receipts(fuzz::as_text(data, size));
  if (!receipts) return 0;
  std::string pool_key = default_pool_key();
  std::string member_key = "0x" + std::string(64, '2');
  if (!receipts->empty()) {
    if (!receipts->front().pool_key.empty()) pool_key = receipts->front().pool_key;
    member_key = receipts->front().key;
  }
  const auto report = authority::verify_receipts(*receipts, pool_key, member_key);
  if (!report) return 0;
  fuzz::check(report->receipts == receipts->size() && report->verdicts.size() == receipts->size(),
              "not one verdict a receipt");
  fuzz::check(report->verified + report->bad == report->receipts, "a receipt neither verified nor bad");
  fuzz::check(core::parse_json(authority::receipt_report_json(*report)).has_value(), "the report is not JSON");
  return 0;
}
