#include "cli/call_envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/test_vault_fixtures.h"
#include "cli/test_wallet_node.h"
#include "core/transaction.h"
#include "testing/fake_node.h"

namespace cli {
namespace {

using corvan_testing::FakeNode;
using corvan_testing::result_reply;

// The gas rule where no command line reaches it yet: a limit given by the caller (the registry's calls)
// is taken as it is, and an estimate whose margin would not fit is refused rather than wrapped.
TEST(PrepareCallEnvelopeTest, GasGivenOrEstimated) {
  struct Case {
    std::string why;
    std::optional<std::uint64_t> gas;
    std::string estimate;
    std::optional<std::uint64_t> gas_limit;  // none: the call fails
    std::string error;
    bool estimate_asked;
  };
  const Case cases[] = {
      {"a limit given", 90000, "\"0x5209\"", 90000, "", false},
      {"a limit given, even below the estimate", 21000, "\"0xffff\"", 21000, "", false},
      {"the largest estimate that fits with its margin", std::nullopt, "\"0xd555555555555555\"",
       0xffffffffffffffff, "", true},
      {"an estimate whose margin does not fit", std::nullopt, "\"0xd555555555555556\"", std::nullopt,
       "node: gas estimate does not fit", true},
  };
  const core::Address from = *core::parse_address(testing::kKeyAddress);
  const core::Address to = *core::parse_address(testing::kReceiver);
  const std::vector<std::uint8_t> data = {0xde, 0xad, 0xbe, 0xef};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeNode node;
    node.on({"eth_estimateGas", std::nullopt}, result_reply(c.estimate));
    testing::answer_as_devnet(node);
    rpc::RpcClient client(node.url());
    const auto envelope = prepare_call_envelope(client, from, to, core::U256{}, data, c.gas);
    if (c.gas_limit) {
      ASSERT_TRUE(envelope.has_value()) << core::error_text(envelope.error());
      EXPECT_EQ(core::tx_gas_limit(envelope->transaction), *c.gas_limit);
      EXPECT_EQ(core::tx_data(envelope->transaction), core::Bytes(data.begin(), data.end()));
    } else {
      ASSERT_FALSE(envelope.has_value());
      EXPECT_EQ(core::error_text(envelope.error()), c.error);
    }
    const auto asked = testing::methods(node);
    EXPECT_EQ(std::find(asked.begin(), asked.end(), "eth_estimateGas") != asked.end(), c.estimate_asked);
  }
}

}  // namespace
}  // namespace cli
