#include "rpc/node_answer.h"

#include <algorithm>
#include <utility>

namespace rpc {

namespace {

using core::ErrorKind;
using core::JsonValue;

std::unexpected<core::Error> fail_rpc(std::string message) { return core::fail(ErrorKind::Rpc, std::move(message)); }

}  // namespace

core::Result<JsonValue> read_answer(std::string_view method, std::string_view body) {
  auto answer = core::parse_json(body, core::kJsonDepth);
  if (!answer) {
    return fail_rpc(core::fill("{}: bad JSON: Failed to read JSON: {}", {method, core::error_text(answer.error())}));
  }
  if (const JsonValue* error = answer->find("error")) {
    const JsonValue* message = error->find("message");
    if (message != nullptr && message->is_string()) return fail_rpc(core::fill("{}: {}", {method, *message->as_string()}));
    return fail_rpc(core::fill("{}: error", {method}));
  }
  if (JsonValue* result = answer->find("result")) return std::move(*result);
  return fail_rpc(core::fill("{}: no result", {method}));
}

core::Result<core::U256> read_quantity(const JsonValue& value) {
  const std::string* text = value.as_string();
  if (text == nullptr) return fail_rpc("quantity is not a string");
  return core::from_quantity(*text);
}

core::Result<std::uint64_t> read_quantity_u64(const JsonValue& value, std::string_view does_not_fit) {
  auto number = read_quantity(value);
  if (!number) return std::unexpected(std::move(number.error()));
  const auto small = core::to_u64(*number);
  if (!small) return fail_rpc(std::string(does_not_fit));
  return *small;
}

core::Result<core::Header> read_header(const JsonValue& block) {
  core::Header header;
  if (const JsonValue* difficulty = block.find("difficulty")) {
    auto value = read_quantity(*difficulty);
    if (!value) return std::unexpected(std::move(value.error()));
    header.difficulty = *value;
  }
  if (const JsonValue* timestamp = block.find("timestamp")) {
    auto value = read_quantity(*timestamp);
    if (!value) return std::unexpected(std::move(value.error()));
    header.timestamp = core::to_u64(*value).value_or(0);
  }
  return header;
}

core::Result<std::string> read_block_hash(const JsonValue& block) {
  const JsonValue* hash = block.find("hash");
  if (hash == nullptr || !hash->is_string()) return fail_rpc("the node has no genesis block");
  std::string lower = *hash->as_string();
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

const JsonValue* base_fee_source(const JsonValue& block) {
  const JsonValue* fee = block.find("baseFeePerGas");
  return fee != nullptr && !fee->is_null() ? fee : nullptr;
}

core::Result<core::Bytes> read_call_output(const JsonValue& result) {
  const std::string* hex = result.as_string();
  if (hex == nullptr) return core::Bytes();
  return core::hex_decode(*hex);
}

core::Result<core::Hash32> read_transaction_hash(const JsonValue& result) {
  const std::string* hex = result.as_string();
  auto bytes = core::hex_decode(hex != nullptr ? std::string_view(*hex) : std::string_view());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() != 32) return fail_rpc("the node returned a hash of the wrong length");
  core::Hash32 hash;
  std::copy(bytes->begin(), bytes->end(), hash.begin());
  return hash;
}

}  // namespace rpc
