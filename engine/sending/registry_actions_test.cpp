/*
 * Tests registry_quote_route against a scripted FakeNode. Each case uses a fresh RegistryFixture,
 * which selects a network with a registry, installs a signer status carrying a fixed wallet
 * address, and scripts node answers for nonce, fees, gas estimate, call and trace so that
 * build_quote can finish. Successful cases compare the quoted value and the call object sent to
 * eth_estimateGas with data built directly by the core registry helpers. Refusal cases compare the
 * error text and confirm that the node received no request and no quote was stored. Proof files
 * are written into a temporary folder, and one case uses a FIFO.
 */
#include "engine/sending/registry_actions.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/address.h"
#include "core/chain.h"
#include "core/hex.h"
#include "core/registry.h"
#include "engine/engine_state.h"
#include "engine/test_engine_state.h"
#include "testing/fake_node.h"
#include "testing/platform_fakes.h"
#include "testing/temp_folder.h"

namespace {

using corvan_testing::FakeNode;
using corvan_testing::result_reply;
using engine_test::TestEngine;

constexpr std::string_view kWallet = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
constexpr std::string_view kExit = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
// 32-byte values made of one repeated hex digit. A different digit for key, signer and share keeps
// them apart in the call data.
const std::string kKey = "0x" + std::string(64, '1');
const std::string kSigner = "0x" + std::string(64, '3');
const std::string kShare = "0x" + std::string(64, '4');

// Unchecked dereferences, used only on the known-good constants above.
core::Hash32 hash_of(std::string_view text) { return *core::parse_identity_key(text); }
core::Address address(std::string_view text) { return *core::parse_address(text); }

struct RegistryFixture {
  FakeNode node;
  TestEngine engine{node.url()};
  corvan_testing::FakeClock clock;
  engine::WindowContext window{clock};
  corvan_testing::TempFolder folder;

  RegistryFixture() {
    // The success cases dereference this network's registry, so it must carry one. The other block
    // at the end switches to a network that has none.
    engine.state.network = *core::network_by_name("Corvan devnet5");
    core::JsonValue status = engine_test::signer_status(true);
    status.set("address", core::JsonValue::string(std::string(kWallet)));
    engine.state.signer_status = std::move(status);
    // Every request of these methods gets the same answer: nonce 7, a base fee and priority fee of
    // 0x3b9aca00, an estimate of 0xc350 gas.
    node.on({"eth_getTransactionCount", std::nullopt}, result_reply("\"0x7\""));
    node.on({"eth_getBlockByNumber", std::nullopt}, result_reply(R"({"baseFeePerGas":"0x3b9aca00"})"));
    node.on({"eth_maxPriorityFeePerGas", std::nullopt}, result_reply("\"0x3b9aca00\""));
    node.on({"eth_estimateGas", std::nullopt}, result_reply("\"0xc350\""));
    node.on({"eth_call", std::nullopt}, result_reply("\"0x\""));
    node.on({"debug_traceCall", std::nullopt},
            result_reply(R"({"type":"CALL","gas":"0xea60","gasUsed":"0xc350","input":"0x"})"));
  }
  core::Result<core::JsonValue> quote(std::string_view body) {
    // value() throws on malformed JSON, so every body written in these tests must parse.
    const core::JsonValue parsed = core::parse_json(body).value();
    return engine::registry_quote_route(engine.state, engine::RouteCall{parsed, "", window});
  }
  // The call object the quote asked the node to estimate; null when none was asked.
  [[nodiscard]] core::JsonValue estimated() const {
    for (const auto& request : node.requests()) {
      if (request.method() == "eth_estimateGas") return (*request.params().as_array())[0];
    }
    return core::JsonValue::null();
  }
  // Fills the file with 0x07 bytes and sets the first byte separately, since claim_data reads that
  // byte as the proof system. The refusal cases use 1 for the wrong system and 2 for the right
  // one.
  std::string proof_file(std::string_view name, std::size_t size, std::uint8_t first) {
    std::string bytes(size, '\x07');
    if (size > 0) bytes[0] = static_cast<char>(first);
    EXPECT_TRUE(engine.files.write_file(folder.file(name), bytes).has_value());
    return folder.file(name);
  }
};

// JSON-serialises the found member, so strings come back quoted, hence as_json_text. "<absent>"
// makes a missing member fail visibly.
std::string member(const core::JsonValue& object, std::string_view name) {
  const core::JsonValue* found = object.find(name);
  return found != nullptr ? core::to_json(*found) : "<absent>";
}

std::string as_json_text(std::string_view text) { return "\"" + std::string(text) + "\""; }

TEST(RegistryActionTest, BuildsEachActionsCallAndValue) {
  // The expected claim data is built from the same bytes read back from the file, so the case
  // compares against exactly what the route will read.
  RegistryFixture paths;  // only for the proof files' folder
  const std::string proof = paths.proof_file("claim.bin", 300, 2);
  std::string proof_bytes = *paths.engine.files.read_file(proof);
  const core::Bytes claim =
      *core::claim_data(hash_of(kKey), address(kExit), hash_of(kShare),
                        std::span(reinterpret_cast<const std::uint8_t*>(proof_bytes.data()), proof_bytes.size()));
  struct Case {
    std::string why;
    std::string body;
    std::string value_wei;
    core::Bytes data;
  };
  const std::string key = R"("key":")" + kKey + "\"";
  // Decimal amounts scale by 10^18: "1" gives 10^18 wei, "0.5" gives 5*10^17,
  // "0.000000000000000001" gives 1, and the set-exit default "0.001" gives 10^15.
  const std::vector<Case> cases = {
      {"a bond to a key", R"({"action":"bond","amount":"1",)" + key + "}", "1000000000000000000",
       core::bond_data(hash_of(kKey))},
      {"a bond with an exit", R"({"action":"bond","amount":"2","exit":")" + std::string(kExit) + "\"," + key + "}",
       "2000000000000000000", core::bond_exit_data(hash_of(kKey), address(kExit))},
      {"a bond with an empty exit is the key alone", R"({"action":"bond","amount":"1","exit":"",)" + key + "}",
       "1000000000000000000", core::bond_data(hash_of(kKey))},
      {"a bond of the smallest unit", R"({"action":"bond","amount":"0.000000000000000001",)" + key + "}", "1",
       core::bond_data(hash_of(kKey))},
      {"set-exit sends 0.001 CVN by default", R"({"action":"set-exit","exit":")" + std::string(kExit) + "\"," + key + "}",
       "1000000000000000", core::bond_exit_data(hash_of(kKey), address(kExit))},
      {"set-exit with an amount that is no text takes the default",
       R"({"action":"set-exit","amount":5,"exit":")" + std::string(kExit) + "\"," + key + "}", "1000000000000000",
       core::bond_exit_data(hash_of(kKey), address(kExit))},
      {"set-exit with an amount", R"({"action":"set-exit","amount":"0.5","exit":")" + std::string(kExit) + "\"," + key + "}",
       "500000000000000000", core::bond_exit_data(hash_of(kKey), address(kExit))},
      {"set-signer carries no value", R"({"action":"set-signer","signer":")" + kSigner + "\"," + key + "}", "0",
       core::set_signer_data(hash_of(kKey), hash_of(kSigner))},
      {"claim-exit reads the proof file",
       R"({"action":"claim-exit","exit":")" + std::string(kExit) + R"(","share":")" + kShare + R"(","pi_file":")" +
           proof + "\"," + key + "}",
       "0", claim},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A new fixture per case keeps the node's request log and the quote table from carrying over,
    // which the single-quote check relies on.
    RegistryFixture fixture;
    auto answer = fixture.quote(c.body);
    ASSERT_TRUE(answer.has_value()) << core::error_text(answer.error());
    EXPECT_EQ(member(*answer, "value_wei"), as_json_text(c.value_wei));
    EXPECT_EQ(member(*answer, "sendable"), "true");
    const core::JsonValue call = fixture.estimated();
    EXPECT_EQ(member(call, "data"), as_json_text(core::hex_encode(c.data)));
    // The recipient must be the registry address in checksum form, not the address from the body.
    EXPECT_EQ(member(call, "to"),
              as_json_text(core::checksum_text(fixture.engine.state.network.registry->address)));
    EXPECT_EQ(fixture.engine.state.quotes.size(), 1U);
  }
}

// Every refusal comes before the node is asked anything.
TEST(RegistryActionTest, RefusesBeforeAskingTheNode) {
  RegistryFixture paths;
  // Fixture files: a wrong system byte; 2049 bytes, one over claim_data's 2048; a path that does
  // not exist; one byte over proof_file_bound; and a FIFO, which the reader must refuse rather
  // than block on.
  const std::string not_two = paths.proof_file("one.bin", 300, 1);
  const std::string too_long = paths.proof_file("long.bin", 2049, 2);
  const std::string missing = paths.folder.file("absent.bin");
  const std::string over_a_mebibyte = paths.proof_file("huge.bin", core::proof_file_bound + 1, 2);
  const std::string fifo = paths.folder.file("proof.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string exit = R"("exit":")" + std::string(kExit) + "\"";
  const std::string key = R"("key":")" + kKey + "\"";
  const std::string claim = R"({"action":"claim-exit",)" + exit + R"(,"share":")" + kShare + "\"," + key;
  struct Case {
    std::string why;
    std::string body;
    // A missing file yields an Io error whose wording these tests leave open, so only its kind is
    // checked.
    std::string error;  // empty: any Io error
  };
  // Several cases pin the order of checks: action before key, key before an unknown action's name,
  // amount before exit, exit before share, share before pi_file.
  const std::vector<Case> cases = {
      {"no action", "{" + key + "}", "missing action"},
      {"an unknown action without a key is a missing key", R"({"action":"stake"})", "missing key"},
      {"a key that is no text", R"({"action":"bond","key":7})", "missing key"},
      {"a short key", R"({"action":"bond","key":"0x1234"})", "an identity key has 32 bytes, not 2"},
      {"an unknown action with a key", R"({"action":"Bond",)" + key + "}", "no registry action named Bond"},
      {"a bond without amount", R"({"action":"bond",)" + key + "}", "missing amount"},
      {"a bond of nothing", R"({"action":"bond","amount":"0",)" + key + "}", "bond needs an amount above 0 CVN"},
      {"a bond of nothing with an exit", R"({"action":"bond","amount":"0",)" + exit + "," + key + "}",
       "bond needs an amount above 0 CVN"},
      {"a bond of 0.0", R"({"action":"bond","amount":"0.0",)" + key + "}", "bond needs an amount above 0 CVN"},
      {"a bond of 0.0 with an exit", R"({"action":"bond","amount":"0.0",)" + exit + "," + key + "}",
       "bond needs an amount above 0 CVN"},
      {"a bond of 0.0 with a bad exit", R"({"action":"bond","amount":"0.0","exit":"0x12",)" + key + "}",
       "bond needs an amount above 0 CVN"},
      {"a set-exit of nothing", R"({"action":"set-exit","amount":"0",)" + exit + "," + key + "}",
       "set-exit needs an amount above 0 CVN"},
      {"a bond with a bad amount", R"({"action":"bond","amount":"1.x",)" + key + "}", "not an amount: 1.x"},
      {"a bond with a bad exit", R"({"action":"bond","amount":"1","exit":"0x12",)" + key + "}",
       "an address has 40 hex digits, not 2"},
      {"a set-exit without exit", R"({"action":"set-exit",)" + key + "}", "missing exit"},
      {"a set-signer without signer", R"({"action":"set-signer",)" + key + "}", "missing signer"},
      {"a set-signer with a short signer", R"({"action":"set-signer","signer":"0x12",)" + key + "}",
       "an identity key has 32 bytes, not 1"},
      {"a claim without proof file", claim + "}", "missing pi_file"},
      {"a claim without share", R"({"action":"claim-exit",)" + exit + "," + key + "}", "missing share"},
      {"a proof of another system", claim + R"(,"pi_file":")" + not_two + "\"}",
       "the proof is not proof system 2's wire form (u8(2) || receipt)"},
      {"a proof over the bound", claim + R"(,"pi_file":")" + too_long + "\"}",
       "the proof is 2049 bytes, over the bound of 2048 (a claim carries the Groth16 wrap, about 700 bytes, never "
       "the composite receipt)"},
      {"a missing proof file", claim + R"(,"pi_file":")" + missing + "\"}", ""},
      // Neither waited for under the state's lock nor read without end.
      {"a FIFO as proof file", claim + R"(,"pi_file":")" + fifo + "\"}", "the proof file is not a regular file"},
      {"/dev/zero as proof file", claim + R"(,"pi_file":"/dev/zero"})", "the proof file is not a regular file"},
      {"a proof file over its bound", claim + R"(,"pi_file":")" + over_a_mebibyte + "\"}",
       "the proof file is over 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    RegistryFixture fixture;
    auto answer = fixture.quote(c.body);
    ASSERT_FALSE(answer.has_value());
    if (c.error.empty()) {
      EXPECT_EQ(answer.error().kind, core::ErrorKind::Io) << core::error_text(answer.error());
    } else {
      EXPECT_EQ(core::error_text(answer.error()), c.error);
    }
    // Each refusal must leave the node unasked and no quote stored, so failed input never spends a
    // node round trip.
    EXPECT_TRUE(fixture.node.requests().empty());
    EXPECT_TRUE(fixture.engine.state.quotes.empty());
  }
}

TEST(RegistryActionTest, RefusesWithoutRegistryAndWithTheNodeDown) {
  const std::string body = R"({"action":"bond","amount":"1","key":")" + kKey + "\"}";
  {
    RegistryFixture fixture;
    // This network has no registry, so the refusal comes before the key is read and no node
    // request follows.
    fixture.engine.state.network = *core::network_by_name("anvil (local)");
    auto answer = fixture.quote(body);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(core::error_text(answer.error()),
              "refused: anvil (local) carries no bond registry the wallet knows; a bond is only built for a pinned "
              "authority chain");
    EXPECT_TRUE(fixture.node.requests().empty());
  }
  {
    RegistryFixture fixture;
    // Loopback port 9 is expected to give an Rpc error from build_quote, and a failing node must
    // leave no stored quote.
    fixture.engine.state.settings.rpc = "http://127.0.0.1:9/";
    auto answer = fixture.quote(body);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, core::ErrorKind::Rpc) << core::error_text(answer.error());
    EXPECT_TRUE(fixture.engine.state.quotes.empty());
  }
}

}  // namespace
