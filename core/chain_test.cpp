/*
 * Checks the built-in network table and the lookups built on it. builtin_networks returns four
 * rows in a fixed order. network_by_name matches names exactly, unknown_network builds the
 * fallback row, and identify_network picks a row from a chain id and an optional genesis hash.
 * Where a value is an operator value, such as a genesis hash or a remote URL, the tests check its
 * form rather than its text.
 */
#include "core/chain.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace {

using core::Network;

// Upper-cases ASCII letters only and leaves every other byte alone; the identify cases use it to
// show that genesis matching ignores case.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// True only for "0x" followed by exactly 64 lower-case hex digits, 66 characters in all, so a
// single upper-case digit makes it false.
bool is_lower_hex_hash(const std::string& text) {
  if (text.size() != 66 || text.substr(0, 2) != "0x") return false;
  return text.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}

// The host of an URL: between "://" and the next ":" or "/".
std::string host_of(const std::string& url) {
  const auto start = url.find("://") + 3;
  const auto end = url.find_first_of(":/", start);
  // With no ':' or '/' after the host, the rest of the string is taken as the host.
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(BuiltinNetworksTest, TableRowsInOrder) {
  const auto rows = core::builtin_networks();
  ASSERT_EQ(rows.size(), 4u);
  struct Expected {
    std::string name;
    std::uint64_t chain_id;
    bool has_genesis;
    std::optional<std::uint32_t> registry_version;
  };
  // Only devnet4 and devnet5 carry a registry, with versions 2 and 3; the first three rows have a
  // genesis, and exactly those rows are pinned.
  const Expected expected[] = {{"Corvan devnet", 7310, true, std::nullopt},
                               {"Corvan devnet4", 7310, true, 2},
                               {"Corvan devnet5", 7315, true, 3},
                               {"anvil (local)", 31337, false, std::nullopt}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const Network& row = rows[i];
    EXPECT_EQ(row.name, expected[i].name);
    EXPECT_EQ(row.chain_id, expected[i].chain_id);
    EXPECT_EQ(row.symbol, "CVN");
    EXPECT_EQ(row.decimals, 18u);
    EXPECT_TRUE(row.proposed);
    EXPECT_EQ(row.genesis.has_value(), expected[i].has_genesis);
    EXPECT_EQ(row.genesis_pinned, expected[i].has_genesis);
    ASSERT_EQ(row.registry.has_value(), expected[i].registry_version.has_value());
    if (row.registry) {
      EXPECT_EQ(row.registry->registry_version, *expected[i].registry_version);
      EXPECT_TRUE(row.registry->sortition);
    }
  }
  // The first and last rows point at the same local node URL.
  EXPECT_EQ(rows[0].rpc, std::vector<std::string>{"http://127.0.0.1:8545"});
  EXPECT_EQ(rows[3].rpc, std::vector<std::string>{"http://127.0.0.1:8545"});
  // devnet4 and devnet5 share one registry address even though their registry versions and chain
  // ids differ.
  EXPECT_EQ(rows[1].registry->address, rows[2].registry->address);
  // devnet_network is the first row, equal field for field.
  EXPECT_EQ(core::devnet_network(), rows[0]);
}

// The operators' values are placeholders: they must have the right form and must never reach a real host.
TEST(BuiltinNetworksTest, OperatorPlaceholdersHaveTheirFormAndStayOffTheNetwork) {
  const auto rows = core::builtin_networks();
  std::set<std::string> hashes;
  // Only the first three rows have a genesis; each must be a well-formed hash, and the set size of
  // 3 proves that no two are equal.
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(rows[i].genesis.has_value());
    EXPECT_TRUE(is_lower_hex_hash(*rows[i].genesis)) << *rows[i].genesis;
    hashes.insert(*rows[i].genesis);
  }
  EXPECT_EQ(hashes.size(), 3u);

  const auto& devnet4 = rows[1].rpc;
  ASSERT_EQ(devnet4.size(), 2u);
  for (const auto& url : devnet4) EXPECT_EQ(url.rfind("http://", 0), 0u) << url;

  const auto& devnet5 = rows[2].rpc;
  ASSERT_EQ(devnet5.size(), 4u);
  EXPECT_EQ(devnet5[0].rfind("https://", 0), 0u);
  EXPECT_EQ(devnet5[0].size(), 40u);  // the engine's default node URL
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(devnet5[i].rfind("http://", 0), 0u) << devnet5[i];

  // Every remote URL must have a host under the reserved .invalid domain, which never resolves, so
  // a run with these rows reaches no real host.
  for (const auto* list : {&devnet4, &devnet5}) {
    for (const auto& url : *list) {
      const std::string host = host_of(url);
      ASSERT_GE(host.size(), 8u) << url;
      EXPECT_EQ(host.substr(host.size() - 8), ".invalid") << url;
    }
  }
}

TEST(NetworkByNameTest, FindsOnlyExactBuiltinNames) {
  const auto found = core::network_by_name("Corvan devnet5");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, core::builtin_networks()[2]);
  // Matching is exact: a change of case, a leading or trailing space, the fallback name "chain
  // 7310" and the empty string all miss.
  for (const char* name : {"corvan devnet", "chain 7310", "Corvan devnet ", " Corvan devnet", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(core::network_by_name(name).has_value());
  }
}

TEST(UnknownNetworkTest, IsTheFallbackRow) {
  // The fallback row is named from the chain id and has no endpoints, no genesis given here, no
  // registry, and is never pinned.
  const Network five = core::unknown_network(5, std::nullopt);
  EXPECT_EQ(five.name, "chain 5");
  EXPECT_EQ(five.symbol, "CVN");
  EXPECT_TRUE(five.rpc.empty());
  EXPECT_FALSE(five.genesis.has_value());
  EXPECT_EQ(five.chain_id, 5u);
  EXPECT_FALSE(five.registry.has_value());
  EXPECT_EQ(five.decimals, 18u);
  EXPECT_TRUE(five.proposed);
  EXPECT_FALSE(five.genesis_pinned);

  // Kept byte for byte: no trimming and no change of case.
  EXPECT_EQ(core::unknown_network(5, " 0xABcd ").genesis, std::optional<std::string>(" 0xABcd "));
}

TEST(IdentifyNetworkTest, FollowsTheRules) {
  const auto rows = core::builtin_networks();
  const std::string devnet = *rows[0].genesis;
  const std::string devnet4 = *rows[1].genesis;
  const std::string devnet5 = *rows[2].genesis;
  // A well-formed hash that matches no row.
  const std::string foreign = "0x" + std::string(64, '7');

  // What chain 7315 yields for a genesis other than devnet5's: the devnet5 row, keeping its
  // registry, with that genesis recorded and unpinned.
  Network devnet5_foreign = rows[2];
  devnet5_foreign.genesis = foreign;
  devnet5_foreign.genesis_pinned = false;
  Network devnet5_empty = rows[2];
  devnet5_empty.genesis = "";
  devnet5_empty.genesis_pinned = false;

  struct Case {
    std::string why;
    std::uint64_t chain_id;
    std::optional<std::string> genesis;
    Network expected;
  };
  // The genesis is trimmed and lower-cased before comparing. Under 7310, a hash matching row 0 or
  // row 1 picks that row; anything else, devnet5's hash included, falls back to unknown_network
  // with the normalised hash. Under 7315, devnet5's hash picks row 2. Other text, or text that is
  // empty after trimming, keeps row 2 unpinned, and no genesis falls back. Chain 31337 takes its
  // row whatever the genesis, and any other id falls back.
  const Case cases[] = {
      {"devnet genesis in upper case with spaces", 7310, " \t" + upper(devnet) + " \n", rows[0]},
      {"devnet4 genesis", 7310, devnet4, rows[1]},
      {"7310 without genesis", 7310, std::nullopt, core::unknown_network(7310, std::nullopt)},
      {"7310 with a foreign genesis, trimmed and lower-cased", 7310, "  " + upper(foreign),
       core::unknown_network(7310, foreign)},
      {"7310 with devnet5's genesis", 7310, devnet5, core::unknown_network(7310, devnet5)},
      {"devnet5 genesis", 7315, devnet5, rows[2]},
      {"7315 with a foreign genesis keeps the registry, unpinned", 7315, upper(foreign) + " ", devnet5_foreign},
      {"7315 with an empty genesis", 7315, "", devnet5_empty},
      {"7315 with only white space", 7315, "\u3000 ", devnet5_empty},
      {"7315 without genesis", 7315, std::nullopt, core::unknown_network(7315, std::nullopt)},
      {"anvil without genesis", 31337, std::nullopt, rows[3]},
      {"anvil with a genesis", 31337, foreign, rows[3]},
      {"chain 1", 1, std::nullopt, core::unknown_network(1, std::nullopt)},
      {"chain 1 with a genesis", 1, foreign, core::unknown_network(1, foreign)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The cases own their strings; identify_network gets a string_view that borrows from them only
    // for the call.
    const auto genesis = c.genesis ? std::optional<std::string_view>(*c.genesis) : std::nullopt;
    EXPECT_EQ(core::identify_network(c.chain_id, genesis), c.expected);
  }
}

}  // namespace
