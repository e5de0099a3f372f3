// bond, set-signer and set-exit of the built corvan-wallet against a scripted node of the authority chain:
// what each asks the node, what it sends to the registry, what it prints where, and how it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/test_output.h"
#include "cli/test_registry_node.h"
#include "cli/test_vault_fixtures.h"
#include "cli/test_wallet_node.h"
#include "cli/wallet_main.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/keccak.h"
#include "testing/fake_node.h"
#include "testing/temp_folder.h"
#include "testing/wallet_process.h"

namespace cli {
namespace {

using corvan_testing::FakeNode;
using corvan_testing::Reply;
using corvan_testing::result_reply;
using corvan_testing::run_wallet;
using corvan_testing::WalletExit;
using testing::answer_as_devnet5;
using testing::json;
using testing::kExit;
using testing::kExitWord;
using testing::kIdentity;
using testing::kKeyHex;
using testing::kNodeHash;
using testing::methods;
using testing::params_of;
using testing::show;

const std::string kK(kIdentity);
const std::string kE(kExit);
// This is the identity key without its 0x, as it appears inside call data after the single leading
// 0x.
const std::string kKWord(kIdentity.substr(2));
// These are 32 bytes of 0x55, so the value passes the 32-byte check that parse_identity_key
// applies to a signer.
const std::string kSigner = "0x" + std::string(64, '5');

// These are the node calls of a send, in order. The chain identity (chain id, then block 0) is
// read twice, once by send_registry_transaction and once by prepare_call_envelope. Then come the
// nonce, another block read, the priority fee, the estimate and the broadcast.
const std::vector<std::string> kSendMethods = {
    "eth_chainId",       "eth_getBlockByNumber",     "eth_chainId",          "eth_getBlockByNumber",
    "eth_getTransactionCount", "eth_getBlockByNumber", "eth_maxPriorityFeePerGas", "eth_estimateGas",
    "eth_sendRawTransaction"};

// The sentences of a registry transaction from the key of 32 bytes 0x46 (or `from`) with an estimate of
// 50000, after the action line.
std::string sentences(const std::string& action, const std::string& fee = "Fee up to 0.00012 CVN (60000 gas)",
                      const std::string& from = "0x9d8A62…5A4F") {
  // Each sentence is indented two spaces and ends with a newline. The default fee line is 60000
  // gas at the dry-run max fee of 0x77359400 wei, which is 2,000,000,000 wei: 60000 × 2×10^9 =
  // 1.2×10^14 wei, or 0.00012 CVN. The same max fee over 50000 gas gives 0.0001 CVN.
  return "  " + action + "\n  " + fee + "\n  From " + from + " on Corvan devnet5 (chain 7315), nonce 0\n";
}

const std::string kBondSentence =
    "You bond 2 CVN to the identity key 0x8ceb…a8b9 in the registry at 0x000000…1d01: the bond belongs to this "
    "account, is locked by the chain's rule, and only this account can add to it or rotate its signer";

std::string bond_with_exit_sentence(const std::string& amount) {
  return "You bond " + amount +
         " CVN to the identity key 0x8ceb…a8b9 with the exit address 0xfB6916…d359: a fresh key records this account "
         "and that exit; on a bonded key this changes the exit address at once (the lab build models no lock) and "
         "a claim to any other address burns a quarter";
}

// Builds the expected params of eth_estimateGas, with members in sorted order and the registry's
// address as "to".
std::string estimate_of(const std::string& from, const std::string& data, const std::string& value) {
  return R"([{"data":")" + data + R"(","from":")" + from +
         R"(","to":"0x0000000000000000000000000000000000001d01","value":")" + value + R"("}])";
}

TEST(RegistryProgramTest, EachCommandSendsItsCallToTheRegistry) {
  const std::string from(testing::kKeyAddress);
  const std::string zero = "0x0000000000000000000000000000000000000000";
  struct Case {
    std::string why;
    std::vector<std::string> args;
    std::vector<std::string> methods;
    std::string estimate;  // the params of eth_estimateGas; "<none>" when not asked
    std::string err;
    std::string out;  // the node's hash, or for a dry run the envelope's transaction as compact JSON
  };
  const std::string key = std::string(kKeyHex);
  // A dry run makes every call of a send except eth_sendRawTransaction.
  std::vector<std::string> dry_methods(kSendMethods.begin(), kSendMethods.end() - 1);
  // With both --gas and --dry-run, eth_estimateGas and eth_sendRawTransaction are left out.
  std::vector<std::string> unestimated(kSendMethods.begin(), kSendMethods.end() - 2);
  // Builds the expected transaction of a dry-run envelope as compact JSON with sorted members.
  // Only gas, data and value vary between cases.
  const auto dry_tx = [](const std::string& gas, const std::string& data, const std::string& value) {
    return R"({"chain_id":7315,"data":")" + data + R"(","gas_limit":)" + gas +
           R"(,"max_fee_per_gas":"0x77359400","max_priority_fee_per_gas":"0x3b9aca00","nonce":0,)"
           R"("to":"0x0000000000000000000000000000000000001d01","type":"eip1559","value":")" +
           value + R"("})";
  };
  // The value 0x1bc16d674ec80000 is 2×10^18 wei, which is 2 CVN at 18 decimals. The value
  // 0x38d7ea4c68000 is 10^15 wei, or 0.001 CVN. The amount 0.000000000000000001 CVN is 1 wei
  // (0x1), the smallest amount still above zero and so still accepted as a bond.
  const Case cases[] = {
      {"a bond", {"--key-hex", key, "bond", "--key", kK, "--amount", "2"}, kSendMethods,
       estimate_of(from, "0x" + kKWord, "0x1bc16d674ec80000"), sentences(kBondSentence), std::string(kNodeHash)},
      {"a bond with an exit", {"--key-hex", key, "bond", "--key", kK, "--exit", kE, "--amount", "2"}, kSendMethods,
       estimate_of(from, "0x" + kKWord + std::string(kExitWord), "0x1bc16d674ec80000"),
       sentences(bond_with_exit_sentence("2")), std::string(kNodeHash)},
      {"set-exit sends 0.001 CVN when no amount is given", {"--key-hex", key, "set-exit", "--key", kK, "--exit", kE},
       kSendMethods, estimate_of(from, "0x" + kKWord + std::string(kExitWord), "0x38d7ea4c68000"),
       sentences(bond_with_exit_sentence("0.001")), std::string(kNodeHash)},
      {"set-signer sends no value", {"--key-hex", key, "set-signer", "--key", kK, "--signer", kSigner}, kSendMethods,
       estimate_of(from, "0x" + kKWord + kSigner.substr(2), "0x0"),
       sentences("You set the signing key of the identity 0x8ceb…a8b9 to 0x5555…5555 in the registry at "
                 "0x000000…1d01: from the next block, templates under this identity are signed by that key and no "
                 "other; the bond does not move"),
       std::string(kNodeHash)},
      {"the smallest amount is a bond",
       {"--key-hex", key, "bond", "--key", kK, "--amount", "0.000000000000000001"}, kSendMethods,
       estimate_of(from, "0x" + kKWord, "0x1"), "<skip>", std::string(kNodeHash)},
      {"a dry run without a key is from the zero address and sends nothing",
       {"bond", "--key", kK, "--amount", "2", "--dry-run"}, dry_methods, estimate_of(zero, "0x" + kKWord,
       "0x1bc16d674ec80000"), sentences(kBondSentence, "Fee up to 0.00012 CVN (60000 gas)", "0x000000…0000"),
       dry_tx("60000", "0x" + kKWord, "0x1bc16d674ec80000")},
      {"a gas limit skips the estimate",
       {"--key-hex", key, "set-exit", "--key", kK, "--exit", kE, "--gas", "50000", "--dry-run"}, unestimated,
       "<none>", sentences(bond_with_exit_sentence("0.001"), "Fee up to 0.0001 CVN (50000 gas)"),
       dry_tx("50000", "0x" + kKWord + std::string(kExitWord), "0x38d7ea4c68000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case gets a fresh node that keeps its connections open, so the call log holds only that
    // run's requests.
    FakeNode node;
    node.keep_open(true);
    answer_as_devnet5(node);
    std::vector<std::string> args = {"--rpc", node.url()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const WalletExit exit = run_wallet({args});
    ASSERT_EQ(exit.status, 0) << show(exit);
    // Neither stream may contain the key's hex, not even a dry-run envelope.
    EXPECT_EQ((exit.out + exit.err).find(key), std::string::npos) << "the signing key is shown";
    EXPECT_EQ(methods(node), c.methods);
    EXPECT_EQ(params_of(node, "eth_estimateGas"), c.estimate);
    if (c.err != "<skip>") {
      // A run given --key-hex has key_hex_warning written before its sentences on standard error.
      const bool key_hex = c.args.front() == "--key-hex";
      EXPECT_EQ(exit.err, (key_hex ? std::string(key_hex_warning) : "") + c.err);
    }
    // A dry run's output is the whole envelope, but only its transaction is compared.
    if (c.out.starts_with("{")) {
      const auto envelope = core::parse_json_document(exit.out);
      ASSERT_TRUE(envelope.has_value()) << exit.out;
      ASSERT_NE(envelope->find("transaction"), nullptr);
      // Members sorted, so that the case can be written as the node would read it.
      EXPECT_EQ(core::to_json(*core::parse_json(core::to_json(*envelope->find("transaction")))), c.out);
      // c.args[0] is "bond" only in the keyless dry run, whose envelope must name the zero address
      // as sender.
      if (!c.args.empty() && c.args[0] == "bond") {
        EXPECT_EQ(core::to_json(*envelope->find("from")), "\"0x0000000000000000000000000000000000000000\"");
      }
    } else {
      // A sent transaction prints only the node's hash and a newline on standard output.
      EXPECT_EQ(exit.out, c.out + "\n");
    }
  }
}

TEST(RegistryProgramTest, RefusalsComeInTheCommandsOrderAndBeforeWhatTheyGuard) {
  corvan_testing::TempFolder dir;
  const std::string vault = (dir.path() / "wallet.json").string();
  testing::write_bytes(vault, testing::light_vault_text(keys::SecretKind::Key, kKeyHex, "correct horse battery"));
  const std::string missing_vault = (dir.path() / "none.json").string();
  // A refusal of the network comes after these two reads and before any nonce, fee or key is asked
  // for.
  const std::vector<std::string> identified = {"eth_chainId", "eth_getBlockByNumber"};
  struct Case {
    std::string why;
    std::vector<std::string> args;
    std::string chain_id;  // what eth_chainId answers
    std::string genesis;   // block 0's hash; "" for a node without block 0
    std::vector<std::string> methods;
    std::string err;
  };
  // The value 0x1c93 is 7315, the authority chain's id. The first six cases have empty method
  // lists because they fail while parsing arguments, before any node call. The vault dry run
  // passes identification with the known genesis and then stops at --password-file, because a
  // vault sender is loaded even for a dry run. The two missing-vault cases are refused on the
  // network before the vault is touched.
  const Case cases[] = {
      {"bond names a bad key before a bad amount", {"bond", "--key", "0x1234", "--amount", "lots"}, "0x1c93", "",
       {}, "corvan-wallet: an identity key has 32 bytes, not 2\n"},
      {"set-exit names a bad amount before a bad exit", {"set-exit", "--key", kK, "--amount", "1.x", "--exit", "0x12"},
       "0x1c93", "", {}, "corvan-wallet: not an amount: 1.x\n"},
      {"set-signer with a 31-byte signer", {"set-signer", "--key", kK, "--signer", "0x" + std::string(62, '5')},
       "0x1c93", "", {}, "corvan-wallet: an identity key has 32 bytes, not 31\n"},
      {"set-exit with no amount would change the signing key", {"set-exit", "--key", kK, "--exit", kE, "--amount", "0"},
       "0x1c93", "", {}, "corvan-wallet: set-exit needs an amount above 0 CVN\n"},
      {"bond with an exit and no amount would change the signing key",
       {"bond", "--key", kK, "--exit", kE, "--amount", "0.000"}, "0x1c93", "", {},
       "corvan-wallet: bond needs an amount above 0 CVN\n"},
      {"bond with no amount would be a read that costs a fee", {"bond", "--key", kK, "--amount", "0"}, "0x1c93", "",
       {}, "corvan-wallet: bond needs an amount above 0 CVN\n"},
      {"a dry run from a vault must still know the sender",
       {"--vault", vault, "bond", "--key", kK, "--amount", "2", "--dry-run"}, "0x1c93",
       std::string(testing::kDevnet5Genesis), identified, "corvan-wallet: --password-file is needed\n"},
      {"the local chain has no registry, whatever the vault",
       {"--vault", missing_vault, "bond", "--key", kK, "--amount", "2"}, "0x7a69", "", identified,
       "corvan-wallet: refused: anvil (local) carries no bond registry the wallet knows (genesis unread); a bond is "
       "only built for a pinned authority chain\n"},
      {"a chain the table does not know shows the node's genesis",
       {"--vault", missing_vault, "set-signer", "--key", kK, "--signer", kSigner}, "0x1",
       "0x" + std::string(64, 'c'), identified,
       "corvan-wallet: refused: chain 1 carries no bond registry the wallet knows (genesis 0x" + std::string(64, 'c') +
           "); a bond is only built for a pinned authority chain\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeNode node;
    node.keep_open(true);
    node.on({"eth_chainId", std::nullopt}, result_reply("\"" + c.chain_id + "\""));
    // An empty genesis makes block 0 answer null, which the refusal message shows as "genesis
    // unread".
    node.on({"eth_getBlockByNumber", json(R"(["0x0",false])")},
            c.genesis.empty() ? result_reply("null")
                              : result_reply(R"({"hash":")" + c.genesis + R"(","number":"0x0"})"));
    answer_as_devnet5(node);
    std::vector<std::string> args = {"--rpc", node.url()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const WalletExit exit = run_wallet({args});
    // Every refusal exits with status 1 and leaves standard output empty.
    EXPECT_EQ(exit.status, 1) << show(exit);
    EXPECT_EQ(exit.out, "");
    EXPECT_EQ(exit.err, c.err);
    EXPECT_EQ(methods(node), c.methods);
  }
}

// The node keeps the connection of the reads and closes, after reading it, the one that brings the
// transaction: the person gets the transaction's hash to look up before bonding again.
TEST(RegistryProgramTest, ABroadcastThatMayHaveReachedTheNodeNamesTheTransaction) {
  FakeNode node;
  node.keep_open(true);
  // The node reads the raw transaction and then closes the connection without answering.
  node.on({"eth_sendRawTransaction", std::nullopt}, Reply{.close = true});
  answer_as_devnet5(node);
  const WalletExit exit = run_wallet(
      {{"--rpc", node.url(), "--key-hex", std::string(kKeyHex), "bond", "--key", kK, "--amount", "2"}});
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(exit.out, "");
  std::vector<std::string> raws;
  // The raw transaction the wallet sent is taken from the node's log, so that the test can derive
  // the hash the wallet should name.
  for (const auto& request : node.requests()) {
    if (request.method() == "eth_sendRawTransaction") raws.push_back(*request.params().as_array()->at(0).as_string());
  }
  ASSERT_EQ(raws.size(), 1u);
  // With no answer from the node, the wallet names the transaction by keccak256 of the raw bytes
  // it sent, so the person can look it up.
  EXPECT_EQ(exit.err, std::string(key_hex_warning) + sentences(kBondSentence) +
                          "corvan-wallet: node: eth_sendRawTransaction: Empty reply from server; the transaction " +
                          core::hex_encode(core::keccak256(*core::hex_decode(raws[0]))) +
                          " may still reach the chain: look it up before sending again\n");
}

}  // namespace
}  // namespace cli
