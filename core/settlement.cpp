/*
 * Turns a transaction's state and a view of the chain into a settlement verdict: a word and a
 * sentence that explains it. For an included transaction, the amount picks a band from the policy.
 * The verdict is "settled" only when the block depth, the minutes of network work on top and the
 * recent reorganisation depth all meet that band. work_per_second and minutes_of_work estimate the
 * work figure from header difficulties. The *_to_json functions render policies, states, views and
 * verdicts, writing null for unset optionals and non-finite numbers.
 */
#include "core/settlement.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/amount.h"
#include "core/error.h"

namespace core {

namespace {

// Converts whole CVN to the base unit by multiplying by 10^18, so cvn(10) is 10^19.
U256 cvn(std::uint64_t whole) {
  // Below 2^256 for every value used here; a failure would be a programming error.
  auto wei = checked_mul(from_u64(whole), from_u64(1'000'000'000'000'000'000ULL));
  if (!wei) internal_failure("a built-in band bound does not fit 256 bits");
  return *wei;
}

// The later time minus the earlier one, 0 when the "later" one is smaller.
std::uint64_t since(std::uint64_t later, std::uint64_t earlier) { return later >= earlier ? later - earlier : 0; }

// Picks the largest unit that gives a nonzero count and truncates: 59 s stays in seconds, 3599 s
// reads "59 min ago" and 7200 s reads "2 h ago".
std::string age_text(std::uint64_t seconds) {
  if (seconds < 60) return fill("{} s ago", {std::to_string(seconds)});
  if (seconds < 3600) return fill("{} min ago", {std::to_string(seconds / 60)});
  return fill("{} h ago", {std::to_string(seconds / 3600)});
}

// A float to the nearest whole number, as printf rounds it: an exact half goes to the even neighbour.
std::string whole_text(double value) {
  // Large enough for %.0f of any finite double, whose widest form has about 309 digits.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0f", value);
  return buffer;
}

std::string number(std::uint64_t value) { return std::to_string(value); }

// The including block counts as the first, so block 100 under head 105 is 6 deep. A block above
// the head gives above_head instead.
std::uint64_t depth_in(std::uint64_t head, std::uint64_t block, std::uint64_t above_head) {
  return head >= block ? head - block + 1 : above_head;
}

// Returns the first band whose up_to is absent or not below the amount, so bounds are inclusive:
// 10 CVN takes the 6-block band and 11 CVN takes the 30-block band. An amount past every bound
// falls back to the last band.
const Band& band_for(const U256& amount, const Policy& policy) {
  if (policy.bands.empty()) internal_failure("a policy has at least one band");
  for (const Band& band : policy.bands) {
    if (!band.up_to || !(*band.up_to < amount)) return band;
  }
  return policy.bands.back();
}

SettlementVerdict included(std::uint64_t block, const U256& amount, const ChainView& view, const Policy& policy) {
  // A block not yet under the reported head counts as 0 deep here.
  const std::uint64_t depth = depth_in(view.head, block, 0);
  const Band& band = band_for(amount, policy);
  // A reorganisation in the last 7 days at least as deep as the band's block count prevents
  // settlement, however deep the transaction is.
  const bool reorg_too_deep = view.deepest_reorg_7d >= band.blocks;
  const bool settled = depth >= band.blocks && view.work_minutes_on_top >= band.work_minutes && !reorg_too_deep;
  const std::string amount_text = format_amount_digits(amount, 4);

  SettlementVerdict verdict;
  verdict.depth = depth;
  verdict.met = settled;
  verdict.band_blocks = band.blocks;
  verdict.band_work_minutes = band.work_minutes;
  if (settled) {
    verdict.word = "settled";
    verdict.why = fill(
        "in block {}, {} blocks deep with {} minutes of network work on top; meets the {} policy for {} CVN "
        "(at least {} blocks and {} minutes); no reorganisation deeper than {} seen in 7 days{}",
        {number(block), number(depth), whole_text(view.work_minutes_on_top), policy.name, amount_text,
         number(band.blocks), whole_text(band.work_minutes), number(view.deepest_reorg_7d),
         band.note ? "; " + *band.note : std::string()});
    return verdict;
  }
  verdict.word = "included";
  verdict.why = fill("in block {}, {} of {} blocks for {} CVN, {} of {} minutes of work on top",
                     {number(block), number(depth), number(band.blocks), amount_text,
                      whole_text(view.work_minutes_on_top), whole_text(band.work_minutes)});
  if (reorg_too_deep) {
    verdict.why += fill("; a reorganisation {} deep was seen in the last 7 days, deeper than this band allows",
                        {number(view.deepest_reorg_7d)});
  }
  // The head's age is added only on the path that is not settled, and only from 121 s on; an age
  // of 200 s becomes "the node's head is 3 min old".
  const std::uint64_t head_age = since(view.now_unix, view.head_unix);
  if (head_age >= 121) {
    // The age text ends in " ago"; "is 3 min old" reads better than "is 3 min ago old".
    std::string age = age_text(head_age);
    age.resize(age.size() - std::string_view(" ago").size());
    verdict.why += fill("; the node's head is {} old", {age});
  }
  return verdict;
}

}  // namespace

Policy default_policy() {
  Policy policy;
  policy.name = "wallet default";
  policy.source =
      "a starting proposal for a new network, to be replaced by the network's own security analysis";
  // The bands run in ascending order of up_to with the unbounded band last, which band_for's
  // first-match scan depends on.
  policy.bands = {
      Band{cvn(10), 6, 2.0, std::nullopt},
      Band{cvn(1'000), 30, 8.0, std::nullopt},
      Band{cvn(100'000), 120, 30.0, std::nullopt},
      Band{std::nullopt, 480, 120.0, "ask the receiver what they require"},
  };
  return policy;
}

// Sums the difficulty of every header after the first and divides by the time from the first
// timestamp to the last. Timestamps 0, 10 and 20 give the work of the last two headers over 20 s.
// Fewer than two headers, or a span that does not increase, give 0.
double work_per_second(std::span<const Header> headers) {
  if (headers.size() < 2) return 0;
  const std::uint64_t first = headers.front().timestamp;
  const std::uint64_t last = headers.back().timestamp;
  if (last <= first) return 0;
  double work = 0;
  for (const Header& header : headers.subspan(1)) work += as_f64(header.difficulty);
  return work / static_cast<double>(last - first);
}

double minutes_of_work(std::span<const U256> difficulties, double rate) {
  // Written as !(rate > 0) so that a NaN rate returns 0, as zero and negative rates do.
  if (!(rate > 0)) return 0;
  double work = 0;
  for (const U256& difficulty : difficulties) work += as_f64(difficulty);
  // Total work divided by work per second gives seconds, and dividing by 60 gives minutes.
  return work / rate / 60;
}

SettlementVerdict settlement_status(const TxState& state, const U256& amount, const ChainView& view,
                                    const Policy& policy) {
  SettlementVerdict verdict;
  if (const auto* submitted = std::get_if<TxSubmitted>(&state)) {
    verdict.word = "sent";
    verdict.why = fill("waiting for a block; sent {}", {age_text(since(view.now_unix, submitted->sent_unix))});
  } else if (const auto* dropped = std::get_if<TxDropped>(&state)) {
    verdict.word = "dropped";
    verdict.why = fill("not in a block and no longer in the pool, sent {}; the fee was too low or it was replaced",
                       {age_text(since(view.now_unix, dropped->sent_unix))});
  } else if (const auto* reverted = std::get_if<TxReverted>(&state)) {
    // A reverted transaction whose block is above the head is shown as 1 deep, where an included
    // one would count as 0.
    const std::uint64_t depth = depth_in(view.head, reverted->block, 1);
    verdict.word = "failed";
    verdict.why = fill("in block {}, {} deep; the execution failed and the fee was still paid",
                       {number(reverted->block), number(depth)});
    verdict.depth = depth;
  } else {
    // Any other state is read as TxIncluded and judged against the band for the amount.
    return included(std::get<TxIncluded>(state).block, amount, view, policy);
  }
  return verdict;
}

JsonValue policy_to_json(const Policy& policy) {
  JsonValue bands = JsonValue::array();
  for (const Band& band : policy.bands) {
    JsonValue item = JsonValue::object();
    // up_to is written as a quantity, or as null for the open-ended band.
    item.set("up_to", band.up_to ? JsonValue::string(to_quantity(*band.up_to)) : JsonValue::null());
    item.set("blocks", JsonValue::number(band.blocks));
    item.set("work_minutes", JsonValue::floating(band.work_minutes));
    item.set("note", band.note ? JsonValue::string(*band.note) : JsonValue::null());
    bands.push(std::move(item));
  }
  JsonValue out = JsonValue::object();
  out.set("name", JsonValue::string(policy.name));
  out.set("source", JsonValue::string(policy.source));
  out.set("bands", std::move(bands));
  return out;
}

JsonValue tx_state_to_json(const TxState& state) {
  JsonValue out = JsonValue::object();
  if (const auto* submitted = std::get_if<TxSubmitted>(&state)) {
    out.set("state", JsonValue::string("submitted"));
    out.set("sent_unix", JsonValue::number(submitted->sent_unix));
  } else if (const auto* included_state = std::get_if<TxIncluded>(&state)) {
    out.set("state", JsonValue::string("included"));
    out.set("block", JsonValue::number(included_state->block));
  } else if (const auto* reverted = std::get_if<TxReverted>(&state)) {
    out.set("state", JsonValue::string("reverted"));
    out.set("block", JsonValue::number(reverted->block));
  } else {
    out.set("state", JsonValue::string("dropped"));
    out.set("sent_unix", JsonValue::number(std::get<TxDropped>(state).sent_unix));
  }
  return out;
}

namespace {

// JSON has no form for NaN or infinity, so such values are written as null.
JsonValue finite_or_null(double value) {
  return std::isfinite(value) ? JsonValue::floating(value) : JsonValue::null();
}

}  // namespace

JsonValue chain_view_to_json(const ChainView& view) {
  JsonValue out = JsonValue::object();
  out.set("head", JsonValue::number(view.head));
  out.set("head_unix", JsonValue::number(view.head_unix));
  out.set("now_unix", JsonValue::number(view.now_unix));
  out.set("work_minutes_on_top", finite_or_null(view.work_minutes_on_top));
  out.set("deepest_reorg_24h", JsonValue::number(view.deepest_reorg_24h));
  out.set("deepest_reorg_7d", JsonValue::number(view.deepest_reorg_7d));
  return out;
}

JsonValue verdict_to_json(const SettlementVerdict& verdict) {
  JsonValue out = JsonValue::object();
  out.set("word", JsonValue::string(verdict.word));
  out.set("why", JsonValue::string(verdict.why));
  // Each optional field of the verdict becomes null when it is unset. Sent, dropped and failed
  // verdicts leave met and both band fields unset.
  out.set("depth", verdict.depth ? JsonValue::number(*verdict.depth) : JsonValue::null());
  out.set("met", verdict.met ? JsonValue::boolean(*verdict.met) : JsonValue::null());
  out.set("band_blocks", verdict.band_blocks ? JsonValue::number(*verdict.band_blocks) : JsonValue::null());
  out.set("band_work_minutes", verdict.band_work_minutes ? finite_or_null(*verdict.band_work_minutes)
                                                         : JsonValue::null());
  return out;
}

}  // namespace core
