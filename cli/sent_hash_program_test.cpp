// Every command of the built corvan-wallet that hands a transaction to the node, with a standard output
// that cannot be written after the node took it: the hash still reaches the person, on standard error,
// and the exit status tells a script that the transaction was sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/test_output.h"
#include "cli/test_registry_node.h"
#include "cli/test_vault_fixtures.h"
#include "cli/test_wallet_node.h"
#include "testing/fake_node.h"
#include "testing/temp_folder.h"
#include "testing/wallet_process.h"

namespace cli {
namespace {

using corvan_testing::FakeNode;
using corvan_testing::OutputTo;
using corvan_testing::run_wallet;
using corvan_testing::Stdin;
using corvan_testing::WalletExit;
using testing::kKeyHex;
using testing::kNodeHash;
using testing::show;

// A payment of 0.1 CVN on chain 7310, signed; its envelope's hash is not checked by broadcast.
const std::string kSignedEnvelope =
    R"({"version":1,"chain_id":7310,"from":")" + std::string(testing::kKeyAddress) + R"(","signature":{"r":"0x)" +
    std::string(64, '1') + R"(","s":"0x)" + std::string(64, '2') +
    R"(","recovery_id":1},"raw":"0x02f86e821c8e80843b9aca008477359400825208943535353535353535353535353535353535353535881)"
    R"(4d1120d7b16000080c001a0252a0bf66bce5fb745304c3f81077e1457044cddc8a1ee7341d4486b6c05487ea05ac4e8f39f9b78df5278)"
    R"(752c888b29b7f267bcdb4d0642fa12f35dc14b9326fe","hash":"0x)" + std::string(64, '7') + R"(","sentences":[]})";

TEST(SentHashProgramTest, AHashThatCannotBeWrittenToStandardOutputGoesToStandardErrorWithStatusThree) {
  corvan_testing::TempFolder dir;
  const std::string proof = (dir.path() / "proof").string();
  testing::write_bytes(proof, std::string("\x02proof", 6));
  const std::string key(kKeyHex);
  const std::string identity(testing::kIdentity);
  struct Command {
    std::string name;
    std::vector<std::string> args;
    Stdin input = Stdin::null();
  };
  const Command commands[] = {
      {"send", {"--key-hex", key, "send", "--to", std::string(testing::kReceiver), "--amount", "0.1"}},
      {"broadcast", {"broadcast"}, Stdin::of(kSignedEnvelope)},
      {"bond", {"--key-hex", key, "bond", "--key", identity, "--amount", "2"}},
      {"set-signer", {"--key-hex", key, "set-signer", "--key", identity, "--signer", "0x" + std::string(64, '5')}},
      {"set-exit", {"--key-hex", key, "set-exit", "--key", identity, "--exit", std::string(testing::kExit)}},
      {"claim",
       {"--key-hex", key, "claim", "--to", std::string(testing::kExit), "--pi-file", proof, "--key", identity,
        "--share", "0x" + std::string(64, '3')}},
  };
  struct Output {
    OutputTo to;
    std::string error;
  };
  const Output outputs[] = {
      {OutputTo::DevFull, "No space left on device (os error 28)"},
      {OutputTo::PipeWithoutReader, "Broken pipe (os error 32)"},
  };
  for (const Command& command : commands) {
    for (const Output& output : outputs) {
      SCOPED_TRACE(command.name + ", " + output.error);
      FakeNode node;
      node.keep_open(true);
      testing::answer_as_devnet5(node);  // every broadcast answered with kNodeHash
      std::vector<std::string> args = {"--rpc", node.url()};
      args.insert(args.end(), command.args.begin(), command.args.end());
      const WalletExit exit = run_wallet({args, command.input, output.to});
      EXPECT_EQ(exit.status, 3) << show(exit);
      EXPECT_TRUE(exit.err.ends_with("corvan-wallet: " + output.error + "; the transaction " +
                                     std::string(kNodeHash) + " was sent\n"))
          << exit.err;
      std::size_t broadcasts = 0;
      for (const std::string& method : testing::methods(node)) broadcasts += method == "eth_sendRawTransaction";
      EXPECT_EQ(broadcasts, 1u);
    }
  }
}

}  // namespace
}  // namespace cli
