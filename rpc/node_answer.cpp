/*
 * Turns a node's JSON-RPC reply into either the span of its result or an Rpc failure, then reads
 * typed values out of the built result. check_answer only outlines the body: it locates id, error
 * and result as spans and bounds the value count, without building values. read_answer then builds
 * just the result span as a JsonValue. The quantity, header, hash, call-output and
 * transaction-hash readers take that built value, and node_calls applies them to each answer.
 * Nothing here keeps state or does I/O.
 */
#include "rpc/node_answer.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace rpc {

namespace {

using core::ErrorKind;
using core::JsonValue;

// Every failure made in this file is of kind Rpc, so callers can tell node trouble from the kinds
// that hex and quantity readers return.
std::unexpected<core::Error> fail_rpc(std::string message) { return core::fail(ErrorKind::Rpc, std::move(message)); }

}  // namespace

CheckedAnswer check_answer(std::string_view method, std::string_view body, std::uint64_t id, std::size_t max_values) {
  // The outline's members come back in this order: members[0] is id, members[1] is error and
  // members[2] is result.
  constexpr std::string_view kNames[] = {"id", "error", "result"};
  // Only checks and locates, as spans into the body, with the whole body held to max_values values
  // and kJsonDepth levels.
  auto outline = core::check_json(body, kNames, core::kJsonDepth, max_values);
  if (!outline) {
    return {fail_rpc(core::fill("{}: bad JSON: Failed to read JSON: {}", {method, core::error_text(outline.error())}))};
  }
  // An array, string or number answer has no members to read, so it fails the same way as an
  // object without result.
  if (outline->kind != core::JsonKind::Object) return {fail_rpc(core::fill("{}: no result", {method}))};
  const auto text_of = [body](const core::JsonSpan& span) { return body.substr(span.begin, span.end - span.begin); };
  const std::optional<core::JsonSpan>& answered = outline->members[0];
  // The id went out as an unsigned JSON number: its decimal digits, which a node echoes as they stand.
  if (!answered || text_of(*answered) != std::to_string(id)) {
    return {fail_rpc(core::fill("{}: the node answered another request", {method}))};
  }
  // An error member is handled even when a result is also present, and both of its failures set
  // refused.
  if (const std::optional<core::JsonSpan>& error = outline->members[1]) {
    // Only the message is taken out of the error, never the whole of it built.
    constexpr std::string_view kMessage[] = {"message"};
    const std::string_view error_text = text_of(*error);
    // The error value is outlined again, looking only for its message member.
    const auto inner = core::check_json(error_text, kMessage);
    const std::string_view message_text =
        inner && inner->members[0] ? error_text.substr(inner->members[0]->begin,
                                                       inner->members[0]->end - inner->members[0]->begin)
                                   : std::string_view();
    // A message that is not a JSON string, a number for instance, falls through to the plain
    // "error" text.
    if (message_text.starts_with('"')) {
      const auto message = core::parse_json(message_text);
      if (message && message->is_string()) {
        return {fail_rpc(core::fill("{}: {}", {method, *message->as_string()})), true};
      }
    }
    return {fail_rpc(core::fill("{}: error", {method})), true};
  }
  // A result that is JSON null still has a span, so null counts as a successful answer here.
  if (const std::optional<core::JsonSpan>& result = outline->members[2]) return {*result};
  return {fail_rpc(core::fill("{}: no result", {method}))};
}

core::Result<JsonValue> read_answer(std::string_view method, std::string_view body, std::uint64_t id,
                                    std::size_t max_values) {
  CheckedAnswer checked = check_answer(method, body, id, max_values);
  if (!checked.result) return std::unexpected(std::move(checked.result.error()));
  const core::JsonSpan span = *checked.result;
  // The whole body was read and bounded above: its result reads again without a fault.
  auto result = core::parse_json(body.substr(span.begin, span.end - span.begin), core::kJsonDepth);
  if (!result) {
    return fail_rpc(core::fill("{}: bad JSON: Failed to read JSON: {}", {method, core::error_text(result.error())}));
  }
  return std::move(*result);
}

core::Result<core::U256> read_quantity(const JsonValue& value) {
  const std::string* text = value.as_string();
  if (text == nullptr) return fail_rpc("quantity is not a string");
  return core::from_quantity(*text);
}

// For example, a quantity above 2^64 - 1 parses as a U256 but fails to_u64, which gives the
// caller's does_not_fit text.
core::Result<std::uint64_t> read_quantity_u64(const JsonValue& value, std::string_view does_not_fit) {
  auto number = read_quantity(value);
  if (!number) return std::unexpected(std::move(number.error()));
  const auto small = core::to_u64(*number);
  if (!small) return fail_rpc(std::string(does_not_fit));
  return *small;
}

core::Result<core::Header> read_header(const JsonValue& block) {
  core::Header header;
  // An absent member leaves the Header's default, but a present member that cannot be read fails
  // the whole read.
  if (const JsonValue* difficulty = block.find("difficulty")) {
    auto value = read_quantity(*difficulty);
    if (!value) return std::unexpected(std::move(value.error()));
    header.difficulty = *value;
  }
  if (const JsonValue* timestamp = block.find("timestamp")) {
    auto value = read_quantity(*timestamp);
    if (!value) return std::unexpected(std::move(value.error()));
    // A timestamp too big for 64 bits becomes 0 instead of failing.
    header.timestamp = core::to_u64(*value).value_or(0);
  }
  return header;
}

core::Result<std::string> read_block_hash(const JsonValue& block) {
  const JsonValue* hash = block.find("hash");
  // The failure text speaks of genesis because genesis_hash is the caller that uses this reader.
  if (hash == nullptr || !hash->is_string()) return fail_rpc("the node has no genesis block");
  std::string lower = *hash->as_string();
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

const JsonValue* base_fee_source(const JsonValue& block) {
  const JsonValue* fee = block.find("baseFeePerGas");
  // A null baseFeePerGas counts the same as a missing one, which sends fees on to the latest
  // block.
  return fee != nullptr && !fee->is_null() ? fee : nullptr;
}

core::Result<core::Bytes> read_call_output(const JsonValue& result) {
  const std::string* hex = result.as_string();
  // A result that is not a string, null for instance, gives empty bytes rather than an error.
  if (hex == nullptr) return core::Bytes();
  return core::hex_decode(*hex);
}

core::Result<core::Hash32> read_transaction_hash(const JsonValue& result) {
  const std::string* hex = result.as_string();
  // A result that is not a string is decoded as empty text, so it fails either in hex_decode or at
  // the length check below.
  auto bytes = core::hex_decode(hex != nullptr ? std::string_view(*hex) : std::string_view());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Any length other than 32 bytes fails, whether short or long.
  if (bytes->size() != 32) return fail_rpc("the node returned a hash of the wrong length");
  core::Hash32 hash;
  std::copy(bytes->begin(), bytes->end(), hash.begin());
  return hash;
}

}  // namespace rpc
