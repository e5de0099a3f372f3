/*
 * Tests drive send_quote, import_signed_envelope, export_quote_envelope and the import route
 * against a scripted FakeNode and a running signer process, then check the answer, the history in
 * memory and in history.json, what the node was asked, and which quotes are still open.
 * SendFixture builds one engine state per case: a temporary folder, the node's URL as the state's
 * rpc setting, a signer whose vault lives in that folder, and a ProcessLink that carries the
 * engine's signer requests to that process. Quotes are put straight into state.quotes stamped with
 * the fake clock, so a quote's age is set by moving the clock. Table-driven tests build a fresh
 * fixture for each case, so node scripts and history never carry over.
 */
#include "engine/sending/sending.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/amount.h"
#include "core/hex.h"
#include "core/keccak.h"
#include "core/shown_text.h"
#include "core/transaction_json.h"
#include "engine/data_files.h"
#include "engine/engine_state.h"
#include "engine/route_call.h"
#include "engine/test_engine_state.h"
#include "testing/fake_node.h"
#include "testing/known_phrase.h"
#include "testing/platform_fakes.h"
#include "testing/signer_process.h"
#include "testing/temp_folder.h"

namespace {

using corvan_testing::error_reply;
using corvan_testing::FakeNode;
using corvan_testing::Reply;
using corvan_testing::result_reply;
using corvan_testing::SignerProcess;

constexpr std::string_view kTo = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
constexpr std::string_view kPassword = "a long password";
// A fixed hash the fake node answers with; an answer carrying it came from the node's reply, not
// from hashing the raw bytes.
const std::string kNodeHash = "0x" + std::string(64, 'c');
// The tail broadcast_signed puts after "; the transaction {hash}" when the outcome is unknown;
// tests compare it with ends_with.
constexpr std::string_view kUnknownTail = " may still reach the chain: look it up before sending again";

// Dereferenced unchecked: used only on literal addresses that parse.
core::Address address(std::string_view text) { return *core::parse_address(text); }

// The built signer behind the engine's signer client: each request line is passed on and its reply read.
class ProcessLink final : public platform::LineWriter, public platform::LineReader {
 public:
  explicit ProcessLink(SignerProcess& process) : process_(process) {}
  // Writes may arrive in pieces: text is gathered in partial_ and only a complete line goes to the
  // process, synchronously, with its reply queued at once.
  core::Result<void> write_line(std::string_view line) override {
    partial_ += line;
    // No line end yet: the piece is only buffered and the process is not asked.
    if (!partial_.ends_with('\n')) return {};
    partial_.pop_back();
    // The line end is stripped before asking and one is added to the reply, so read_line hands
    // back whole lines in the order the requests were written.
    replies_.push_back(process_.ask(partial_) + "\n");
    partial_.clear();
    return {};
  }
  // Returns an empty optional rather than waiting when no reply is queued.
  core::Result<std::optional<std::string>> read_line() override {
    if (replies_.empty()) return std::optional<std::string>();
    std::string reply = std::move(replies_.front());
    replies_.pop_front();
    return std::optional<std::string>(std::move(reply));
  }

 private:
  // Held by reference: the SignerProcess must outlive the link, which SendFixture's member order
  // ensures.
  SignerProcess& process_;
  std::string partial_;
  std::deque<std::string> replies_;
};

// A signer holding `phrase` with its vault in `folder`.
SignerProcess started_signer(const corvan_testing::TempFolder& folder, std::string_view phrase) {
  auto signer = SignerProcess::start();
  if (!signer) ADD_FAILURE() << signer.error();
  // Request 1 opens a vault file inside `folder`, so each fixture's vault is separate and removed
  // with the folder.
  core::JsonValue open = core::JsonValue::object();
  open.set("id", core::JsonValue::number(std::uint64_t{1})).set("op", core::JsonValue::string("open"));
  open.set("path", core::JsonValue::string(folder.file("vault.json")));
  // Success is read by finding "ok":true in the raw reply text rather than by parsing it.
  EXPECT_NE(signer->ask(core::to_json(open)).find("\"ok\":true"), std::string::npos);
  core::JsonValue import = core::JsonValue::object();
  import.set("id", core::JsonValue::number(std::uint64_t{2})).set("op", core::JsonValue::string("import_phrase"));
  import.set("phrase", core::JsonValue::string(std::string(phrase)));
  import.set("password", core::JsonValue::string(std::string(kPassword)));
  EXPECT_NE(signer->ask(core::to_json(import)).find("\"ok\":true"), std::string::npos);
  return std::move(*signer);
}

// Members are built in declaration order and that order is needed: the signer is started with
// `folder`, the link refers to the signer, and the state is built on `files` and the link, which
// serves as both its writer and its reader.
struct SendFixture {
  corvan_testing::TempFolder folder;
  FakeNode node;
  SignerProcess signer = started_signer(folder, corvan_testing::kPhrase);
  ProcessLink link{signer};
  platform::PosixFileSystem files;
  engine::EngineState state = engine_test::test_state(files, folder.path().string(), std::nullopt, link, link);
  corvan_testing::FakeClock clock;
  rpc::RpcLimits limits{};  // shortened only where a time-out is the case

  // The state talks to this fixture's node, and its signer status carries the phrase's address,
  // the sender every quote below uses.
  SendFixture() {
    state.settings.rpc = node.url();
    core::JsonValue status = engine_test::signer_status(true);
    status.set("address", core::JsonValue::string(std::string(corvan_testing::kPhraseAddress)));
    state.signer_status = std::move(status);
    // The monotonic clock counts milliseconds: a quote made at 1,000,000 and sent at 1,181,000 is
    // 181 s old, past the 180 s limit.
    clock.monotonic = 1'000'000;
    // Becomes sent_unix of every entry recorded while the clock is not moved.
    clock.unix = 1'700'000'000;
  }

  // An open quote of `cvn` to kTo with `nonce`, made now.
  std::string quote(std::uint64_t nonce = 0, std::string_view cvn = "1.5") {
    core::Eip1559Tx tx{.chain_id = state.network.chain_id,
                       .nonce = nonce,
                       .max_priority_fee_per_gas = core::from_u64(1'000'000'000),
                       .max_fee_per_gas = core::from_u64(3'000'000'000),
                       .gas_limit = 21000,
                       .to = address(kTo),
                       .value = *core::parse_amount(cvn),
                       .data = {}};
    // Ids come from the map's size: the first quote is "0x" plus 31 zeros and "0", the second ends
    // in "1".
    std::string id = "0x" + std::string(31, '0') + std::to_string(state.quotes.size());
    // The quote is stamped with the current monotonic time, from which send_quote measures its
    // age.
    state.quotes.insert_or_assign(
        id, engine::Quote{core::new_unsigned_envelope(state.network.name, address(corvan_testing::kPhraseAddress),
                                                      std::move(tx)),
                          clock.monotonic});
    return id;
  }

  // The quote's envelope signed by the fixture's signer, as its JSON.
  core::JsonValue signed_by(SignerProcess& by, const std::string& id) {
    core::JsonValue request = core::JsonValue::object();
    request.set("id", core::JsonValue::number(std::uint64_t{9})).set("op", core::JsonValue::string("sign_envelope"));
    request.set("envelope", core::serialize_unsigned_envelope(state.quotes.at(id).envelope));
    auto reply = core::parse_json(by.ask(core::to_json(request)));
    EXPECT_TRUE(reply.has_value());
    const core::JsonValue* result = reply ? reply->find("result") : nullptr;
    EXPECT_NE(result, nullptr) << (reply ? core::to_json(*reply) : "");
    return result != nullptr ? *result : core::JsonValue::null();
  }

  // Both pass the fixture's limits, so a case that shortens limits.whole changes the client's
  // time-out.
  core::Result<core::JsonValue> send(const std::string& id) { return engine::send_quote(state, id, clock, limits); }
  core::Result<core::JsonValue> import(const core::JsonValue& value) {
    return engine::import_signed_envelope(state, value, clock, limits);
  }
};

// Folds a result into one string so that one EXPECT_EQ checks success and failure alike: the JSON
// text, or "error: " and the error's text.
std::string outcome(const core::Result<core::JsonValue>& result) {
  return result ? core::to_json(*result) : "error: " + core::error_text(result.error());
}

// The hash of the last raw transaction the node was sent: what the wallet itself can know of it.
std::string last_raw_hash(const FakeNode& node) {
  std::string raw;
  for (const auto& request : node.requests()) {
    // The last broadcast wins; its first parameter is the raw transaction in hex.
    if (request.method() == "eth_sendRawTransaction") raw = *request.params().as_array()->at(0).as_string();
  }
  // Keccak-256 of the decoded raw bytes, the hash broadcast_signed records before the node
  // answers.
  return raw.empty() ? "<none sent>" : core::hex_encode(core::keccak256(*core::hex_decode(raw)));
}

TEST(SendQuoteTest, SendsOnceAndRecordsTheNodesHash) {
  SendFixture f;
  f.node.on({"eth_sendRawTransaction", std::nullopt}, result_reply("\"" + kNodeHash + "\""));
  const std::string id = f.quote();
  const auto sentences = f.state.quotes.at(id).envelope.sentences;
  // The first send answers the node's hash; the second finds the quote already removed by the
  // first and is refused as expired.
  EXPECT_EQ(outcome(f.send(id)), R"({"hash":")" + kNodeHash + R"("})");
  EXPECT_EQ(outcome(f.send(id)), "error: refused: the quote expired; review again");
  ASSERT_EQ(f.state.history.size(), 1u);
  // The entry holds the node's hash, which replaced the hash of the raw bytes because the two
  // differ, along with clock.unix, the quote's sentences, sender and nonce 0.
  EXPECT_EQ(f.state.history[0], (engine::Sent{kNodeHash, address(kTo), *core::parse_amount("1.5"), 1'700'000'000,
                                              sentences, address(corvan_testing::kPhraseAddress), 0}));
  EXPECT_TRUE(std::filesystem::exists(f.folder.file("history.json")));
}

// Failures of a send before the broadcast: each leaves the quote as the table says and records nothing.
TEST(SendQuoteTest, RefusalsBeforeTheBroadcast) {
  struct Case {
    std::string why;
    std::function<void(SendFixture&)> before;
    std::string error;
    bool quote_kept;
  };
  // Expiry and a locked signer fail after the age test, so their quotes are gone; watch-only is
  // refused first, so its quote stays and can still be exported.
  const Case cases[] = {
      {"181 s after it was made", [](SendFixture& f) { f.clock.monotonic += 181'000; },
       "refused: the quote expired; review again", false},
      {"the wallet locked after the quote",
       [](SendFixture& f) { (void)f.signer.ask(R"({"id":5,"op":"lock"})"); },
       "refused: the wallet is locked", false},
      {"a watch-only wallet",
       [](SendFixture& f) { f.state.watch = engine::WatchFile{true, address(corvan_testing::kPhraseAddress), 0}; },
       "refused: this wallet is watch-only: export the envelope and sign it where the key is", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SendFixture f;
    const std::string id = f.quote();
    c.before(f);
    EXPECT_EQ(outcome(f.send(id)), "error: " + c.error);
    EXPECT_EQ(f.state.quotes.contains(id), c.quote_kept);
    // Export succeeds exactly when the quote is kept; its JSON text then begins with "{".
    EXPECT_EQ(outcome(engine::export_quote_envelope(f.state, id)).starts_with("{"), c.quote_kept);
    EXPECT_TRUE(f.state.history.empty());
    // No lookup and no broadcast: every refusal here happens before the node is contacted.
    EXPECT_TRUE(f.node.requests().empty());
  }
}

TEST(ExportQuoteEnvelopeTest, GivesTheSameSortedEnvelopeEachTimeWithoutAnAgeTest) {
  SendFixture f;
  const std::string id = f.quote();
  // Ten minutes later: export still succeeds because it makes no age test.
  f.clock.monotonic += 600'000;
  const auto first = engine::export_quote_envelope(f.state, id);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(outcome(first), outcome(engine::export_quote_envelope(f.state, id)));
  // The exported text equals its own reparse written out again, so the member order is stable.
  EXPECT_EQ(core::to_json(*first), core::to_json(*core::parse_json(core::to_json(*first))));
  // The export reads back as the very envelope held in the quote.
  EXPECT_EQ(*core::deserialize_unsigned_envelope(*first), f.state.quotes.at(id).envelope);
  // An unknown id gets the same refusal as an expired quote.
  EXPECT_EQ(outcome(engine::export_quote_envelope(f.state, "0x00")),
            "error: refused: the quote expired; review again");
}

// Imports: what matches an open quote, what does not, and what a failed broadcast leaves.
TEST(ImportSignedEnvelopeTest, MatchesOpenQuotesOnTheirSignedBytes) {
  SendFixture f;
  f.node.on({"eth_sendRawTransaction", std::nullopt}, result_reply("\"" + kNodeHash + "\""));
  const std::string first = f.quote(0);
  const std::string second = f.quote(1);
  const auto second_sentences = f.state.quotes.at(second).envelope.sentences;

  corvan_testing::TempFolder elsewhere;
  // A second signer with a different phrase and its own vault, used to sign with another key.
  SignerProcess other = started_signer(elsewhere, "test test test test test test test test test test test junk");
  // The other key signs the same transaction under its own sender; the sender is then put back.
  core::JsonValue forged = f.signed_by(f.signer, first);
  {
    // A copy of the first quote under another sender, so that the other key will sign the same
    // transaction.
    engine::Quote copy = f.state.quotes.at(first);
    copy.envelope = core::new_unsigned_envelope(copy.envelope.network,
                                                address("0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266"),
                                                copy.envelope.transaction);
    f.state.quotes.emplace("other", copy);
    core::JsonValue by_other = f.signed_by(other, "other");
    // The temporary quote is removed before any import, so only the wallet's own quotes are open.
    f.state.quotes.erase("other");
    // The envelope now names the wallet as sender, yet its raw bytes were signed by the other key,
    // so no open quote matches it.
    by_other.set("from", *forged.find("from"));
    forged = std::move(by_other);
  }
  EXPECT_EQ(outcome(f.import(forged)), "error: refused: this signed envelope answers no open quote of this wallet");

  core::JsonValue wrong_hash = f.signed_by(f.signer, first);
  // A hash that is not the Keccak of the raw bytes fails check_signed_envelope before any quote is
  // matched.
  wrong_hash.set("hash", core::JsonValue::string(kNodeHash));
  EXPECT_EQ(outcome(f.import(wrong_hash)),
            "error: the signed envelope's hash is not the hash of its transaction");

  core::JsonValue other_sentences = f.signed_by(f.signer, second);
  // Changed sentences do not stop the match: the import answers the second quote, and the recorded
  // entry keeps that quote's sentences, not the envelope's.
  other_sentences.set("sentences", core::JsonValue::array({core::JsonValue::string("something else")}));
  EXPECT_EQ(outcome(f.import(other_sentences)), R"({"hash":")" + kNodeHash + R"("})");
  EXPECT_FALSE(f.state.quotes.contains(second));
  EXPECT_TRUE(f.state.quotes.contains(first));
  ASSERT_EQ(f.state.history.size(), 1u);
  EXPECT_EQ(f.state.history[0].sentences, second_sentences);
  // The matched quote was removed on success, so the same import now answers no quote.
  EXPECT_EQ(outcome(f.import(other_sentences)),
            "error: refused: this signed envelope answers no open quote of this wallet");
  // Null is no signed envelope; only the error prefix is checked.
  EXPECT_EQ(outcome(f.import(core::JsonValue::null())).substr(0, 7), "error: ");
}

TEST(ImportSignedEnvelopeTest, ANodeThatIsDownKeepsTheQuoteForTheNextTry) {
  SendFixture f;
  const std::string id = f.quote();
  const core::JsonValue signed_envelope = f.signed_by(f.signer, id);
  // The temporary FakeNode is destroyed at the end of this statement, so the URL has no listener
  // and the connection is refused.
  f.state.settings.rpc = FakeNode().url();  // nobody listens there any more
  const auto down = f.import(signed_envelope);
  ASSERT_FALSE(down.has_value());
  // A connection never made is a failure the node surely did not act on: nothing recorded and the
  // quote left open for a retry.
  EXPECT_EQ(down.error().kind, core::ErrorKind::Rpc);
  EXPECT_TRUE(f.state.quotes.contains(id));
  EXPECT_TRUE(f.state.history.empty());
  f.state.settings.rpc = f.node.url();
  f.node.on({"eth_sendRawTransaction", std::nullopt}, result_reply("\"" + kNodeHash + "\""));
  EXPECT_EQ(outcome(f.import(signed_envelope)), R"({"hash":")" + kNodeHash + R"("})");
  EXPECT_FALSE(f.state.quotes.contains(id));
}

// A broadcast that fails after its request may have reached the node is recorded under the hash of the
// raw bytes, and the answer says so; one the node surely did not take records nothing.
TEST(SendQuoteTest, AnUnknownOutcomeIsRecordedOnce) {
  Reply stalled = result_reply("\"" + kNodeHash + "\"");
  stalled.head_delay = std::chrono::minutes(2);
  struct Case {
    std::string why;
    std::optional<Reply> reply;  // none: a closed port
    bool import;
    bool recorded;
    std::string error_start;
  };
  const Case cases[] = {
      {"send: closed after the request was read", Reply{.close = true}, false, true, "node: eth_sendRawTransaction: "},
      {"send: stalled past the limit", stalled, false, true, "node: eth_sendRawTransaction: "},
      {"import: closed after the request was read", Reply{.close = true}, true, true,
       "node: eth_sendRawTransaction: "},
      {"import: stalled past the limit", stalled, true, true, "node: eth_sendRawTransaction: "},
      {"send: the node's error", error_reply("nonce too low"), false, false,
       "node: eth_sendRawTransaction: nonce too low"},
      {"import: the node's error", error_reply("nonce too low"), true, false,
       "node: eth_sendRawTransaction: nonce too low"},
      {"send: a closed port", std::nullopt, false, false, "node: eth_sendRawTransaction: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SendFixture f;
    // Asked only after the node answers the broadcast with an error; null makes such a refusal a
    // sure one.
    f.node.on({"eth_getTransactionByHash", std::nullopt}, result_reply("null"));  // after a refusal
    // Only delayed replies need the short limit; the others fail at once.
    if (c.reply && c.reply->head_delay > std::chrono::milliseconds(0)) f.limits.whole = std::chrono::seconds(1);
    if (c.reply) {
      f.node.on({"eth_sendRawTransaction", std::nullopt}, *c.reply, 1);
    } else {
      f.state.settings.rpc = FakeNode().url();
    }
    const std::string id = f.quote();
    const core::JsonValue signed_envelope = f.signed_by(f.signer, id);
    // The quote is signed first in every case, but only import cases use that envelope.
    const auto result = c.import ? f.import(signed_envelope) : f.send(id);
    ASSERT_FALSE(result.has_value());
    const std::string text = core::error_text(result.error());
    EXPECT_TRUE(text.starts_with(c.error_start)) << text;
    // The hash of the raw bytes, the only hash the wallet has when the node gave none.
    const std::string hash = core::hex_encode(core::keccak256(*core::hex_decode(*signed_envelope.find("raw")->as_string())));
    // The unknown-outcome tail appears exactly in the cases that keep an entry.
    EXPECT_EQ(text.ends_with("; the transaction " + hash + std::string(kUnknownTail)), c.recorded) << text;
    ASSERT_EQ(f.state.history.size(), c.recorded ? 1u : 0u);
    if (c.recorded) {
      EXPECT_EQ(f.state.history[0].hash, hash);
      // The bytes the node got hash to the recorded entry, so the entry names what may reach the
      // chain.
      EXPECT_EQ(last_raw_hash(f.node), hash);
    }
    // A send removes its quote on any failure after the age test; an import keeps it open.
    EXPECT_EQ(f.state.quotes.contains(id), c.import);
    if (!c.recorded || !c.import) continue;
    // Tried again against a node that now takes it, the import, or the send of the quote it left open,
    // answers the hash and the history still holds one entry.
    f.node.on({"eth_sendRawTransaction", std::nullopt}, result_reply("\"" + hash + "\""));
    EXPECT_EQ(outcome(f.import(signed_envelope)), R"({"hash":")" + hash + R"("})");
    EXPECT_EQ(f.state.history.size(), 1u);
  }
  {
    SCOPED_TRACE("the send of the quote an unknown import left open");
    SendFixture f;
    f.node.on({"eth_sendRawTransaction", std::nullopt}, Reply{.close = true}, 1);
    const std::string id = f.quote();
    const core::JsonValue signed_envelope = f.signed_by(f.signer, id);
    ASSERT_FALSE(f.import(signed_envelope).has_value());
    const std::string hash = f.state.history.at(0).hash;
    f.node.on({"eth_sendRawTransaction", std::nullopt}, result_reply("\"" + hash + "\""));
    EXPECT_EQ(outcome(f.send(id)), R"({"hash":")" + hash + R"("})");
    EXPECT_EQ(f.state.history.size(), 1u);
  }
}

// Two quotes made before either was sent carry the same nonce: once the first is sent, the second is
// stopped before it reaches the node, unless the node no longer knows the first (dropped, or never sent).
TEST(SendQuoteTest, ASecondTransactionOnANonceAlreadySentIsRefused) {
  struct Case {
    std::string why;
    bool import;
    std::string holder;  // the node's answer to eth_getTransactionByHash of the first
    bool refused;
  };
  const Case cases[] = {
      {"send, the first known to the node", false, R"({"hash":"0x01"})", true},
      {"import, the first known to the node", true, R"({"hash":"0x01"})", true},
      {"send, the first dropped by the node", false, "null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SendFixture f;
    // Same nonce 4, different values, so the two raw transactions differ and so do their hashes.
    const std::string first = f.quote(4, "1");
    const std::string second = f.quote(4, "2");
    // Signed before the first is sent, for the import cases.
    const core::JsonValue second_signed = f.signed_by(f.signer, second);
    // The first broadcast is answered with kNodeHash, so the first entry is recorded under that
    // hash.
    f.node.on({"eth_sendRawTransaction", std::nullopt}, result_reply("\"" + kNodeHash + "\""), 1);
    ASSERT_EQ(outcome(f.send(first)), R"({"hash":")" + kNodeHash + R"("})");
    const std::string second_hash = "0x" + std::string(64, 'd');
    f.node.on({"eth_sendRawTransaction", std::nullopt}, result_reply("\"" + second_hash + "\""), 1);
    // The lookup's answer decides: a transaction object means the first still holds nonce 4, null
    // means it was dropped.
    f.node.on({"eth_getTransactionByHash", std::nullopt}, result_reply(c.holder));

    const auto result = c.import ? f.import(second_signed) : f.send(second);
    std::size_t broadcasts = 0;
    for (const auto& request : f.node.requests()) broadcasts += request.method() == "eth_sendRawTransaction";
    if (c.refused) {
      EXPECT_EQ(outcome(result), "error: refused: the transaction " + kNodeHash +
                                     " of this wallet already holds nonce 4; nothing was sent: quote again");
      // Only the first broadcast reached the node: the refusal comes before recording and
      // broadcasting.
      EXPECT_EQ(broadcasts, 1u);
      EXPECT_EQ(f.state.history.size(), 1u);
      // The refused send has already passed the age test, so its quote goes; an import keeps its
      // quote open.
      EXPECT_EQ(f.state.quotes.contains(second), c.import) << "an import leaves its quote open";
    } else {
      EXPECT_EQ(outcome(result), R"({"hash":")" + second_hash + R"("})");
      EXPECT_EQ(broadcasts, 2u);
      EXPECT_EQ(f.state.history.size(), 2u);
    }
    const auto requests = f.node.requests();
    const auto asked = std::ranges::find_if(
        requests, [](const auto& request) { return request.method() == "eth_getTransactionByHash"; });
    ASSERT_NE(asked, requests.end());
    // The lookup asks for the recorded entry's hash, which is the node's hash of the first, not
    // the hash of its raw bytes.
    EXPECT_EQ(core::to_json(asked->params()), "[\"" + kNodeHash + "\"]");
  }
}

// The entry is written before the broadcast and goes again only when the node surely took nothing; the
// file then holds it as the state does.
TEST(SendQuoteTest, TheEntryIsWrittenFirstAndRemovedOnlyOnASureRefusal) {
  struct Case {
    std::string why;
    std::optional<Reply> reply;  // none: a closed port
    bool kept;
  };
  const Case cases[] = {
      {"the node's error answer", error_reply("insufficient funds"), false},
      {"nobody listening", std::nullopt, false},
      {"the connection cut after the request", Reply{.close = true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SendFixture f;
    f.node.on({"eth_getTransactionByHash", std::nullopt}, result_reply("null"));  // after a refusal
    if (c.reply) {
      f.node.on({"eth_sendRawTransaction", std::nullopt}, *c.reply, 1);
    } else {
      f.state.settings.rpc = FakeNode().url();
    }
    // Nonce 9 makes the entry's nonce recognisable in the reloaded file.
    const std::string id = f.quote(9);
    ASSERT_FALSE(f.send(id).has_value());
    EXPECT_EQ(f.state.history.size(), c.kept ? 1u : 0u);
    // Read back from disk: the file always matches memory, so an entry removed after a sure
    // refusal is gone from the file too.
    const auto file = engine::load_history(f.files, f.clock, f.folder.path().string());
    EXPECT_EQ(file.value, f.state.history);
    if (c.kept) {
      ASSERT_EQ(file.value.size(), 1u);
      EXPECT_EQ(file.value[0].nonce, 9u);
      EXPECT_EQ(file.value[0].from, address(corvan_testing::kPhraseAddress));
    }
  }
}

// A node refuses the broadcast of bytes it already holds ("already known": another program sent them
// first). The entry goes only when the node then answers that it knows no transaction of that hash.
TEST(SendQuoteTest, ARefusedBroadcastKeepsItsEntryUnlessTheNodeSurelyHoldsNothing) {
  struct Case {
    std::string why;
    bool import;
    Reply lookup;  // the node's answer to eth_getTransactionByHash
    bool kept;
    bool sent;  // answered as sent, with the note
  };
  const Case cases[] = {
      {"send: the node holds it", false, result_reply(R"({"hash":"0x01","nonce":"0x0"})"), true, true},
      {"import: the node holds it", true, result_reply(R"({"hash":"0x01","nonce":"0x0"})"), true, true},
      {"send: the node knows no such transaction", false, result_reply("null"), false, false},
      {"import: the node knows no such transaction", true, result_reply("null"), false, false},
      {"send: the lookup refused too", false, error_reply("busy"), true, false},
      {"send: the lookup got no answer", false, Reply{.close = true}, true, false},
  };
  // The text of the broadcast's error, which the note, the extended error and the plain refusal
  // all carry.
  const std::string refusal = "node: eth_sendRawTransaction: already known";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SendFixture f;
    f.node.on({"eth_sendRawTransaction", std::nullopt}, error_reply("already known"), 1);
    // The lookup that follows the refused broadcast: a transaction object, null, an error, or a
    // cut connection.
    f.node.on({"eth_getTransactionByHash", std::nullopt}, c.lookup, 1);
    const std::string id = f.quote(3);
    const core::JsonValue signed_envelope = f.signed_by(f.signer, id);
    const auto result = c.import ? f.import(signed_envelope) : f.send(id);
    // No node hash is given, so the hash of the raw bytes is the one answered and recorded.
    const std::string hash = last_raw_hash(f.node);

    if (c.sent) {
      EXPECT_EQ(outcome(result), R"({"hash":")" + hash + R"(","note":"the node refused the broadcast ()" + refusal +
                                     R"() but already holds the transaction: it stays in the history"})");
    } else if (c.kept) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(core::error_text(result.error()), refusal + "; the transaction " + hash + std::string(kUnknownTail));
    } else {
      // The node refused and then knew no such transaction: the error comes back unchanged and
      // nothing remains recorded.
      EXPECT_EQ(outcome(result), "error: " + refusal);
    }
    ASSERT_EQ(f.state.history.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(f.state.history[0].hash, hash);
    }
    EXPECT_EQ(engine::load_history(f.files, f.clock, f.folder.path().string()).value, f.state.history);
    // An import's quote goes only when the broadcast counts as done; a send's quote is already
    // gone.
    EXPECT_EQ(f.state.quotes.contains(id), c.import && !c.sent) << "an import's quote goes once it is sent";
    const auto requests = f.node.requests();
    const auto asked = std::ranges::find_if(
        requests, [](const auto& request) { return request.method() == "eth_getTransactionByHash"; });
    ASSERT_NE(asked, requests.end());
    // The lookup asks for the hash of the raw bytes just refused.
    EXPECT_EQ(core::to_json(asked->params()), "[\"" + hash + "\"]");
  }
}

// The note goes to the window in a success answer, past the handler's escaping of errors: the node's
// refusal is in it escaped, once, whether the transaction was sent or imported.
TEST(SendQuoteTest, TheNoteShowsTheNodesRefusalEscapedOnce) {
  // Right-to-left override, CR, LF, an Arabic number sign (a format character) and a backslash.
  const std::string refusal = "known\u202E\r\n\u0600\\x";
  // The same as escape_shown writes it, in the note.
  const std::string note = "the node refused the broadcast (node: eth_sendRawTransaction: "
                           R"(known\u202e\r\n\u0600\\x)"
                           ") but already holds the transaction: it stays in the history";
  for (const bool import : {false, true}) {
    SCOPED_TRACE(import ? "import" : "send");
    SendFixture f;
    // The node's refusal carries the control and format characters that the note must show
    // escaped.
    f.node.on({"eth_sendRawTransaction", std::nullopt}, error_reply(refusal), 1);
    f.node.on({"eth_getTransactionByHash", std::nullopt}, result_reply(R"({"hash":"0x01","nonce":"0x0"})"), 1);
    const std::string id = f.quote();
    const auto answer = import ? f.import(f.signed_by(f.signer, id)) : f.send(id);
    ASSERT_TRUE(answer.has_value()) << core::error_text(answer.error());
    const core::JsonValue* shown = answer->find("note");
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->as_string(), nullptr);
    // Compared escaped, so that a failure's output does not act on the screen.
    EXPECT_EQ(core::escape_shown(*shown->as_string()), core::escape_shown(note));
  }
}

// history.json that cannot be written: the send succeeds and says so, and the entry stays in memory.
TEST(SendQuoteTest, AFailedHistoryWriteIsReported) {
  SendFixture f;
  // A directory occupying history.json.tmp makes the history write fail, while the broadcast goes
  // ahead.
  std::filesystem::create_directory(f.folder.file("history.json.tmp"));
  f.node.on({"eth_sendRawTransaction", std::nullopt}, result_reply("\"" + kNodeHash + "\""));
  const std::string id = f.quote();
  // Standard error is captured to check the line the engine writes when history.json cannot be
  // written.
  testing::internal::CaptureStderr();
  const auto answer = f.send(id);
  const std::string error_stream = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.has_value()) << core::error_text(answer.error());
  const core::JsonValue* warning = answer->find("warning");
  ASSERT_NE(warning, nullptr);
  const std::string text = *warning->as_string();
  EXPECT_TRUE(text.starts_with("history.json could not be written (")) << text;
  EXPECT_TRUE(text.ends_with("); the entry for " + kNodeHash + " is kept only until the engine stops")) << text;
  // Exactly one line: "engine: " followed by the same warning the answer carries.
  EXPECT_EQ(error_stream, "engine: " + text + "\n");
  EXPECT_EQ(f.state.history.size(), 1u);
  // The failed write produced no history.json; the entry exists only in memory.
  EXPECT_FALSE(std::filesystem::exists(f.folder.file("history.json")));
}

// The import route's reading of "signed".
TEST(ImportEnvelopeRouteTest, ReadsSignedAsAnObjectOrAText) {
  SendFixture f;
  // A real clock suffices here: the window context's clock does not enter these checks.
  platform::SystemClock clock;
  const engine::WindowContext window{clock};
  f.node.on({"eth_sendRawTransaction", std::nullopt}, result_reply("\"" + kNodeHash + "\""));
  const std::string id = f.quote();
  const core::JsonValue signed_envelope = f.signed_by(f.signer, id);
  const auto route = [&](const core::JsonValue& body) {
    return outcome(engine::import_envelope_route(f.state, engine::RouteCall{body, "", window}));
  };
  const auto with = [](core::JsonValue value) {
    core::JsonValue body = core::JsonValue::object();
    body.set("signed", std::move(value));
    return body;
  };
  EXPECT_EQ(route(core::JsonValue::object()), "error: missing signed");
  // A truncated JSON text inside "signed" is parsed first and fails with a position in its error.
  EXPECT_EQ(route(with(core::JsonValue::string("{\"version\": 1,"))).substr(0, 7), "error: ");
  EXPECT_NE(route(with(core::JsonValue::string("{\"version\": 1,"))).find(" at line 1 column "), std::string::npos);
  // Null is neither an object nor a text; only the error prefix is checked.
  EXPECT_EQ(route(with(core::JsonValue::null())).substr(0, 7), "error: ");
  // None of the failed calls touched the quote, so the last call can still answer it.
  EXPECT_TRUE(f.state.quotes.contains(id));
  // The envelope given as its JSON text inside a string is parsed and imported like the object.
  EXPECT_EQ(route(with(core::JsonValue::string(core::to_json(signed_envelope)))), R"({"hash":")" + kNodeHash + R"("})");
}

}  // namespace
