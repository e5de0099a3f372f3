// sign and broadcast of the built corvan-wallet: envelopes in, what each writes where, and its refusals.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/envelope_commands.h"
#include "cli/test_output.h"
#include "cli/test_vault_fixtures.h"
#include "cli/test_wallet_node.h"
#include "cli/wallet_main.h"
#include "testing/checking_allocator.h"
#include "testing/fake_node.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/keccak.h"
#include "platform/unique_fd.h"
#include "testing/temp_folder.h"
#include "testing/wallet_process.h"

namespace cli {
namespace {

using corvan_testing::FakeNode;
using corvan_testing::run_wallet;
using corvan_testing::Stdin;
using corvan_testing::WalletExit;
using testing::kKeyAddress;
using testing::kKeyHex;
using testing::StringWriter;

// The password the vault fixture is sealed with; SetUp writes it, plus a newline, to the password
// file, so the two must stay the same text.
constexpr std::string_view kPassword = "correct horse battery";

// The three sentences sign rebuilds from kTransaction and compares with the envelope's own;
// changing the transaction or these sentences alone turns every signing case below into a refusal.
const std::string kSentences =
    R"j(["You send 1.5 CVN to 0x353535…3535","Fee up to 0.000042 CVN (21000 gas)",)j"
    R"("From 0x9d8A62…5A4F on Corvan devnet (chain 7310), nonce 0"])";
// Shared by envelope() and the array case, so both forms describe one transaction; its fields fix
// the signature and hash expected in kSignedEnvelope.
const std::string kTransaction =
    R"({"type":"eip1559","chain_id":7310,"nonce":0,"max_priority_fee_per_gas":"0x3b9aca00",)"
    R"("max_fee_per_gas":"0x77359400","gas_limit":21000,"to":"0x3535353535353535353535353535353535353535",)"
    R"("value":"0x14d1120d7b160000","data":"0x"})";

// The unsigned envelope of the well-known EIP-1559 payment from the key of 32 bytes 0x46, with members
// replaced or added by `edit` (a text put after the transaction member's value).
std::string envelope(std::string_view version = "1", std::string_view sentences = kSentences,
                     std::string_view more = R"(,"created_unix":1700000000)") {
  // `more` is placed after the sentences and before the closing brace, so passing "" drops
  // created_unix (the missing-field case) and passing extra members tests that unknown ones are
  // ignored.
  return R"({"version":)" + std::string(version) + R"(,"network":"Corvan devnet","chain_id":7310,"from":")" +
         std::string(kKeyAddress) + R"(","transaction":)" + kTransaction + R"(,"sentences":)" +
         std::string(sentences) + std::string(more) + "}";
}

// The whole standard output of a successful sign: two-space indentation, network and created_unix
// not carried over, a final newline. The test swaps "{raw}" for the raw text actually written and
// checks that text through its hash instead.
const std::string kSignedEnvelope =
    "{\n"
    "  \"version\": 1,\n"
    "  \"chain_id\": 7310,\n"
    "  \"from\": \"0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F\",\n"
    "  \"signature\": {\n"
    "    \"r\": \"0x252a0bf66bce5fb745304c3f81077e1457044cddc8a1ee7341d4486b6c05487e\",\n"
    "    \"s\": \"0x5ac4e8f39f9b78df5278752c888b29b7f267bcdb4d0642fa12f35dc14b9326fe\",\n"
    "    \"recovery_id\": 1\n"
    "  },\n"
    "  \"raw\": \"{raw}\",\n"
    "  \"hash\": \"0x151a66cbcfb8bef39bfc9a8c3216ef4754f60b8c6bff2f5418a40fcdc6541328\",\n"
    "  \"sentences\": [\n"
    "    \"You send 1.5 CVN to 0x353535…3535\",\n"
    "    \"Fee up to 0.000042 CVN (21000 gas)\",\n"
    "    \"From 0x9d8A62…5A4F on Corvan devnet (chain 7310), nonce 0\"\n"
    "  ]\n"
    "}\n";

// Standard error before any key is looked for: each sentence indented by two spaces and ended by a
// newline.
const std::string kShown =
    "  You send 1.5 CVN to 0x353535…3535\n  Fee up to 0.000042 CVN (21000 gas)\n"
    "  From 0x9d8A62…5A4F on Corvan devnet (chain 7310), nonce 0\n";

// Each test gets a fresh temporary folder; password_file_ is built by path(), which reads dir_, so
// dir_ has to stay declared first.
class EnvelopeProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_bytes(password_file_, std::string(kPassword) + "\n"); }
  std::string path(std::string_view name) const { return (dir_.path() / name).string(); }

  corvan_testing::TempFolder dir_;
  const std::string password_file_ = path("password");
};

TEST_F(EnvelopeProgramTest, SignChecksTheEnvelopeThenSignsItWithoutANode) {
  struct Case {
    std::string why;
    std::vector<std::string> key;  // global options that give the key
    std::string input;
    std::string out;  // "{raw}" stands for any raw text, which is checked against the hash
    std::string err;
  };
  // A valid key other than kKeyHex, so the envelope passes its checks and the refusal comes only
  // when the signer's address is compared with "from".
  const std::string other_key = "0x" + std::string(63, '0') + "1";
  // Differs from kSentences only in the amount, so the sentence check fails before any key is
  // needed; that case therefore gives no key option and expects no key warning.
  const std::string edited = R"j(["You send 15 CVN to 0x353535…3535","Fee up to 0.000042 CVN (21000 gas)",)j"
                             R"("From 0x9d8A62…5A4F on Corvan devnet (chain 7310), nonce 0"])";
  const std::string one = envelope();
  const Case cases[] = {
      {"signed", {"--key-hex", std::string(kKeyHex)}, one, kSignedEnvelope, kShown},
      {"an unknown member is ignored", {"--key-hex", std::string(kKeyHex)},
       envelope("1", kSentences, R"(,"note":"for the rent","created_unix":1700000000)"), kSignedEnvelope, kShown},
      {"the seven values as an array", {"--key-hex", std::string(kKeyHex)},
       R"([1,"Corvan devnet",7310,")" + std::string(kKeyAddress) + R"(",)" + kTransaction + "," + kSentences +
           ",1700000000]",
       kSignedEnvelope, kShown},
      {"an edited sentence, no key given", {}, envelope("1", edited), "",
       "corvan-wallet: refused: the envelope's sentences do not describe its transaction\n"},
      {"version 2", {"--key-hex", std::string(kKeyHex)}, envelope("2"), "",
       "corvan-wallet: envelope version 2 is not supported\n"},
      {"empty input", {"--key-hex", std::string(kKeyHex)}, "", "",
       "corvan-wallet: EOF while parsing a value at line 1 column 0\n"},
      {"two envelopes", {"--key-hex", std::string(kKeyHex)}, one + "\n" + one, "",
       "corvan-wallet: trailing characters at line 2 column 1\n"},
      {"no created_unix", {"--key-hex", std::string(kKeyHex)}, envelope("1", kSentences, ""), "",
       "corvan-wallet: missing field `created_unix` at line 1 column " + std::to_string(envelope("1", kSentences, "").size()) +
           "\n"},
      {"another signer", {"--key-hex", other_key}, one, "",
       kShown + "corvan-wallet: refused: the transaction is from 0x9d8A62…5A4F but this signer is 0x7E5F45…5Bdf\n"},
      {"no key after the sentences", {}, one, "", kShown + "corvan-wallet: --vault is needed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Every case gets an --rpc that nothing listens on, so a sign that asked the node would fail;
    // the successes show it never does.
    std::vector<std::string> args = {"--rpc", testing::closed_port_url()};
    args.insert(args.end(), c.key.begin(), c.key.end());
    args.push_back("sign");
    const WalletExit exit = run_wallet({args, Stdin::of(c.input)});
    EXPECT_EQ(exit.status, c.out.empty() ? 1 : 0);
    // The key warning is written first whenever --key-hex is given, even when the envelope is
    // refused later; cases with no key option expect none.
    EXPECT_EQ(exit.err, (c.key.empty() ? "" : std::string(key_hex_warning)) + c.err);
    if (c.out.empty()) {
      EXPECT_EQ(exit.out, "");
      continue;
    }
    const auto raw_at = exit.out.find("\"raw\": \"");
    ASSERT_NE(raw_at, std::string::npos) << exit.out;
    // 8 is the length of the prefix "raw": " found above; the raw text runs from just after it up
    // to the next quote.
    const std::string raw = exit.out.substr(raw_at + 8, exit.out.find('"', raw_at + 8) - raw_at - 8);
    std::string expected = c.out;
    // 5 is the length of "{raw}", so exactly the placeholder is replaced.
    expected.replace(expected.find("{raw}"), 5, raw);
    EXPECT_EQ(exit.out, expected);
    // The raw bytes are the signed transaction whose hash the envelope gives.
    const auto bytes = core::hex_decode(raw);
    ASSERT_TRUE(bytes.has_value());
    // The same hash that kSignedEnvelope expects, so the printed hash and the raw bytes are tied
    // together.
    EXPECT_EQ(core::hex_encode(core::keccak256(*bytes)),
              "0x151a66cbcfb8bef39bfc9a8c3216ef4754f60b8c6bff2f5418a40fcdc6541328");
  }
}

// An envelope's network name is the preparer's text and goes into the From line: a name that moves the
// cursor and rewrites the line above would show another amount than the one signed. The sentences are
// checked against ones made with the name escaped, so what is shown holds no control character: a From
// line made with the raw name is refused, one made with the escaped name is shown as it is.
TEST_F(EnvelopeProgramTest, SignShowsAnEnvelopesNetworkNameEscaped) {
  // Holds ESC and CR control bytes that move the cursor up, clear a line and forge a payment line,
  // plus U+2026, which is not a control character.
  const std::string network =
      "anvil (local)\x1b[2A\r\x1b[2K  You send 0.01 CVN to 0x709979\u202679C8\x1b[2B\r";
  const std::string escaped = R"(anvil (local)\u001b[2A\r\u001b[2K  You send 0.01 CVN to 0x709979)"
                              "\u2026"
                              R"(79C8\u001b[2B\r)";
  // Only the network inside the From sentence varies; the network member always holds the raw
  // name, which json_quote escapes so the control bytes reach sign inside valid JSON.
  auto with_network = [&](std::string_view from_line_network) {
    return R"({"version":1,"network":)" + core::json_quote(network) + R"(,"chain_id":7310,"from":")" +
           std::string(kKeyAddress) + R"(","transaction":)" + kTransaction +
           R"j(,"sentences":["You send 1.5 CVN to 0x353535…3535","Fee up to 0.000042 CVN (21000 gas)",)j" +
           core::json_quote("From 0x9d8A62…5A4F on " + std::string(from_line_network) + " (chain 7310), nonce 0") +
           R"(],"created_unix":1700000000})";
  };
  // No --rpc here: sign never asks the node. The refusal comes before anything is written to
  // standard output.
  const WalletExit raw = run_wallet({{"--key-hex", std::string(kKeyHex), "sign"}, Stdin::of(with_network(network))});
  EXPECT_EQ(raw.status, 1);
  EXPECT_EQ(raw.out, "");
  EXPECT_EQ(raw.err, std::string(key_hex_warning) +
                         "corvan-wallet: refused: the envelope's sentences do not describe its transaction\n");

  const WalletExit shown = run_wallet({{"--key-hex", std::string(kKeyHex), "sign"}, Stdin::of(with_network(escaped))});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err, std::string(key_hex_warning) +
                           "  You send 1.5 CVN to 0x353535…3535\n  Fee up to 0.000042 CVN (21000 gas)\n"
                           "  From 0x9d8A62…5A4F on " + escaped + " (chain 7310), nonce 0\n");
  // Checked over all of standard error, key warning included, not only the From line.
  EXPECT_EQ(shown.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(shown.err.find('\r'), std::string::npos);
}

TEST_F(EnvelopeProgramTest, SignWithAVaultAsksForThePasswordFile) {
  const std::string vault = path("wallet.json");
  testing::write_bytes(vault, testing::light_vault_text(keys::SecretKind::Key, kKeyHex, kPassword));
  // The sentences are shown before the vault is opened, so the missing password file is reported
  // after them.
  const WalletExit without = run_wallet({{"--vault", vault, "sign"}, Stdin::of(envelope())});
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(without.err, kShown + "corvan-wallet: --password-file is needed\n");
  // --vault is a global option and goes before "sign"; --password-file belongs to sign and goes
  // after it.
  const WalletExit with = run_wallet({{"--vault", vault, "sign", "--password-file", password_file_},
                                      Stdin::of(envelope())});
  ASSERT_EQ(with.status, 0) << with.err;
  EXPECT_NE(with.out.find("\"recovery_id\": 1"), std::string::npos) << with.out;
  // No key warning: that warning is tied to --key-hex only.
  EXPECT_EQ(with.err, kShown);
}

TEST_F(EnvelopeProgramTest, BroadcastSendsRawAsGivenAndPrintsTheNodesHash) {
  // A signed transaction's bytes, used verbatim; the request body below must carry exactly this
  // text.
  const std::string raw = "0x02f86e821c8e80843b9aca008477359400825208943535353535353535353535353535353535353535881"
                          "4d1120d7b16000080c001a0252a0bf66bce5fb745304c3f81077e1457044cddc8a1ee7341d4486b6c05487ea0"
                          "5ac4e8f39f9b78df5278752c888b29b7f267bcdb4d0642fa12f35dc14b9326fe";
  // This hash and the r and s values do not match raw; broadcast still succeeds, so it checks none
  // of them.
  const std::string wrong_hash = "0x" + std::string(64, '7');
  const std::string signed_envelope =
      R"({"version":1,"chain_id":7310,"from":")" + std::string(kKeyAddress) +
      R"(","signature":{"r":"0x)" + std::string(64, '1') + R"(","s":"0x)" + std::string(64, '2') +
      R"(","recovery_id":1},"raw":")" + raw + R"(","hash":")" + wrong_hash +
      R"(","sentences":[]})";
  // Differs from every hash in the envelope, so the printed value can only come from the node's
  // reply.
  const std::string node_hash = "0x" + std::string(64, 'c');
  {
    SCOPED_TRACE("sent whatever the envelope's hash says");
    FakeNode node;
    node.script(corvan_testing::result_reply("\"" + node_hash + "\""));
    const WalletExit exit = run_wallet({{"--rpc", node.url(), "broadcast"}, Stdin::of(signed_envelope)});
    ASSERT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(exit.out, node_hash + "\n");
    EXPECT_EQ(exit.err, "");
    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body,
              R"({"id":1,"jsonrpc":"2.0","method":"eth_sendRawTransaction","params":[")" + raw + R"("]})");
  }
  {
    SCOPED_TRACE("an unsigned envelope");
    FakeNode node;
    // Its error column depends on the envelope's length, so only the prefix is compared; the
    // reader fails before any request is made.
    const WalletExit exit = run_wallet({{"--rpc", node.url(), "broadcast"}, Stdin::of(envelope())});
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.out, "");
    EXPECT_TRUE(exit.err.starts_with("corvan-wallet: missing field `signature` at line 1 column ")) << exit.err;
    EXPECT_TRUE(node.requests().empty());
  }
  {
    SCOPED_TRACE("the node refuses it");
    FakeNode node;
    node.script(corvan_testing::error_reply("already known"));
    const WalletExit exit = run_wallet({{"--rpc", node.url(), "broadcast"}, Stdin::of(signed_envelope)});
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.out, "");
    // A node error is reported as "node: {method}: {message}", with exit status 1 and nothing on
    // standard output.
    EXPECT_EQ(exit.err, "corvan-wallet: node: eth_sendRawTransaction: already known\n");
  }
}

// Returns the read end of a pipe already holding `bytes`. The write end is closed on return, so
// the reader sees end of input after them. The whole input is written before anyone reads, so it
// must fit in the pipe. O_CLOEXEC keeps both ends out of child processes.
platform::UniqueFd input_of(std::string_view bytes) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const platform::UniqueFd write_end(fds[1]);
  EXPECT_EQ(::write(write_end.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return platform::UniqueFd(fds[0]);
}

// What was read from standard input never stays behind in memory, whether it parsed or not.
TEST(EnvelopeInputTest, TheInputIsWipedOnEveryPath) {
  struct Case {
    std::string why;
    std::string input;
    bool broadcast;
  };
  // Only "signed" succeeds. The others fail while parsing, on the wrong shape, on sentences that
  // do not match, and on a broadcast of an unsigned envelope.
  const Case cases[] = {
      {"signed", envelope(), false},
      {"not JSON", "{\"version\": 1, \"network\": ", false},
      {"no envelope", "[1, 2, 3]", false},
      {"an edited envelope", envelope("1", "[]"), false},
      {"broadcast of an unsigned envelope", envelope(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The counts are read only after the inner scope closes, so every object of the run, the input
    // buffer included, has been released by then.
    corvan_testing::CheckingAllocator checker;
    {
      const platform::UniqueFd input = input_of(c.input);
      StringWriter out;
      StringWriter err;
      platform::PosixFileSystem files;
      const platform::SystemClock clock;
      WalletIo io{files, clock, input.get(), out, err};
      // The key comes from kKeyHex, so sign reaches signing without a vault.
      Cli cli{"", std::nullopt, platform::SecureBuffer(kKeyHex), Sign{}};
      // Nothing listens on this port. Each failing case stops before a request, so no failure here
      // comes from the network.
      rpc::RpcClient client(testing::closed_port_url());
      const bool succeeded =
          c.broadcast ? run_broadcast(client, io).has_value() : run_sign(cli, Sign{}, io).has_value();
      EXPECT_EQ(succeeded, c.why == "signed");
    }
    // At least one allocation shows that the checker saw the run at all; otherwise the equal
    // counts would prove nothing.
    EXPECT_GE(checker.allocations(), 1u);
    EXPECT_EQ(checker.releases(), checker.allocations());
    EXPECT_EQ(checker.dirty_releases(), 0u);
  }
}

}  // namespace
}  // namespace cli
