// The registry commands of the built corvan-wallet against the development chain under the authority
// chain's id (7315). The registry's address is a plain account there: its transactions are estimated,
// mined and move their value, while nothing of a registry runs.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/test_dev_chain.h"
#include "cli/test_output.h"
#include "cli/test_registry_node.h"
#include "cli/test_vault_fixtures.h"
#include "core/address.h"
#include "core/amount.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/u256.h"
#include "rpc/node_calls.h"
#include "rpc/rpc_client.h"
#include "testing/dev_chain.h"
#include "testing/temp_folder.h"
#include "testing/wallet_process.h"

namespace cli {
namespace {

using core::JsonValue;
using corvan_testing::run_wallet;
using corvan_testing::Stdin;
using corvan_testing::WalletExit;
using testing::balance;
using testing::kDevKey;
using testing::kExit;
using testing::kExitWord;
using testing::kIdentity;
using testing::kRegistryAddress;
using testing::show;

// The mined transaction of the hash line ("0x…\n") with its receipt's status; null when it is missing.
std::pair<JsonValue, std::string> mined(rpc::RpcClient& client, const std::string& hash_line) {
  // When the line holds no hash, the function returns a null JsonValue and an empty status without
  // making any lookup, so the caller's status expectation fails.
  const std::optional<core::Hash32> hash = testing::hash_of_line(hash_line);
  if (!hash) return {};
  const auto receipt = rpc::transaction_receipt(client, *hash);
  const auto tx = rpc::transaction_by_hash(client, *hash);
  // The placeholder is kept when the receipt call fails, when the node has no receipt yet, or when
  // the receipt lacks a status. A failed expectation then prints this text instead of an empty
  // string.
  std::string status = "(no receipt)";
  if (receipt && *receipt && (*receipt)->find("status") != nullptr) status = *(*receipt)->find("status")->as_string();
  return {tx && *tx ? **tx : JsonValue(), status};
}

TEST(RegistryDevChainTest, BondSetExitAndClaimAreMined) {
  // Under chain id 7315 the wallet treats this chain as the authority chain and finds its registry
  // address. The program test shows a bond under another id, such as 1, being refused.
  auto chain = corvan_testing::DevChain::start(7315);
  ASSERT_TRUE(chain.has_value()) << chain.error();
  const std::string url = (*chain)->url();
  rpc::RpcClient client(url);
  const auto wallet = [&](std::vector<std::string> args, Stdin input = Stdin::null()) {
    args.insert(args.begin(), {"--rpc", url});
    return run_wallet({std::move(args), std::move(input)});
  };

  // The test first checks that the wallet identifies this chain as pinned and reports an authority
  // section with registry version 3, which the registry commands below depend on.
  const WalletExit report = wallet({"chain"});
  ASSERT_EQ(report.status, 0) << show(report);
  const auto answer = core::parse_json_document(report.out);
  ASSERT_TRUE(answer.has_value()) << report.out;
  EXPECT_EQ(core::to_json(*answer->find("name")), "\"Corvan devnet5\"");
  EXPECT_EQ(core::to_json(*answer->find("pinned")), "true");
  ASSERT_NE(answer->find("authority"), nullptr);
  EXPECT_EQ(core::to_json(*answer->find("authority")->find("registry_version")), "3");

  const WalletExit bond =
      wallet({"--key-hex", std::string(kDevKey), "bond", "--key", std::string(kIdentity), "--amount", "2"});
  ASSERT_EQ(bond.status, 0) << show(bond);
  // Receipt status 0x1 means the transaction succeeded. Because the registry address is a plain
  // account here, it then holds exactly the 2 CVN sent.
  EXPECT_EQ(mined(client, bond.out).second, "0x1");
  EXPECT_EQ(balance(client, kRegistryAddress), *core::parse_amount("2"));

  // No --amount is given, so set-exit sends its default value. The balance check below shows that
  // this default is 0.001 CVN.
  const WalletExit prepared = wallet({"--key-hex", std::string(kDevKey), "set-exit", "--key", std::string(kIdentity),
                                      "--exit", std::string(kExit), "--dry-run"});
  ASSERT_EQ(prepared.status, 0) << show(prepared);
  // The sign step gets an RPC URL that is not the chain's, so it works from the prepared envelope
  // alone. Broadcast then hands the signed result to the chain.
  const WalletExit signed_envelope =
      run_wallet({{"--rpc", "http://127.0.0.1:9/", "--key-hex", std::string(kDevKey), "sign"},
                  Stdin::of(prepared.out)});
  ASSERT_EQ(signed_envelope.status, 0) << show(signed_envelope);
  const WalletExit broadcast = wallet({"broadcast"}, Stdin::of(signed_envelope.out));
  ASSERT_EQ(broadcast.status, 0) << show(broadcast);
  EXPECT_EQ(mined(client, broadcast.out).second, "0x1");
  // The 2 CVN from the bond plus the 0.001 CVN from set-exit gives 2.001.
  EXPECT_EQ(balance(client, kRegistryAddress), *core::parse_amount("2.001"));

  // The claim's proof from a stand-in prover that answers for this identity, claimant and chain.
  const corvan_testing::TempFolder dir;
  const std::string prover = (dir.path() / "prove.sh").string();
  const std::string share = std::string(64, '3');
  // The script loops to its last argument and uses it as the output path. It writes the byte 2
  // followed by "proof" there, then prints JSON naming the identity key, an m0 value and the
  // share.
  testing::write_bytes(
      prover, "#!/bin/sh\nfor last in \"$@\"; do :; done\nprintf '\\002proof' > \"$last\"\necho '{\"pk\":\"" +
                  std::string(kIdentity) +
                  "\",\"m0\":\"fa60afa6c2cdd65a42550afcdb076ef11703cd52739893446e2501ca1f95fb1c\",\"share\":\"" +
                  share + "\"}'\n");
  ASSERT_EQ(::chmod(prover.c_str(), 0755), 0);
  const std::string secret_file = (dir.path() / "secret").string();
  testing::write_bytes(secret_file, "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f\n");
  const WalletExit claim =
      wallet({"--key-hex", std::string(kDevKey), "claim", "--to", std::string(kExit), "--sk-file", secret_file,
              "--prover", prover, "--out", (dir.path() / "claim.bin").string()});
  ASSERT_EQ(claim.status, 0) << show(claim);
  const auto [tx, status] = mined(client, claim.out);
  EXPECT_EQ(status, "0x1");
  ASSERT_NE(tx.find("input"), nullptr);
  // The mined input must be the identity word with its 0x, then the exit word, then the share,
  // then the proof bytes hex-encoded with substr(2) dropping their 0x prefix.
  EXPECT_EQ(*tx.find("input")->as_string(), std::string(kIdentity) + std::string(kExitWord) + share +
                                                  core::hex_encode(core::Bytes{2, 'p', 'r', 'o', 'o', 'f'}).substr(2));
}

}  // namespace
}  // namespace cli
