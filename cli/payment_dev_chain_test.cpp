// The payment and envelope commands of the built corvan-wallet against real parts: the development chain
// (every transaction mined at once) and corvan-signer, which must sign what the wallet signs.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cli/test_dev_chain.h"
#include "cli/test_output.h"
#include "cli/test_vault_fixtures.h"
#include "core/address.h"
#include "core/amount.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/u256.h"
#include "rpc/node_calls.h"
#include "rpc/rpc_client.h"
#include "testing/dev_chain.h"
#include "testing/signer_process.h"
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
using testing::show;

// The chain's funded development account 1.
constexpr std::string_view kAccount1 = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
// The password written, with a newline, into each test's password file.
constexpr std::string_view kPassword = "correct horse battery";

// Turns an amount text into smallest units. The inputs here are literal and valid, so the result
// is dereferenced unchecked.
core::U256 cvn(std::string_view amount) { return *core::parse_amount(amount); }

// The receipt of the transaction with this hash line ("0x…\n"), null when there is none.
JsonValue receipt_of(rpc::RpcClient& client, const std::string& hash_line) {
  const std::optional<core::Hash32> hash = testing::hash_of_line(hash_line);
  // A line that is not a hash, such as the empty output of a failed run, gives a null value.
  if (!hash) return {};
  const auto receipt = rpc::transaction_receipt(client, *hash);
  // The result is null both when the request fails and when the node returns no receipt.
  return receipt && *receipt ? **receipt : JsonValue();
}

std::string member(const JsonValue& object, std::string_view name) {
  const JsonValue* value = object.find(name);
  // Strings come back unquoted and other values as compact JSON, so "status" compares to "0x1" and
  // band_blocks compares to "6".
  return value == nullptr ? "(absent)" : value->is_string() ? *value->as_string() : core::to_json(*value);
}

TEST(PaymentDevChainTest, TheMainRoad) {
  // Each test has a chain of its own. The new vault's address starts empty there, which is why its
  // balance after funding is exactly 10.
  auto chain = corvan_testing::DevChain::start();
  ASSERT_TRUE(chain.has_value()) << chain.error();
  const std::string url = (*chain)->url();
  rpc::RpcClient client(url);
  const corvan_testing::TempFolder dir;
  const std::string vault = (dir.path() / "a.json").string();
  const std::string password_file = (dir.path() / "password").string();
  testing::write_bytes(password_file, std::string(kPassword) + "\n");
  // Every run gets --rpc with the chain's url ahead of its own arguments. By default it gets no
  // standard input.
  const auto wallet = [&](std::vector<std::string> args, Stdin input = Stdin::null()) {
    args.insert(args.begin(), {"--rpc", url});
    return run_wallet({std::move(args), std::move(input)});
  };

  const WalletExit created = wallet({"--vault", vault, "create", "--password-file", password_file});
  ASSERT_EQ(created.status, 0) << show(created);
  std::smatch found;
  // create prints the new address on a line that begins "address "; the capture keeps the 0x and
  // the 40 hex digits.
  ASSERT_TRUE(std::regex_search(created.out, found, std::regex("^address (0x[0-9a-fA-F]{40})\n")));
  const std::string a = found[1];
  // The shortened form that the "From" sentence below must show.
  const std::string short_a = core::short_address(*core::parse_address(a));

  // Funded from the development account with its key given on the command line.
  const WalletExit funded = wallet({"--key-hex", std::string(kDevKey), "send", "--to", a, "--amount", "10"});
  ASSERT_EQ(funded.status, 0) << show(funded);
  // Status "0x1" is the receipt of a transaction that succeeded.
  EXPECT_EQ(member(receipt_of(client, funded.out), "status"), "0x1");
  EXPECT_EQ(balance(client, a), cvn("10"));

  // Paid on from the vault.
  const core::U256 before = balance(client, kAccount1);
  const WalletExit paid = wallet({"--vault", vault, "send", "--to", std::string(kAccount1), "--amount", "1.5",
                                  "--password-file", password_file});
  ASSERT_EQ(paid.status, 0) << show(paid);
  ASSERT_TRUE(std::regex_match(paid.out, std::regex("0x[0-9a-f]{64}\n"))) << paid.out;
  const JsonValue paid_receipt = receipt_of(client, paid.out);
  EXPECT_EQ(member(paid_receipt, "status"), "0x1");
  // The receiver gains exactly 1.5 CVN, because the sender pays the fee.
  EXPECT_EQ(balance(client, kAccount1), *core::checked_add(before, cvn("1.5")));
  core::Hash32 paid_hash{};
  const auto paid_bytes = *core::hex_decode(paid.out);
  // The decoded bytes of the printed hash fill the Hash32 used to fetch the mined transaction.
  std::copy(paid_bytes.begin(), paid_bytes.end(), paid_hash.begin());
  const auto mined = rpc::transaction_by_hash(client, paid_hash);
  ASSERT_TRUE(mined.has_value() && mined->has_value());
  // The fee sentence is checked against the cap the chain recorded: maxFeePerGas × 21000 gas,
  // written to six decimals.
  const core::U256 max_fee = *core::from_quantity(member(**mined, "maxFeePerGas"));
  EXPECT_EQ(paid.err, "  You send 1.5 CVN to 0x709979…79C8\n  Fee up to " +
                          core::format_amount_digits(*core::checked_mul_u64(max_fee, 21000), 6) +
                          " CVN (21000 gas)\n  From " + short_a + " on anvil (local) (chain 31337), nonce 0\n");

  // The first 66 characters are "0x" and the 64 hex digits, without the newline.
  const WalletExit settlement = wallet({"settlement", paid.out.substr(0, 66)});
  ASSERT_EQ(settlement.status, 0) << show(settlement);
  const auto report = core::parse_json(settlement.out);
  ASSERT_TRUE(report.has_value()) << settlement.out;
  const JsonValue* view = report->find("view");
  // These are the values settlement reports for this freshly mined payment on the development
  // chain.
  EXPECT_EQ(member(*view, "word"), "included");
  EXPECT_EQ(member(*view, "met"), "false");
  EXPECT_EQ(member(*view, "band_blocks"), "6");
  EXPECT_EQ(member(*view, "band_work_minutes"), "2.0");
  EXPECT_EQ(member(*report, "recent_difficulty_per_second"), "0.0");

  // The split way: prepared without a key, signed without a node, sent by anyone.
  const WalletExit prepared =
      wallet({"prepare", "--from", a, "--to", std::string(kAccount1), "--amount", "0.25"});
  ASSERT_EQ(prepared.status, 0) << show(prepared);
  // The --rpc here is not the chain's url, so signing has to finish without the chain.
  const WalletExit signed_envelope = run_wallet(
      {{"--rpc", "http://127.0.0.1:9/", "--vault", vault, "sign", "--password-file", password_file},
       Stdin::of(prepared.out)});
  ASSERT_EQ(signed_envelope.status, 0) << show(signed_envelope);
  // Anyone can broadcast the signed envelope; only the hash line it prints is read.
  const WalletExit broadcast = wallet({"broadcast"}, Stdin::of(signed_envelope.out));
  ASSERT_EQ(broadcast.status, 0) << show(broadcast);
  EXPECT_EQ(member(receipt_of(client, broadcast.out), "status"), "0x1");
  const auto envelope = core::parse_json(prepared.out);
  ASSERT_TRUE(envelope.has_value());
  // The envelope names the network the wallet saw and the 21000 gas of a plain payment.
  EXPECT_EQ(member(*envelope, "network"), "anvil (local)");
  EXPECT_EQ(member(*envelope->find("transaction"), "gas_limit"), "21000");

  // simulate writes every line to standard output and nothing to the error stream.
  const WalletExit simulated = wallet({"simulate", "--from", a, "--to", std::string(kAccount1), "--amount", "0.25"});
  ASSERT_EQ(simulated.status, 0) << show(simulated);
  EXPECT_EQ(simulated.err, "");
  EXPECT_NE(simulated.out.find("\n  eth_call: ok, 0 bytes returned\n"), std::string::npos) << simulated.out;
  // Here the development chain answers debug_traceCall with an error, so the fallback line is
  // expected.
  EXPECT_NE(simulated.out.find("\n  simulated without a trace (node: debug_traceCall: "), std::string::npos)
      << simulated.out;
}

// A vault that corvan-signer made, used by the command-line wallet: both sign the same bytes.
TEST(PaymentSignerTest, TheSignersVaultSignsAsTheSignerDoes) {
  const corvan_testing::TempFolder dir;
  const std::string vault = (dir.path() / "signer.json").string();
  const std::string password_file = (dir.path() / "password").string();
  testing::write_bytes(password_file, std::string(kPassword) + "\n");
  // Each ask sends one JSON request to the signer process and returns the text of its reply.
  auto signer = corvan_testing::SignerProcess::start();
  ASSERT_TRUE(signer.has_value()) << signer.error();
  // The path is quoted as a JSON string so that it stays valid inside the request.
  const std::string q_path = core::json_quote(vault);
  ASSERT_NE(signer->ask(R"({"id":1,"op":"open","path":)" + q_path + "}").find("\"ok\":true"), std::string::npos);
  // The key goes into the signer's vault under the same password the wallet later reads from its
  // file.
  ASSERT_NE(signer->ask(R"({"id":2,"key":")" + std::string(testing::kKeyHex) + R"(","op":"import_key","password":)" +
                        core::json_quote(kPassword) + "}")
                .find("\"ok\":true"),
            std::string::npos);

  // The same transaction and sentences as the scripted-node tests, so both signers get identical
  // input.
  const std::string tx =
      R"({"type":"eip1559","chain_id":7310,"nonce":0,"max_priority_fee_per_gas":"0x3b9aca00",)"
      R"("max_fee_per_gas":"0x77359400","gas_limit":21000,"to":"0x3535353535353535353535353535353535353535",)"
      R"("value":"0x14d1120d7b160000","data":"0x"})";
  const std::string sentences =
      R"j(["You send 1.5 CVN to 0x353535…3535","Fee up to 0.000042 CVN (21000 gas)",)j"
      R"("From 0x9d8A62…5A4F on Corvan devnet (chain 7310), nonce 0"])";
  const std::string from(testing::kKeyAddress);

  // The "result" of sign_tx holds the raw bytes and the hash that are compared below.
  const auto signer_tx = core::parse_json(signer->ask(R"({"from":")" + from +
                                                      R"(","id":3,"network":"Corvan devnet","op":"sign_tx",)"
                                                      R"("sentences":)" + sentences + R"(,"transaction":)" + tx + "}"));
  ASSERT_TRUE(signer_tx.has_value());
  const JsonValue* signer_tx_result = signer_tx->find("result");
  ASSERT_NE(signer_tx_result, nullptr) << core::to_json(*signer_tx);
  // The wallet opens the vault the signer wrote and signs the same transaction, read from standard
  // input.
  const WalletExit sign_tx = run_wallet({{"--rpc", "http://127.0.0.1:9/", "--vault", vault, "sign-tx",
                                          "--password-file", password_file},
                                         Stdin::of(tx)});
  ASSERT_EQ(sign_tx.status, 0) << show(sign_tx);
  const auto wallet_tx = core::parse_json(sign_tx.out);
  ASSERT_TRUE(wallet_tx.has_value());
  // Raw bytes and hash must be identical, so both programs produce the same signed transaction
  // from one key.
  EXPECT_EQ(member(*wallet_tx, "raw"), member(*signer_tx_result, "raw"));
  EXPECT_EQ(member(*wallet_tx, "hash"), member(*signer_tx_result, "hash"));
  // The wallet reports as sender the checksummed address the signer was given.
  EXPECT_EQ(member(*wallet_tx, "from"), from);

  // The same transaction and sentences wrapped in a version-1 envelope with a fixed creation time.
  const std::string envelope = R"({"version":1,"network":"Corvan devnet","chain_id":7310,"from":")" + from +
                               R"(","transaction":)" + tx + R"(,"sentences":)" + sentences +
                               R"(,"created_unix":1700000000})";
  const auto signer_envelope =
      core::parse_json(signer->ask(R"({"envelope":)" + envelope + R"(,"id":4,"op":"sign_envelope"})"));
  ASSERT_TRUE(signer_envelope.has_value());
  const JsonValue* signer_envelope_result = signer_envelope->find("result");
  ASSERT_NE(signer_envelope_result, nullptr) << core::to_json(*signer_envelope);
  const WalletExit sign = run_wallet({{"--rpc", "http://127.0.0.1:9/", "--vault", vault, "sign", "--password-file",
                                       password_file},
                                      Stdin::of(envelope)});
  ASSERT_EQ(sign.status, 0) << show(sign);
  const auto wallet_envelope = core::parse_json(sign.out);  // members sorted, as the signer writes them
  ASSERT_TRUE(wallet_envelope.has_value());
  // Both sides are written back compact from parsed values, so spacing is ignored while every
  // member is still compared.
  EXPECT_EQ(core::to_json(*wallet_envelope), core::to_json(*signer_envelope_result));
  // The signer must end without an error.
  ASSERT_TRUE(signer->finish().has_value());
}

}  // namespace
}  // namespace cli
