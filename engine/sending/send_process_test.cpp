// Payments through the built engine's window on the development chain: a wallet made in the engine pays
// with its own signer, and a watch-only wallet pays with an envelope signed by a signer elsewhere.

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/u256.h"
#include "engine/test_dev_chain_engine.h"
#include "engine/test_window_host.h"
#include "testing/engine_host.h"
#include "testing/loopback_client.h"
#include "testing/probes.h"
#include "testing/signer_process.h"
#include "testing/temp_folder.h"

namespace {

using corvan_testing::HttpAnswer;
using engine_test::json;
using engine_test::kAccount0;
using engine_test::kAccount1;
using engine_test::kDevPhrase;
using engine_test::kWide;
using engine_test::refused;
using engine_test::string_of;
using engine_test::text_of;

// Checks that a send answered only {"hash": ...}, with no warning or note beside it, and that the
// hash is 66 characters: 0x and 64 hex digits.
std::string hash_of(const HttpAnswer& answer) {
  const core::JsonValue body = json(answer.body);
  const std::string hash = string_of(body, "hash");
  EXPECT_EQ(answer.body, R"({"hash":")" + hash + R"("})");
  EXPECT_EQ(hash.size(), 66u) << answer.body;
  return hash;
}

TEST(SendProcessTest, AWalletMadeInTheEnginePaysAndKeepsTheRecordAcrossARestart) {
  engine_test::DevChainEngine road;
  ASSERT_NE(road.chain, nullptr);
  road.start();
  // Creating a wallet returns its address and recovery words; the wallet is then confirmed with
  // three of those words.
  const HttpAnswer created = road.call("POST", "api/create", R"({"password":"long enough"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const core::JsonValue wallet = json(created.body);
  const std::string address = string_of(wallet, "address");
  const auto& words = *wallet.find("words")->as_array();
  // Builds one confirmation item holding the word at index i as JSON; checking index 23 needs a
  // phrase of at least 24 words.
  const auto check = [&](std::size_t i) {
    return R"({"index":)" + std::to_string(i) + R"(,"word":)" + core::to_json(words[i]) + "}";
  };
  ASSERT_EQ(road.call("POST", "api/create/confirm", "{\"checks\":[" + check(0) + "," + check(5) + "," + check(23) + "]}")
                .status,
            200);

  core::JsonValue funding = core::JsonValue::object();
  // The node's own account kAccount0 funds the new wallet through eth_sendTransaction, which the
  // node signs itself.
  funding.set("from", core::JsonValue::string(std::string(kAccount0)))
      .set("to", core::JsonValue::string(address))
      .set("value", core::JsonValue::string("0x8ac7230489e80000"));  // 10 CVN
  ASSERT_TRUE(road.node("eth_sendTransaction", core::JsonValue::array({funding})).is_string());
  // The engine learns the balance through its watcher, so the state is polled until it shows all
  // 10 CVN in wei.
  ASSERT_TRUE(corvan_testing::eventually(
      [&] { return text_of(json(road.call("GET", "api/state").body).find("balance_wei")) == "\"10000000000000000000\""; },
      kWide));

  const HttpAnswer quoted =
      road.call("POST", "api/send/quote", R"({"to":")" + std::string(kAccount1) + R"(","amount":"1.5"})");
  ASSERT_EQ(quoted.status, 200) << quoted.body;
  const core::JsonValue quote = json(quoted.body);
  EXPECT_EQ(text_of(quote.find("value_wei")), "\"1500000000000000000\"");
  // The display form keeps 0x and the six digits after it, then the last four digits, with an
  // ellipsis between them.
  EXPECT_EQ(text_of(quote.find("display_to")), "\"0x709979…79C8\"");
  // A fresh wallet's first transaction takes nonce 0.
  EXPECT_EQ(text_of(quote.find("nonce")), "0");
  EXPECT_EQ(text_of(quote.find("sendable")), "true");
  EXPECT_EQ(text_of(quote.find("enough")), "true");
  EXPECT_EQ(text_of(quote.find("watch_only")), "false");
  const core::JsonValue* simulation = quote.find("simulation");
  ASSERT_NE(simulation, nullptr);
  EXPECT_EQ(text_of(simulation->find("ok")), "true");
  EXPECT_EQ(text_of(simulation->find("text")), "\"expected to succeed\"");
  // The node gives no trace for this call, so the simulation still reports ok and adds a single
  // line that quotes the node's debug_traceCall failure.
  EXPECT_EQ(text_of(simulation->find("trace")), "false");
  ASSERT_EQ(simulation->find("lines")->as_array()->size(), 1u);
  // string_of reads a member of an object, so the single line is wrapped in one in order to read
  // it as text.
  EXPECT_TRUE(string_of(core::JsonValue::object().set("l", simulation->find("lines")->as_array()->at(0)), "l")
                  .starts_with("simulated without a trace (node: debug_traceCall: "));
  // The fee maximum as the chain's figures give it: 21000 x (2 x base fee + tip).
  const core::JsonValue pending = road.node("eth_getBlockByNumber", core::JsonValue::array({core::JsonValue::string("pending"),
                                                                                             core::JsonValue::boolean(false)}));
  const core::U256 base = *core::from_quantity(string_of(pending, "baseFeePerGas"));
  const core::JsonValue tip_answer = road.node("eth_maxPriorityFeePerGas", core::JsonValue::array());
  // The tip is the node's suggestion raised to at least 1000000000 wei. For example, base 7 and
  // tip 1000000000 give 1000000014 per gas, which is then multiplied by 21000.
  const core::U256 tip = std::max(*core::from_quantity(*tip_answer.as_string()), core::from_u64(1'000'000'000));
  const core::U256 max_fee = *core::checked_add(*core::checked_add(base, base), tip);
  EXPECT_EQ(string_of(quote, "fee_max_wei"), core::to_decimal(*core::checked_mul_u64(max_fee, 21000)));
  const auto& sentences = *quote.find("sentences")->as_array();
  // There are exactly three sentences: what is sent, the fee limit, and the chain with the nonce.
  ASSERT_EQ(sentences.size(), 3u);
  EXPECT_EQ(*sentences[0].as_string(), "You send 1.5 CVN to 0x709979…79C8");
  EXPECT_TRUE(sentences[1].as_string()->starts_with("Fee up to ")) << *sentences[1].as_string();
  EXPECT_TRUE(sentences[1].as_string()->ends_with(" CVN (21000 gas)")) << *sentences[1].as_string();
  EXPECT_TRUE(sentences[2].as_string()->ends_with(" on anvil (local) (chain 31337), nonce 0")) << *sentences[2].as_string();

  const std::string quote_id = string_of(quote, "quote_id");
  const std::string hash = hash_of(road.call("POST", "api/send", R"({"quote_id":")" + quote_id + R"("})"));
  EXPECT_EQ(road.receipt_status(hash), "0x1");
  core::JsonValue status;
  // The window's own view of the transaction is polled until it reports inclusion, which can come
  // later than the receipt.
  ASSERT_TRUE(corvan_testing::eventually(
      [&] {
        status = json(road.call("GET", "api/tx/" + hash).body);
        return text_of(status.find("state")).find("included") != std::string::npos;
      },
      kWide));
  EXPECT_EQ(text_of(status.find("state")), R"({"block":2,"state":"included"})") << "block 1 brought the funds";
  EXPECT_EQ(text_of(status.find("view")->find("word")), "\"included\"");
  // The transaction view repeats the sentences the quote gave, which are kept with the history
  // entry.
  EXPECT_EQ(text_of(status.find("sentences")), text_of(quote.find("sentences")));
  // Returns the hash of the first history entry, or an empty text when there is no history.
  const auto first_entry = [&] {
    const core::JsonValue state = json(road.call("GET", "api/state").body);
    const core::JsonValue* history = state.find("history");
    return history != nullptr && history->as_array() != nullptr && !history->as_array()->empty()
               ? string_of(history->as_array()->front(), "hash")
               : "";
  };
  EXPECT_EQ(first_entry(), hash);
  // A send takes the quote out of the engine's open quotes, so the same quote id is refused as
  // expired.
  EXPECT_EQ(road.call("POST", "api/send", R"({"quote_id":")" + quote_id + R"("})"),
            refused("refused: the quote expired; review again"));
  // The second start must reload the entry from history.json rather than keep it only in memory.
  road.start();
  EXPECT_EQ(first_entry(), hash);
}

TEST(SendProcessTest, AWatchOnlyWalletPaysWithAnEnvelopeSignedElsewhere) {
  engine_test::DevChainEngine road;
  ASSERT_NE(road.chain, nullptr);
  road.start();
  // Importing by address alone makes a watch-only wallet, which holds no key in the engine.
  ASSERT_EQ(road.call("POST", "api/import", R"({"mode":"watch","data":")" + std::string(kAccount0) + R"("})").status,
            200);
  // The separate signer keeps its vault in a folder of its own and imports the same development
  // phrase, so it can sign for kAccount0.
  corvan_testing::TempFolder elsewhere;
  auto signer = corvan_testing::SignerProcess::start();
  ASSERT_TRUE(signer.has_value()) << signer.error();
  ASSERT_NE(signer->ask(R"({"id":1,"op":"open","path":")" + elsewhere.file("vault.json") + R"("})").find("\"ok\":true"),
            std::string::npos);
  ASSERT_NE(signer->ask(R"({"id":2,"op":"import_phrase","password":"long enough","phrase":")" + std::string(kDevPhrase) +
                        R"("})")
                .find("\"ok\":true"),
            std::string::npos);

  // The signed envelope is imported once as a JSON object and once as a JSON string holding that
  // object, and the route parses the string form itself. Each round takes a new quote, because a
  // successful import removes the quote it answered.
  for (const bool as_text : {false, true}) {
    SCOPED_TRACE(as_text ? "signed given as a JSON text" : "signed given as an object");
    const HttpAnswer quoted =
        road.call("POST", "api/send/quote", R"({"to":")" + std::string(kAccount1) + R"(","amount":"1"})");
    ASSERT_EQ(quoted.status, 200) << quoted.body;
    const core::JsonValue quote = json(quoted.body);
    EXPECT_EQ(text_of(quote.find("watch_only")), "true");
    const std::string id_body = R"({"quote_id":")" + string_of(quote, "quote_id") + R"("})";
    // The watch-only refusal comes before the quote is looked up, so the quote stays open for
    // export.
    EXPECT_EQ(road.call("POST", "api/send", id_body),
              refused(
                  "refused: this wallet is watch-only: export the envelope and sign it where the key is"));
    const HttpAnswer exported = road.call("POST", "api/envelope/export", id_body);
    ASSERT_EQ(exported.status, 200) << exported.body;
    EXPECT_EQ(exported.body, core::to_json(json(exported.body))) << "members sorted";
    // Exporting does not consume the quote, and a second export is byte for byte the same.
    EXPECT_EQ(road.call("POST", "api/envelope/export", id_body).body, exported.body);

    const core::JsonValue reply =
        json(signer->ask(R"({"envelope":)" + exported.body + R"(,"id":3,"op":"sign_envelope"})"));
    ASSERT_NE(reply.find("result"), nullptr) << core::to_json(reply);
    const std::string signed_json = core::to_json(*reply.find("result"));
    const std::string import_body = as_text ? R"({"signed":)" + core::json_quote(signed_json) + "}"
                                            : R"({"signed":)" + signed_json + "}";
    const std::string hash = hash_of(road.call("POST", "api/envelope/import", import_body));
    EXPECT_EQ(road.receipt_status(hash), "0x1");
    // After a successful import the matched quote is gone, so the same envelope answers no open
    // quote.
    EXPECT_EQ(road.call("POST", "api/envelope/import", import_body),
              refused("refused: this signed envelope answers no open quote of this wallet"));
  }
}

}  // namespace

namespace {

constexpr std::string_view kKey = "0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d";
// The fake node answers every broadcast with this hash. It differs from the hash of the signed
// bytes, so the engine renames the history entry to it and answers with it.
const std::string kNodeHash = "0x" + std::string(64, 'd');

// The engine on a fake node that quotes and takes transactions, with a key wallet imported.
class SendWindowTest : public engine_test::WindowHostTest {
 protected:
  void start_with_wallet(bool copy_input = true) {
    // The fake node answers nonce, block, tip and broadcast requests with fixed replies and fails
    // every eth_call, so quotes are built from these figures alone.
    node_.on({"eth_getTransactionCount", std::nullopt}, corvan_testing::result_reply("\"0x0\""));
    node_.on({"eth_getBlockByNumber", std::nullopt}, corvan_testing::result_reply(R"({"baseFeePerGas":"0x1"})"));
    node_.on({"eth_maxPriorityFeePerGas", std::nullopt}, corvan_testing::result_reply("\"0x3b9aca00\""));
    node_.on({"eth_call", std::nullopt}, corvan_testing::error_reply("no call here"));
    node_.on({"eth_sendRawTransaction", std::nullopt}, corvan_testing::result_reply("\"" + kNodeHash + "\""));
    start(copy_input);
    ASSERT_EQ(post("api/import", R"({"mode":"key","data":")" + std::string(kKey) + R"(","password":"long enough"})")
                  .status,
              200);
  }
  // Quotes 1 CVN to kAccount1 and returns the quote id, recording a failure rather than stopping
  // the test when the quote is refused.
  std::string quote_id() {
    const HttpAnswer quoted = post("api/send/quote", R"({"to":")" + std::string(kAccount1) + R"(","amount":"1"})");
    EXPECT_EQ(quoted.status, 200) << quoted.body;
    return string_of(json(quoted.body), "quote_id");
  }
  std::string history_text() { return text_of(json(call("GET", "api/state").body).find("history")); }
};

TEST_F(SendWindowTest, AHistoryThatCannotBeWrittenIsToldAndKeptUntilTheEngineStops) {
  // A directory in the place of history.json.tmp makes writing the history fail, while the send
  // itself still succeeds.
  std::filesystem::create_directories(data_file("history.json.tmp"));
  start_with_wallet();
  const HttpAnswer sent = post("api/send", R"({"quote_id":")" + quote_id() + R"("})");
  ASSERT_EQ(sent.status, 200) << sent.body;
  const core::JsonValue answer = json(sent.body);
  EXPECT_EQ(string_of(answer, "hash"), kNodeHash);
  // The warning names the node's hash, because the entry was renamed to that hash before the
  // warning was made.
  const std::string warning = string_of(answer, "warning");
  EXPECT_TRUE(warning.starts_with("history.json could not be written (")) << sent.body;
  EXPECT_TRUE(warning.ends_with("); the entry for " + kNodeHash + " is kept only until the engine stops")) << sent.body;
  EXPECT_NE(history_text().find(kNodeHash), std::string::npos);
  // The same warning is also written to the engine's standard error, prefixed with "engine: ".
  EXPECT_TRUE(corvan_testing::eventually(
      [&] { return host_->error_stream().find("engine: " + warning + "\n") != std::string::npos; }, kWide))
      << host_->error_stream();
  // The restart reads history.json, which never received the entry, so the entry held in memory is
  // lost.
  start();
  EXPECT_EQ(history_text().find(kNodeHash), std::string::npos);
}

TEST_F(SendWindowTest, ASignerKilledBeforeASendLosesTheQuoteAndTheEngineServesOn) {
  start_with_wallet(false);
  const std::string id = quote_id();
  const int pid = signer_pid();
  ASSERT_GT(pid, 0);
  // Killing the signer after the quote was made makes the send's signing call fail.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const HttpAnswer sent = post("api/send", R"({"quote_id":")" + id + R"("})");
  EXPECT_EQ(sent.status, 400) << sent.body;
  // The send removed the quote before signing failed, so the quote cannot be exported either.
  EXPECT_EQ(post("api/envelope/export", R"({"quote_id":")" + id + R"("})"),
            refused("refused: the quote expired; review again"));
  // The engine goes on serving other routes without its signer.
  EXPECT_EQ(call("GET", "api/settings").status, 200);
}

// The node down: a quote stores nothing; a send answers the broadcast's error and its quote is gone.
TEST_F(SendWindowTest, ANodeThatIsDownStopsQuotesAndCostsASendItsQuote) {
  start_with_wallet();
  const std::string id = quote_id();
  // The FakeNode is a temporary that ends with this statement, so the engine is pointed at a URL
  // that no node answers.
  ASSERT_EQ(post("api/settings", R"({"rpc":")" + corvan_testing::FakeNode().url() + R"("})").status, 200);
  const HttpAnswer quoted = post("api/send/quote", R"({"to":")" + std::string(kAccount1) + R"(","amount":"1"})");
  // A new quote fails at its first node call, the nonce lookup, and no quote is stored.
  EXPECT_EQ(quoted.status, 400);
  EXPECT_TRUE(string_of(json(quoted.body), "error").starts_with("node: eth_getTransactionCount: ")) << quoted.body;
  // The earlier quote still gets signed, since signing needs no node, and then fails at the
  // broadcast.
  const HttpAnswer sent = post("api/send", R"({"quote_id":")" + id + R"("})");
  EXPECT_EQ(sent.status, 400);
  EXPECT_TRUE(string_of(json(sent.body), "error").starts_with("node: eth_sendRawTransaction: ")) << sent.body;
  // The entry written before the broadcast is taken out again when the engine judges that the node
  // holds nothing.
  EXPECT_EQ(history_text(), "[]");
  // The quote was consumed by the failed send.
  EXPECT_EQ(post("api/envelope/export", R"({"quote_id":")" + id + R"("})"),
            refused("refused: the quote expired; review again"));
}

}  // namespace
