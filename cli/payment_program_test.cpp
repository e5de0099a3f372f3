// prepare, send, simulate, sign-hash and sign-tx of the built corvan-wallet against a scripted node: what
// each asks the node, what it prints where, and how it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "cli/test_output.h"
#include "cli/test_vault_fixtures.h"
#include "cli/test_wallet_node.h"
#include "cli/wallet_main.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/keccak.h"
#include "testing/fake_node.h"
#include "testing/fifo_writer.h"
#include "testing/temp_folder.h"
#include "testing/wallet_process.h"

namespace cli {
namespace {

using corvan_testing::FakeNode;
using corvan_testing::Reply;
using corvan_testing::result_reply;
using corvan_testing::run_wallet;
using corvan_testing::Stdin;
using corvan_testing::WalletExit;
using testing::answer_as_devnet;
using testing::json;
using testing::kKeyAddress;
using testing::kKeyHex;
using testing::kReceiver;
using testing::methods;
using testing::show;

// The password of every vault these tests write; the fixture's password file holds it followed by
// a newline.
constexpr std::string_view kPassword = "correct horse battery";
// An ERC-20 transfer of 1 (smallest unit) to 0x7070...7070.
constexpr std::string_view kTokenTransfer =
    "0xa9059cbb00000000000000000000000070707070707070707070707070707070707070700000000000000000000000000000000000"
    "000000000000000000000000000001";

// The members of a JSON object in the order written.
std::vector<std::string> member_names(const core::JsonValue& value) {
  // Empty for anything that is not an object. With parse_json_document the names come in written
  // order, which the envelope checks rely on.
  std::vector<std::string> names;
  if (const auto* members = value.as_object()) {
    for (const auto& member : *members) names.push_back(member.name);
  }
  return names;
}

class PaymentProgramTest : public ::testing::Test {
 protected:
  // keep_open lets the fixture's node answer several requests on one connection. The password file
  // is written before each test.
  void SetUp() override {
    node_.keep_open(true);
    testing::write_bytes(password_file_, std::string(kPassword) + "\n");
  }
  std::string path(std::string_view name) const { return (dir_.path() / name).string(); }

  // Every run talks to the fixture's node. Tests that need a fresh node for each case call
  // run_wallet themselves.
  WalletExit wallet(std::vector<std::string> args, Stdin input = Stdin::null()) {
    args.insert(args.begin(), {"--rpc", node_.url()});
    return run_wallet({std::move(args), std::move(input)});
  }

  corvan_testing::TempFolder dir_;
  // Declared after dir_, so path() can use the folder when this member is initialised.
  const std::string password_file_ = path("password");
  FakeNode node_;
};

TEST_F(PaymentProgramTest, PrepareOfAPlainPaymentAsksFiveThingsOverOneConnection) {
  // No --data and --data 0x must give identical requests: empty data counts as none and asks for
  // no gas estimate.
  for (const std::vector<std::string>& data : {std::vector<std::string>{}, std::vector<std::string>{"--data", "0x"}}) {
    SCOPED_TRACE(data.empty() ? "no --data" : "--data 0x");
    // A fresh node for each case, so request ids restart at 1 and accepted() counts only this
    // run's connections.
    FakeNode node;
    node.keep_open(true);
    answer_as_devnet(node);
    std::vector<std::string> args = {"--rpc", node.url(), "prepare", "--from", std::string(kKeyAddress), "--to",
                                     std::string(kReceiver), "--amount", "1.5"};
    args.insert(args.end(), data.begin(), data.end());
    const WalletExit exit = run_wallet({args});
    ASSERT_EQ(exit.status, 0) << show(exit);
    EXPECT_EQ(exit.err, "");

    // Exactly five requests, in this order and with these ids; eth_estimateGas is not among them.
    const auto requests = node.requests();
    const std::vector<std::string> bodies = {
        R"({"id":1,"jsonrpc":"2.0","method":"eth_chainId","params":[]})",
        R"({"id":2,"jsonrpc":"2.0","method":"eth_getBlockByNumber","params":["0x0",false]})",
        R"({"id":3,"jsonrpc":"2.0","method":"eth_getTransactionCount","params":[")" + std::string(kKeyAddress) +
            R"(","pending"]})",
        R"({"id":4,"jsonrpc":"2.0","method":"eth_getBlockByNumber","params":["pending",false]})",
        R"({"id":5,"jsonrpc":"2.0","method":"eth_maxPriorityFeePerGas","params":[]})",
    };
    ASSERT_EQ(requests.size(), bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(requests[i].body, bodies[i]);
    // All five requests share one connection.
    EXPECT_EQ(node.accepted(), 1u);

    // The envelope ends in exactly one newline after its closing brace.
    ASSERT_TRUE(exit.out.ends_with("}\n") && !exit.out.ends_with("\n\n")) << exit.out;
    const auto envelope = core::parse_json_document(exit.out);
    ASSERT_TRUE(envelope.has_value()) << exit.out;
    // The members must appear in this order, which is not alphabetical.
    EXPECT_EQ(member_names(*envelope), (std::vector<std::string>{"version", "network", "chain_id", "from",
                                                                 "transaction", "sentences", "created_unix"}));
    const core::JsonValue* tx = envelope->find("transaction");
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(member_names(*tx), (std::vector<std::string>{"type", "chain_id", "nonce", "max_priority_fee_per_gas",
                                                           "max_fee_per_gas", "gas_limit", "to", "value", "data"}));
    // Re-parsing with parse_json sorts the members into the alphabetical order of the expected
    // text. The value 0x14d1120d7b160000 is 1.5 CVN in smallest units.
    EXPECT_EQ(core::to_json(*core::parse_json(core::to_json(*tx))),
              R"({"chain_id":7310,"data":"0x","gas_limit":21000,"max_fee_per_gas":"0x77359400",)"
              R"("max_priority_fee_per_gas":"0x3b9aca00","nonce":0,"to":"0x3535353535353535353535353535353535353535",)"
              R"("type":"eip1559","value":"0x14d1120d7b160000"})");
    EXPECT_EQ(core::to_json(*envelope->find("network")), "\"Corvan devnet\"");
    EXPECT_EQ(core::to_json(*envelope->find("from")), "\"" + std::string(kKeyAddress) + "\"");
    // The fee is the gas times the max fee: 21000 × 0x77359400 (2,000,000,000) =
    // 42,000,000,000,000 smallest units, shown as 0.000042 CVN.
    EXPECT_EQ(core::to_json(*envelope->find("sentences")),
              R"j(["You send 1.5 CVN to 0x353535…3535","Fee up to 0.000042 CVN (21000 gas)",)j"
              R"("From 0x9d8A62…5A4F on Corvan devnet (chain 7310), nonce 0"])");
  }
}

TEST_F(PaymentProgramTest, PrepareTakesGasAndFeesFromTheNodeAsTheRulesSay) {
  struct Case {
    std::string why;
    // These answers are registered before answer_as_devnet adds the devnet's own replies.
    std::vector<std::pair<std::string, Reply>> answers;  // before the devnet's
    std::vector<std::string> data;
    std::string gas_limit;
    std::string priority_fee;
  };
  // An error reply, as a node without the method gives.
  Reply refused_tip = corvan_testing::error_reply("the method eth_maxPriorityFeePerGas does not exist");
  // Worked example: an estimate of 0x5209 (21001) plus 21001 / 5 = 4200 gives 25201. With no data
  // there is no estimate and the limit is 21000. A tip that is missing or 0 falls back to
  // 0x3b9aca00, while a higher tip such as 0x77359400 is used as given.
  const Case cases[] = {
      {"an estimate of 21001 gets a fifth on top, rounded down",
       {{"eth_estimateGas", result_reply("\"0x5209\"")}}, {"--data", "0xdeadbeef"}, "25201", "\"0x3b9aca00\""},
      {"upper-case hex data is call data too",
       {{"eth_estimateGas", result_reply("\"0x5209\"")}}, {"--data", "0XDEADBEEF"}, "25201", "\"0x3b9aca00\""},
      {"a node without a tip", {{"eth_maxPriorityFeePerGas", refused_tip}}, {}, "21000", "\"0x3b9aca00\""},
      {"a node whose tip is 0", {{"eth_maxPriorityFeePerGas", result_reply("\"0x0\"")}}, {}, "21000",
       "\"0x3b9aca00\""},
      {"a tip above the floor is kept", {{"eth_maxPriorityFeePerGas", result_reply("\"0x77359400\"")}}, {}, "21000",
       "\"0x77359400\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeNode node;
    for (const auto& [method, reply] : c.answers) node.on({method, std::nullopt}, reply);
    answer_as_devnet(node);
    // The amount is 0, so only the gas limit and the tip differ between cases.
    std::vector<std::string> args = {"--rpc", node.url(), "prepare", "--from", std::string(kKeyAddress), "--to",
                                     std::string(kReceiver), "--amount", "0"};
    args.insert(args.end(), c.data.begin(), c.data.end());
    const WalletExit exit = run_wallet({args});
    ASSERT_EQ(exit.status, 0) << show(exit);
    const auto envelope = core::parse_json(exit.out);
    ASSERT_TRUE(envelope.has_value()) << exit.out;
    const core::JsonValue* tx = envelope->find("transaction");
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(core::to_json(*tx->find("gas_limit")), c.gas_limit);
    EXPECT_EQ(core::to_json(*tx->find("max_priority_fee_per_gas")), c.priority_fee);
    // With data, the last request is the estimate. Its call object carries the data in lower case,
    // even when given as 0XDEADBEEF, and value "0x0".
    if (!c.data.empty()) {
      const auto requests = node.requests();
      ASSERT_EQ(requests.back().method(), "eth_estimateGas");
      EXPECT_EQ(core::to_json(requests.back().params()),
                R"([{"data":"0xdeadbeef","from":")" + std::string(kKeyAddress) +
                    R"(","to":"0x3535353535353535353535353535353535353535","value":"0x0"}])");
    }
  }
}

TEST_F(PaymentProgramTest, ARefusedEstimateEndsPrepareAndSimulateBeforeAnyOutput) {
  node_.on({"eth_estimateGas", std::nullopt}, corvan_testing::error_reply("execution reverted"));
  answer_as_devnet(node_);
  // simulate fails in the same way, because build_payment fails before any sentence is written.
  for (const std::string& command : {std::string("prepare"), std::string("simulate")}) {
    SCOPED_TRACE(command);
    const WalletExit exit = wallet({command, "--from", std::string(kKeyAddress), "--to", std::string(kReceiver),
                                    "--amount", "1", "--data", "0x01"});
    EXPECT_EQ(exit.status, 1);
    // Nothing reaches standard output: no envelope and no sentence.
    EXPECT_EQ(exit.out, "");
    EXPECT_EQ(exit.err,
              "corvan-wallet: refused: the chain refuses this call at the estimate (node: eth_estimateGas: execution "
              "reverted); nothing signed. --gas <limit> sends it anyway to record the refusal on the chain\n");
  }
}

TEST_F(PaymentProgramTest, PrepareShowsWhatATokenTransferAlsoSends) {
  answer_as_devnet(node_);
  node_.on({"eth_estimateGas", std::nullopt}, result_reply("\"0xc350\""));
  const WalletExit exit = wallet({"prepare", "--from", std::string(kKeyAddress), "--to", std::string(kReceiver),
                                  "--amount", "1", "--data", std::string(kTokenTransfer)});
  ASSERT_EQ(exit.status, 0) << show(exit);
  const auto envelope = core::parse_json(exit.out);
  ASSERT_TRUE(envelope.has_value());
  const auto* sentences = envelope->find("sentences")->as_array();
  ASSERT_NE(sentences, nullptr);
  ASSERT_GE(sentences->size(), 3u);
  // The sentences end with the fee line and then the "From" line, so the transfer line sits just
  // before the fee line.
  const std::size_t fee_line = sentences->size() - 2;
  // The amount from --amount 1 is named as what the call also sends, besides the token call
  // itself.
  EXPECT_EQ(*(*sentences)[fee_line - 1].as_string(), "This call also sends 1 CVN to 0x353535…3535");
  EXPECT_TRUE((*sentences)[fee_line].as_string()->starts_with("Fee up to ")) << exit.out;
}

TEST_F(PaymentProgramTest, PrepareAndSimulateRefuseBadArgumentsBeforeAskingTheNode) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string to(kReceiver);
  const std::string from(kKeyAddress);
  // The first case has both addresses bad and expects the error for --from. The later cases break
  // --to, --amount and --data in turn, each reported exactly, after the "corvan-wallet: " prefix.
  const Case cases[] = {
      {{"--from", "0x12", "--to", "nonsense", "--amount", "1"}, "an address has 40 hex digits, not 2"},
      {{"--from", from, "--to", "0x12", "--amount", "1"}, "an address has 40 hex digits, not 2"},
      {{"--from", from, "--to", to, "--amount", "1.5x"}, "not an amount: 1.5x"},
      {{"--from", from, "--to", to, "--amount", "1", "--data", "0x123"}, "hex of odd length (3)"},
  };
  for (const std::string& command : {std::string("prepare"), std::string("simulate")}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(command + " " + c.error);
      std::vector<std::string> args = {command};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const WalletExit exit = wallet(args);
      EXPECT_EQ(exit.status, 1);
      EXPECT_EQ(exit.out, "");
      EXPECT_EQ(exit.err, "corvan-wallet: " + c.error + "\n");
    }
  }
  // After all eight runs the node has seen no request, because arguments are checked before the
  // first query.
  EXPECT_TRUE(node_.requests().empty());
}

TEST_F(PaymentProgramTest, SendShowsTheSentencesAndPrintsOnlyTheHash) {
  answer_as_devnet(node_);
  // Sixty-four 'e' digits: a hash of the right length for the fake node to return.
  const std::string node_hash = "0x" + std::string(64, 'e');
  node_.on({"eth_sendRawTransaction", std::nullopt}, result_reply("\"" + node_hash + "\""));
  const WalletExit exit = wallet({"--key-hex", std::string(kKeyHex), "send", "--to", std::string(kReceiver),
                                  "--amount", "1.5"});
  ASSERT_EQ(exit.status, 0) << show(exit);
  EXPECT_EQ(exit.out, node_hash + "\n");
  // The key_hex_warning comes before the sentences, because the key is loaded before the payment
  // is built.
  EXPECT_EQ(exit.err,
            std::string(key_hex_warning) +
            "  You send 1.5 CVN to 0x353535…3535\n  Fee up to 0.000042 CVN (21000 gas)\n"
            "  From 0x9d8A62…5A4F on Corvan devnet (chain 7310), nonce 0\n");
  const auto requests = node_.requests();
  ASSERT_EQ(requests.back().method(), "eth_sendRawTransaction");
  const std::vector<std::string> asked = methods(node_);
  // A payment without data asks for no estimate and takes 21000 gas.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "eth_estimateGas"), 0);
  // The transaction of the well-known EIP-1559 example, signed by the key of 32 bytes 0x46.
  const std::string raw = *requests.back().params().as_array()->at(0).as_string();
  // The keccak of the broadcast raw bytes must equal the expected transaction hash, so what was
  // sent is exactly that signed transaction.
  EXPECT_EQ(core::hex_encode(core::keccak256(*core::hex_decode(raw))),
            "0x151a66cbcfb8bef39bfc9a8c3216ef4754f60b8c6bff2f5418a40fcdc6541328");
}

TEST_F(PaymentProgramTest, SendWithAWrongPasswordFailsBeforeAnyRequest) {
  const std::string vault = path("wallet.json");
  // A vault holding the test key under kPassword; the wrong file holds a different password.
  testing::write_bytes(vault, testing::light_vault_text(keys::SecretKind::Key, kKeyHex, kPassword));
  const std::string wrong = path("wrong");
  testing::write_bytes(wrong, "not the password\n");
  const WalletExit exit = wallet({"--vault", vault, "send", "--to", std::string(kReceiver), "--amount", "1",
                                  "--password-file", wrong});
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(exit.out, "");
  EXPECT_EQ(exit.err, "corvan-wallet: wrong password, or the vault file is damaged\n");
  // No request and no accepted connection: the key is opened before the node is contacted.
  EXPECT_TRUE(node_.requests().empty());
  EXPECT_EQ(node_.accepted(), 0u);
}

// The password may come from wherever a password manager hands it over without a file on the disk: a
// process substitution, a FIFO it writes, standard input (send reads none of its own). An endless source
// ends at once at the bound, and a folder is named as one.
TEST_F(PaymentProgramTest, SendTakesItsPasswordFromAFilePipeFifoOrStandardInput) {
  answer_as_devnet(node_);
  const std::string node_hash = "0x" + std::string(64, 'e');
  node_.on({"eth_sendRawTransaction", std::nullopt}, result_reply("\"" + node_hash + "\""));
  const std::string vault = path("wallet.json");
  testing::write_bytes(vault, testing::light_vault_text(keys::SecretKind::Key, kKeyHex, kPassword));
  const std::string password = std::string(kPassword) + "\n";
  // The writer feeds the password through a named pipe while the wallet reads it.
  const corvan_testing::FifoWriter fifo(path("fifo"), password);
  const std::string sent = "  You send 1.5 CVN to 0x353535…3535\n  Fee up to 0.000042 CVN (21000 gas)\n"
                           "  From 0x9d8A62…5A4F on Corvan devnet (chain 7310), nonce 0\n";
  struct Case {
    std::string why;
    std::string password_file;  // added to the arguments when not empty
    Stdin input;
    std::string shell_line;
    std::string err;  // the command failed with this when not empty
  };
  // In the process substitution case the shell appends --password-file <(…) printing $PASSWORD.
  // /dev/stdin reads the password given as standard input. /dev/zero never ends and must stop at
  // the 65536-byte bound, and a folder is refused by name.
  const Case cases[] = {
      {"a regular file", password_file_, Stdin::null(), "", ""},
      {"a process substitution", "", Stdin::null(), R"(exec "$0" "$@" --password-file <(printf '%s\n' "$PASSWORD"))",
       ""},
      {"a FIFO with a writer", fifo.path(), Stdin::null(), "", ""},
      {"standard input", "/dev/stdin", Stdin::of(password), "", ""},
      {"/dev/zero", "/dev/zero", Stdin::null(), "", "corvan-wallet: the password file is over 65536 bytes\n"},
      {"a folder", dir_.path().string(), Stdin::null(), "", "corvan-wallet: the password file is a folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args{"--rpc", node_.url(), "--vault", vault, "send", "--to", std::string(kReceiver),
                                  "--amount", "1.5"};
    // An empty password_file, as in the process substitution case, leaves the flag to the shell
    // line.
    if (!c.password_file.empty()) args.insert(args.end(), {"--password-file", c.password_file});
    corvan_testing::WalletRun run{args, c.input};
    // Only the process substitution's shell line reads this variable.
    run.environment = {"PASSWORD=" + std::string(kPassword)};
    run.shell_line = c.shell_line;
    // The deadline only ends a run that waits for ever; the answer comes at once.
    run.deadline = std::chrono::seconds(60);
    const WalletExit exit = run_wallet(std::move(run));
    // Failures give status 1, nothing on standard output and exactly the expected error. No
    // sentences come before it, because the key is loaded first.
    if (!c.err.empty()) {
      EXPECT_EQ(exit.status, 1);
      EXPECT_EQ(exit.out, "");
      EXPECT_EQ(exit.err, c.err);
      continue;
    }
    // A success prints the node's hash and writes only the sentences to the error stream. There is
    // no --key-hex warning, because the key comes from a vault.
    EXPECT_EQ(exit.status, 0) << show(exit);
    EXPECT_EQ(exit.out, node_hash + "\n");
    EXPECT_EQ(exit.err, sent);
  }
}

// The node keeps the connection of the reads and drops, unanswered, the one that brings the transaction:
// the transaction went out once, on a connection of its own, and may be on its way. The person gets its
// hash to look up instead of a plain failure that invites a second payment.
TEST_F(PaymentProgramTest, ABroadcastThatMayHaveReachedTheNodeNamesTheTransaction) {
  struct Case {
    std::string why;
    Reply reply;
    std::string error;  // "{hash}" stands for the hash of the raw bytes received
  };
  // In the first three cases it is unknown whether the node took the transaction, so the error
  // names its hash. In the last case the node answered with an error, and the plain node error is
  // expected.
  const Case cases[] = {
      {"dropped unanswered", Reply{.close = true},
       "corvan-wallet: node: eth_sendRawTransaction: Empty reply from server; the transaction {hash} may still "
       "reach the chain: look it up before sending again\n"},
      {"an answer that is not JSON", corvan_testing::body_reply("<html>busy</html>"),
       "corvan-wallet: node: eth_sendRawTransaction: bad JSON: Failed to read JSON: invalid literal at line 1 "
       "column 1; the transaction {hash} may still reach the chain: look it up before sending again\n"},
      {"a hash of the wrong length", result_reply("\"0x1234\""),
       "corvan-wallet: node: the node returned a hash of the wrong length; the transaction {hash} may still reach "
       "the chain: look it up before sending again\n"},
      {"the node refuses it", corvan_testing::error_reply("nonce too low"),
       "corvan-wallet: node: eth_sendRawTransaction: nonce too low\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeNode node;
    node.keep_open(true);
    // The count 1 gives the case's reply to the first broadcast only. A second broadcast would get
    // the good hash from the next rule, so any retry would show up in the requests.
    node.on({"eth_sendRawTransaction", std::nullopt}, c.reply, 1);
    node.on({"eth_sendRawTransaction", std::nullopt}, result_reply("\"0x" + std::string(64, 'e') + "\""));
    answer_as_devnet(node);
    const WalletExit exit = run_wallet({{"--rpc", node.url(), "--key-hex", std::string(kKeyHex), "send", "--to",
                                         std::string(kReceiver), "--amount", "1.5"}});
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.out, "");
    std::vector<std::string> raws;
    for (const auto& request : node.requests()) {
      if (request.method() == "eth_sendRawTransaction") raws.push_back(*request.params().as_array()->at(0).as_string());
    }
    ASSERT_EQ(raws.size(), 1u) << "the transaction went out once";
    // Two connections: the reads on the kept one, and the broadcast on one of its own.
    EXPECT_EQ(node.accepted(), 2u);
    std::string expected = c.error;
    if (const auto at = expected.find("{hash}"); at != std::string::npos) {
      // The six characters of "{hash}" become the keccak hash of the raw bytes the node actually
      // received.
      expected.replace(at, 6, core::hex_encode(core::keccak256(*core::hex_decode(raws[0]))));
    }
    EXPECT_TRUE(exit.err.ends_with(expected)) << exit.err;
    // The sentences were shown, after the warning, before the broadcast failed.
    EXPECT_TRUE(exit.err.starts_with(std::string(key_hex_warning) + "  You send 1.5 CVN")) << exit.err;
  }
  {
    SCOPED_TRACE("no node at the port");
    // Nothing listens on the port, so the very first request, eth_chainId, fails. No transaction
    // exists yet, so no hash is named.
    const WalletExit exit = run_wallet({{"--rpc", testing::closed_port_url(), "--key-hex", std::string(kKeyHex),
                                         "send", "--to", std::string(kReceiver), "--amount", "1.5"}});
    EXPECT_EQ(exit.status, 1);
    EXPECT_TRUE(exit.err.starts_with(std::string(key_hex_warning) +
                                     "corvan-wallet: node: eth_chainId: Failed to connect to 127.0.0.1 port "))
        << exit.err;
    EXPECT_EQ(exit.err.find("may still reach"), std::string::npos);
  }
}

TEST_F(PaymentProgramTest, SimulateWritesTheSentencesTheCallAndTheTrace) {
  struct Case {
    std::string why;
    Reply call;
    Reply trace;
    std::string call_line;
    std::string trace_line;
  };
  // Members out of order and an integer beyond 64 bits, as a node may write them.
  const std::string trace = R"({"type":"CALL","gasUsed":"0x5208","value":18446744073709551616123,"calls":[]})";
  // The expected trace has its members sorted and the large integer kept digit for digit. A
  // failing call still leads to a trace line, and a missing trace changes only the last line.
  const Case cases[] = {
      {"both answer", result_reply("\"0x0102\""), result_reply(trace), "  eth_call: ok, 2 bytes returned\n",
       R"(  trace: {"calls":[],"gasUsed":"0x5208","type":"CALL","value":18446744073709551616123})"
       "\n"},
      {"the call fails", corvan_testing::error_reply("execution reverted"), result_reply("{}"),
       "  this would fail: node: eth_call: execution reverted\n", "  trace: {}\n"},
      {"no trace", result_reply("\"0x\""), corvan_testing::error_reply("the method debug_traceCall does not exist"),
       "  eth_call: ok, 0 bytes returned\n",
       "  simulated without a trace (node: debug_traceCall: the method debug_traceCall does not exist)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeNode node;
    node.on({"eth_call", std::nullopt}, c.call);
    node.on({"debug_traceCall", std::nullopt}, c.trace);
    // An estimate of 21001 gives a gas limit of 25201, which reaches both calls as "0x6271".
    node.on({"eth_estimateGas", std::nullopt}, result_reply("\"0x5209\""));
    answer_as_devnet(node);
    const WalletExit exit = run_wallet({{"--rpc", node.url(), "simulate", "--from", std::string(kKeyAddress), "--to",
                                         std::string(kReceiver), "--amount", "1.5", "--data", "0xdeadbeef"}});
    ASSERT_EQ(exit.status, 0) << show(exit);
    EXPECT_EQ(exit.err, "");
    // The fee is 25201 × 2,000,000,000 = 50,402,000,000,000 smallest units, shown to six decimals
    // as 0.00005 CVN.
    EXPECT_EQ(exit.out,
              "  You call 0x353535…3535 with 4 bytes of data (selector 0xdeadbeef) and 1.5 CVN: this wallet cannot "
              "read this call\n  Fee up to 0.00005 CVN (25201 gas)\n  From 0x9d8A62…5A4F on Corvan devnet (chain 7310), nonce 0\n" +
                  c.call_line + c.trace_line);
    const std::string call_object = R"({"data":"0xdeadbeef","from":")" + std::string(kKeyAddress) +
                                    R"(","gas":"0x6271","to":"0x3535353535353535353535353535353535353535",)"
                                    R"("value":"0x14d1120d7b160000"})";
    // eth_call is asked at "pending", and debug_traceCall at "latest" with the call tracer and its
    // logs.
    for (const auto& request : node.requests()) {
      if (request.method() == "eth_call") {
        EXPECT_EQ(core::to_json(request.params()), "[" + call_object + R"(,"pending"])");
      }
      if (request.method() == "debug_traceCall") {
        EXPECT_EQ(core::to_json(request.params()),
                  "[" + call_object + R"(,"latest",{"tracer":"callTracer","tracerConfig":{"withLog":true}}])");
      }
    }
  }
}

TEST_F(PaymentProgramTest, SignHashSignsTheBareDigest) {
  struct Case {
    std::string why;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string vault = path("wallet.json");
  testing::write_bytes(vault, testing::light_vault_text(keys::SecretKind::Key, kKeyHex, kPassword));
  const std::string digest = "0xdaf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53";
  // "31 bytes" cuts the digest to 0x and 62 digits. A vault with no --password-file fails at the
  // password. A missing vault file fails first, at reading it. With no key source at all, --vault
  // is asked for.
  const Case cases[] = {
      {"--key-hex", {"--key-hex", "0x" + std::string(kKeyHex), "sign-hash", digest}, 0,
       R"({"address":"0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F",)"
       R"("r":"0x28ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276","recovery_id":0,)"
       R"("rsv":"0x28ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa63627667cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d831b",)"
       R"("s":"0x67cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83"})"
       "\n",
       ""},
      {"31 bytes", {"--key-hex", std::string(kKeyHex), "sign-hash", digest.substr(0, 64)}, 1, "",
       "corvan-wallet: a hash has 32 bytes\n"},
      {"not hex", {"--key-hex", std::string(kKeyHex), "sign-hash", "0xzz"}, 1, "",
       "corvan-wallet: not a hex digit: z\n"},
      {"a vault alone", {"--vault", vault, "sign-hash", digest}, 1, "", "corvan-wallet: --password-file is needed\n"},
      {"the vault is read first", {"--vault", path("missing.json"), "sign-hash", digest}, 1, "",
       "corvan-wallet: No such file or directory (os error 2)\n"},
      {"no key at all", {"sign-hash", digest}, 1, "", "corvan-wallet: --vault is needed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const WalletExit exit = wallet(c.args);
    EXPECT_EQ(exit.status, c.status);
    EXPECT_EQ(exit.out, c.out);
    // The key_hex_warning comes first in every run given --key-hex, whether the run succeeds or
    // fails.
    const bool key_hex = std::find(c.args.begin(), c.args.end(), "--key-hex") != c.args.end();
    EXPECT_EQ(exit.err, (key_hex ? std::string(key_hex_warning) : "") + c.err);
  }
  // sign-hash never contacts the node.
  EXPECT_TRUE(node_.requests().empty());
}

TEST_F(PaymentProgramTest, SignTxSignsTheTransactionAsGivenWithoutANode) {
  struct Case {
    std::string why;
    std::string input;
    int status;
    std::string out;
    std::string err;
  };
  // The same EIP-1559 transaction that send signs, so the hash checked below is the one send
  // broadcast.
  const std::string eip1559 =
      R"({"type":"eip1559","chain_id":7310,"nonce":0,"max_priority_fee_per_gas":"0x3b9aca00",)"
      R"("max_fee_per_gas":"0x77359400","gas_limit":21000,"to":"0x3535353535353535353535353535353535353535",)"
      R"("value":"0x14d1120d7b160000","data":"0x"})";
  const std::string legacy =
      R"({"type":"legacy","chain_id":1,"nonce":9,"gas_price":"0x4a817c800","gas_limit":21000,)"
      R"("to":"0x3535353535353535353535353535353535353535","value":"0xde0b6b3a7640000","data":"0x"})";
  // The legacy input is wrapped in a newline and a space, which parsing accepts. The trailing "x"
  // is reported at the column just past the JSON, legacy.size() + 1, and empty input fails at
  // column 0.
  const Case cases[] = {
      {"EIP-1559", eip1559, 0, "", ""},
      {"legacy, the EIP-155 example", "\n " + legacy + "\n", 0,
       R"({"from":"0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F",)"
       R"("hash":"0x33469b22e9f636356c4160a87eb19df52b7412e8eac32a4a55ffe88ea8350788",)"
       R"("raw":"0xf86c098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a76400008025a028ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276a067cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83"})"
       "\n",
       ""},
      {"trailing characters", legacy + "x", 1, "",
       "corvan-wallet: trailing characters at line 1 column " + std::to_string(legacy.size() + 1) + "\n"},
      {"no input", "", 1, "", "corvan-wallet: EOF while parsing a value at line 1 column 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Nothing listens on a closed port, so any node request would fail; success shows that sign-tx
    // asks none.
    const WalletExit exit = run_wallet({{"--rpc", testing::closed_port_url(), "--key-hex", std::string(kKeyHex),
                                         "sign-tx"},
                                        Stdin::of(c.input)});
    EXPECT_EQ(exit.status, c.status);
    EXPECT_EQ(exit.err, std::string(key_hex_warning) + c.err);
    // The EIP-1559 case has no output text in the table; its answer is checked member by member
    // instead.
    if (c.why != "EIP-1559") {
      EXPECT_EQ(exit.out, c.out);
      continue;
    }
    const auto answer = core::parse_json(exit.out);
    ASSERT_TRUE(answer.has_value()) << exit.out;
    // The answer's members, in alphabetical order.
    EXPECT_EQ(member_names(*answer), (std::vector<std::string>{"from", "hash", "raw"}));
    EXPECT_EQ(*answer->find("from")->as_string(), kKeyAddress);
    EXPECT_EQ(*answer->find("hash")->as_string(), "0x151a66cbcfb8bef39bfc9a8c3216ef4754f60b8c6bff2f5418a40fcdc6541328");
    const auto raw = core::hex_decode(*answer->find("raw")->as_string());
    ASSERT_TRUE(raw.has_value());
    // The hash must be the keccak of the raw bytes, which ties the two members together.
    EXPECT_EQ(core::hex_encode(core::keccak256(*raw)), *answer->find("hash")->as_string());
    EXPECT_EQ(exit.out.back(), '\n');
  }
}

}  // namespace
}  // namespace cli
