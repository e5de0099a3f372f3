// The registry's actions through the built engine's window on development chains: one that the wallet
// takes for the authority chain (its registry address is a plain account there, so nothing of the
// registry runs, but the quote, the estimate, the signing and the mining do) and one without a registry.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chain.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/registry.h"
#include "engine/test_dev_chain_engine.h"
#include "engine/test_window_host.h"
#include "testing/files.h"
#include "testing/loopback_client.h"
#include "testing/probes.h"

namespace {

using corvan_testing::HttpAnswer;
using engine_test::json;
using engine_test::kAccount0;
using engine_test::kDevPhrase;
using engine_test::kWide;
using engine_test::refused;
using engine_test::string_of;
using engine_test::text_of;

constexpr std::string_view kExit = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
const std::string kKey = "0x" + std::string(64, '1');

struct Road : engine_test::DevChainEngine {
  using DevChainEngine::DevChainEngine;

  // Starts the engine with the development phrase imported, once the watcher has named the chain.
  void start(std::string_view network) {
    DevChainEngine::start();
    ASSERT_NE(host, nullptr);
    // The development phrase's first account must come out as kAccount0, the account that the
    // node's estimate below is asked to send from.
    const HttpAnswer imported = call("POST", "api/import",
                                     R"({"mode":"seed","data":")" + std::string(kDevPhrase) + R"(","password":"long enough"})");
    ASSERT_EQ(imported.status, 200) << imported.body;
    EXPECT_EQ(string_of(json(imported.body), "address"), kAccount0);
    // The watcher names the chain asynchronously, so the state is polled until its network row
    // carries the expected name or kWide runs out.
    ASSERT_TRUE(corvan_testing::eventually(
        [&] {
          const core::JsonValue state = json(call("GET", "api/state").body);
          const core::JsonValue* row = state.find("network");
          return row != nullptr && string_of(*row, "name") == network;
        },
        kWide));
  }
};

// Dereferences the parse without a check, since kKey is a fixed, well-formed key; the test needs
// the bytes to build the call data that the engine should send.
core::Hash32 key_bytes() { return *core::parse_identity_key(kKey); }

TEST(RegistryProcessTest, ActionsAreQuotedSentAndMinedOnTheAuthorityChain) {
  // The chain id given here is the one whose watcher name must be Corvan devnet5. Its registry
  // address holds no code there, so the bond is mined as a plain value transfer.
  Road road(7315);
  ASSERT_NE(road.chain, nullptr);
  road.start("Corvan devnet5");
  const core::JsonValue state = json(road.call("GET", "api/state").body);
  // The network is pinned by name while its genesis is not pinned; the refusal on the
  // registry-less chain shows that only a pinned authority chain gets a bond built.
  EXPECT_EQ(text_of(state.find("network")->find("genesis_pinned")), "false");
  EXPECT_EQ(text_of(state.find("network")->find("pinned")), "true");
  // The registry address that the quote must target comes from the core's network table, in
  // checksummed form so that it can be compared with what the node reports.
  const std::string registry = core::checksum_text(core::network_by_name("Corvan devnet5")->registry->address);

  const HttpAnswer quoted = road.call("POST", "api/authority/quote", R"({"action":"bond","amount":"1","key":")" + kKey + "\"}");
  ASSERT_EQ(quoted.status, 200) << quoted.body;
  const core::JsonValue quote = json(quoted.body);
  // A bond of amount "1" is 1 CVN, carried as 10^18 wei of value.
  EXPECT_EQ(string_of(quote, "value_wei"), "1000000000000000000");
  const auto& sentences = *quote.find("sentences")->as_array();
  ASSERT_GE(sentences.size(), 3u);
  EXPECT_TRUE(sentences[0].as_string()->starts_with("You bond 1 CVN to the identity key ")) << *sentences[0].as_string();
  EXPECT_NE(sentences[0].as_string()->find(" in the registry at "), std::string::npos) << *sentences[0].as_string();
  // The gas limit is the chain's own estimate of the same call, times 1.2.
  core::JsonValue call_object = core::JsonValue::object();
  // Rebuilds the call that the engine should make: from the imported account to the registry, with
  // the bond's value and bond_data of the key. 0xde0b6b3a7640000 is the same 1000000000000000000
  // wei.
  call_object.set("from", core::JsonValue::string(std::string(kAccount0)))
      .set("to", core::JsonValue::string(registry))
      .set("value", core::JsonValue::string("0xde0b6b3a7640000"))
      .set("data", core::JsonValue::string(core::hex_encode(core::bond_data(key_bytes()))));
  const core::JsonValue estimate = road.node("eth_estimateGas", core::JsonValue::array({call_object}));
  // This is integer arithmetic, rounding down. For example, an estimate of 21001 gives 21001 * 12
  // / 10 = 25201, and the second sentence must end with that figure.
  const std::uint64_t gas = core::to_u64(core::from_quantity(*estimate.as_string()).value()).value() * 12 / 10;
  EXPECT_TRUE(sentences[1].as_string()->ends_with(" CVN (" + std::to_string(gas) + " gas)")) << *sentences[1].as_string();

  const HttpAnswer sent = road.call("POST", "api/send", R"({"quote_id":")" + string_of(quote, "quote_id") + "\"}");
  ASSERT_EQ(sent.status, 200) << sent.body;
  const std::string hash = string_of(json(sent.body), "hash");
  // The quote sent by its id is signed by the engine's signer and broadcast; a receipt status of
  // 0x1 means the transaction succeeded.
  EXPECT_EQ(road.receipt_status(hash), "0x1");
  // The mined transaction must carry exactly the quoted call data and go to the registry address,
  // compared in checksummed form so that letter case cannot differ.
  const core::JsonValue mined = road.node("eth_getTransactionByHash", core::JsonValue::array({core::JsonValue::string(hash)}));
  EXPECT_EQ(string_of(mined, "input"), core::hex_encode(core::bond_data(key_bytes())));
  EXPECT_EQ(core::checksum_text(*core::parse_address(string_of(mined, "to"))), registry);

  // An optional exit changes only the wording of the bond's first sentence.
  const HttpAnswer with_exit = road.call(
      "POST", "api/authority/quote",
      R"({"action":"bond","amount":"1","exit":")" + std::string(kExit) + R"(","key":")" + kKey + "\"}");
  ASSERT_EQ(with_exit.status, 200) << with_exit.body;
  const std::string exit_line = *json(with_exit.body).find("sentences")->as_array()->at(0).as_string();
  EXPECT_TRUE(exit_line.starts_with("You bond 1 CVN to the identity key ")) << exit_line;
  EXPECT_NE(exit_line.find(" with the exit address "), std::string::npos) << exit_line;

  const HttpAnswer set_exit = road.call("POST", "api/authority/quote",
                                        R"({"action":"set-exit","exit":")" + std::string(kExit) + R"(","key":")" + kKey + "\"}");
  ASSERT_EQ(set_exit.status, 200) << set_exit.body;
  // set-exit with no amount is still quoted with a value of 1000000000000000 wei, a thousandth of
  // a CVN.
  EXPECT_EQ(string_of(json(set_exit.body), "value_wei"), "1000000000000000");

  // The other actions, and refusals, as the window meets them: each line shows what the call data say.
  const std::string proof = road.folder.file("claim.bin");
  {
    // Builds a 300-byte proof whose first byte is 2, the wire form named in the refusal below:
    // u8(2) followed by the receipt.
    std::string bytes(300, '\x05');
    bytes[0] = '\x02';
    ASSERT_TRUE(corvan_testing::write_file(proof, bytes).has_value());
  }
  const std::string not_two = road.folder.file("other.bin");
  // This file is the same size but starts with byte 1, so the claim that uses it must be refused
  // as not proof system 2.
  ASSERT_TRUE(corvan_testing::write_file(not_two, std::string(300, '\x01')).has_value());
  const std::string key = R"("key":")" + kKey + "\"";
  // The claim-exit body is left without its closing brace, so each case can append its own
  // pi_file.
  const std::string claim = R"({"action":"claim-exit","exit":")" + std::string(kExit) + R"(","share":"0x)" +
                            std::string(64, '4') + "\"," + key;
  struct Case {
    std::string body;
    std::string value_wei;  // empty: refused with `line`
    std::string line;       // a part of the first sentence, or the refusal's text
  };
  // There are two accepted cases and four refusals. A stake without a key is refused as missing
  // key rather than as an unknown action, so the key is checked before the action's name.
  const std::vector<Case> cases = {
      {R"({"action":"set-signer","signer":"0x)" + std::string(64, '3') + "\"," + key + "}", "0",
       "You set the signing key of the identity "},
      {claim + R"(,"pi_file":")" + proof + "\"}", "0", "You present the proof pi (300 bytes)"},
      {claim + R"(,"pi_file":")" + not_two + "\"}", "", "the proof is not proof system 2's wire form (u8(2) || receipt)"},
      {R"({"action":"stake"})", "", "missing key"},
      {R"({"action":"stake",)" + key + "}", "", "no registry action named stake"},
      {R"({"action":"bond","amount":"0",)" + key + "}", "", "bond needs an amount above 0 CVN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const HttpAnswer answer = road.call("POST", "api/authority/quote", c.body);
    // An empty value_wei marks a refusal, which is compared against the whole answer through
    // refused().
    if (c.value_wei.empty()) {
      EXPECT_EQ(answer, refused(c.line));
      continue;
    }
    ASSERT_EQ(answer.status, 200) << answer.body;
    const core::JsonValue action = json(answer.body);
    EXPECT_EQ(string_of(action, "value_wei"), c.value_wei);
    // Every accepted action must also be sendable, not only quoted.
    EXPECT_EQ(text_of(action.find("sendable")), "true");
    const std::string first = *action.find("sentences")->as_array()->at(0).as_string();
    EXPECT_NE(first.find(c.line), std::string::npos) << first;
  }

  // set-exit may leave out the amount, as above, but an explicit zero is refused.
  EXPECT_EQ(road.call("POST", "api/authority/quote", R"({"action":"set-exit","amount":"0","exit":")" + std::string(kExit) +
                                                         R"(","key":")" + kKey + "\"}"),
            refused("set-exit needs an amount above 0 CVN"));
  // bond has no default amount.
  EXPECT_EQ(road.call("POST", "api/authority/quote", R"({"action":"bond","key":")" + kKey + "\"}"),
            refused("missing amount"));
}

TEST(RegistryProcessTest, AChainWithoutRegistryRefusesBothRoutes) {
  // This chain is the local development chain, named anvil (local), which carries no registry.
  Road road(31337);
  ASSERT_NE(road.chain, nullptr);
  road.start("anvil (local)");
  // Both the draw route and the quote route refuse here. They word their refusals differently, and
  // each is compared in full.
  EXPECT_EQ(road.call("POST", "api/authority/draw", R"({"key":")" + kKey + "\"}"),
            refused("anvil (local) carries no bond registry"));
  EXPECT_EQ(road.call("POST", "api/authority/quote", R"({"action":"bond","amount":"1","key":")" + kKey + "\"}"),
            refused("refused: anvil (local) carries no bond registry the wallet knows; a bond is only built for a "
                    "pinned authority chain"));
}

}  // namespace
