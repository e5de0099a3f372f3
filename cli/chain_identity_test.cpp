/*
 * Drives chain_identity against a fake node whose scripted replies come back in order: first to
 * eth_chainId, then to the block 0 request. It checks the network name, genesis and endpoints.
 */
#include "cli/chain_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_node.h"

namespace cli {
namespace {

using corvan_testing::error_reply;
using corvan_testing::FakeNode;
using corvan_testing::result_reply;

// Given in upper case; the expected genesis is the same hash in lower case.
constexpr std::string_view kHash = "\"0xABCDEF0000000000000000000000000000000000000000000000000000000001\"";

TEST(ChainIdentityTest, NamesTheNodesNetwork) {
  struct Case {
    std::string why;
    std::vector<corvan_testing::Reply> replies;
    std::string name_or_error;
    std::optional<std::string> genesis;
    bool own_url = false;  // the row's one endpoint is the --rpc text
  };
  // One chain id is a row of the table and "0x1" is not, so "0x1" falls back to "chain 1". An
  // error or null for block 0 only leaves the genesis empty.
  const Case cases[] = {
      {"an unknown chain", {result_reply("\"0x1\""), result_reply(std::string("{\"hash\":") + std::string(kHash) + "}")},
       "chain 1", "0xabcdef0000000000000000000000000000000000000000000000000000000001", true},
      {"block 0 cannot be had", {result_reply("\"0x1\""), error_reply("header not found")}, "chain 1", std::nullopt,
       true},
      {"block 0 is null", {result_reply("\"0x1\""), result_reply("null")}, "chain 1", std::nullopt, true},
      {"a chain of the table", {result_reply("\"0x7a69\""), error_reply("no")}, "anvil (local)", std::nullopt},
      {"eth_chainId fails", {error_reply("method not found")}, "node: eth_chainId: method not found", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeNode node;
    for (const auto& reply : c.replies) node.script(reply);
    rpc::RpcClient client(node.url());
    const auto identity = chain_identity(client);
    if (!identity) {
      EXPECT_EQ(core::error_text(identity.error()), c.name_or_error);
      // An eth_chainId failure must end the call before block 0 is asked for.
      EXPECT_EQ(node.requests().size(), 1U);
      continue;
    }
    EXPECT_EQ(identity->name, c.name_or_error);
    EXPECT_EQ(identity->genesis, c.genesis);
    // Rows outside the table get the node's URL as their one endpoint. Table rows keep their own
    // endpoints and never take the test node's.
    if (c.own_url) {
      EXPECT_EQ(identity->rpc, std::vector<std::string>{node.url()});
    } else {
      EXPECT_EQ(identity->rpc, core::network_by_name(c.name_or_error)->rpc);
      EXPECT_NE(identity->rpc, std::vector<std::string>{node.url()});
    }
  }
}

}  // namespace
}  // namespace cli
