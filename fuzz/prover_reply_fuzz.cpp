// The outside prover's reply: its standard output read as JSON and its 32-byte members, and the proof file
// it wrote (the same bytes, here) checked for its wire form and bound. A member that reads is written as
// hex that reads to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "authority/claim.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/registry.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)core::check_proof(std::span<const std::uint8_t>(data, size), core::claim_proof_bound);
  const auto reply = core::parse_json(fuzz::as_text(data, size));
  if (!reply) return 0;
  for (const std::string_view name : {"pk", "m0", "share"}) {
    const auto field = authority::prover_reply_field(*reply, name);
    if (!field) continue;
    const auto again = authority::parse_secret32(core::hex_encode(*field));
    fuzz::check(again.has_value() && std::ranges::equal(again->bytes(), *field), "a reply member does not round-trip");
  }
  if (const core::JsonValue* ms = reply->find("prove_ms")) (void)ms->as_f64();
  return 0;
}
