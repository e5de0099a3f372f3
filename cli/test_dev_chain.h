#pragma once

// What the tests of the built wallet against the development chain ask of the chain themselves.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/address.h"
#include "core/bytes.h"
#include "core/hex.h"
#include "core/u256.h"
#include "rpc/node_calls.h"
#include "rpc/rpc_client.h"
#include "testing/dev_chain.h"

namespace cli::testing {

// The chain's funded development account 0 (its publicly known test key).
inline constexpr std::string_view kDevKey = corvan_testing::kDevAccount0Key;

// The balance of `address` on the chain; 0, failing the test, when the node does not tell it.
inline core::U256 balance(rpc::RpcClient& client, std::string_view address) {
  const auto value = rpc::balance(client, *core::parse_address(address));
  EXPECT_TRUE(value.has_value());
  return value.value_or(core::U256{});
}

// The hash the wallet printed as a line ("0x…\n"); none, failing the test, when it is not 32 bytes.
inline std::optional<core::Hash32> hash_of_line(const std::string& hash_line) {
  const auto bytes = core::hex_decode(hash_line);
  EXPECT_TRUE(bytes.has_value() && bytes->size() == 32) << hash_line;
  if (!bytes || bytes->size() != 32) return std::nullopt;
  core::Hash32 hash{};
  std::copy(bytes->begin(), bytes->end(), hash.begin());
  return hash;
}

}  // namespace cli::testing
