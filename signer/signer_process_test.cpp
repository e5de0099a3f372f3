// The signer as the engine meets it: the built program started as a child, one request line written and
// one reply line read over its pipes, each reply compared byte for byte.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/address.h"
#include "core/hex.h"
#include "core/json.h"
#include "keys/key_signer.h"
#include "keys/mnemonic.h"
#include "signer/test_vectors.h"
#include "testing/signer_process.h"
#include "testing/temp_folder.h"

namespace {

using namespace signer::testing;
using corvan_testing::SignerProcess;
using corvan_testing::TempFolder;

// Used wherever a value goes into a request or an expected reply as a JSON string.
std::string q(std::string_view text) { return core::json_quote(text); }

// Builds the exact status reply, which must match the signer's byte for byte. Members are in
// alphabetical order, and an empty address or kind stands for null. For example, status_line(1,
// "", false, false, false, "", false) is the reply before any vault exists.
std::string status_line(int id, std::string_view address, bool backed_up, bool pending, bool has_vault,
                        std::string_view kind, bool unlocked) {
  auto b = [](bool v) { return v ? std::string("true") : std::string("false"); };
  return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"result\":{\"address\":" +
         (address.empty() ? std::string("null") : q(address)) + ",\"backed_up\":" + b(backed_up) +
         ",\"fresh_phrase_pending\":" + b(pending) + ",\"has_vault\":" + b(has_vault) +
         ",\"kind\":" + (kind.empty() ? std::string("null") : q(kind)) + ",\"unlocked\":" + b(unlocked) + "}}";
}

// Error replies also keep members in alphabetical order, so "error" comes before "id" here.
std::string error_line(int id, std::string_view text) {
  return "{\"error\":" + q(text) + ",\"id\":" + std::to_string(id) + ",\"ok\":false}";
}

// The result goes in unquoted, so callers pass it already as JSON text.
std::string result_line(int id, std::string_view result) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"result\":" + std::string(result) + "}";
}

std::string words_json(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) out += (i ? "," : "") + q(words[i]);
  return out + "]";
}

// Changes ASCII letters only and leaves other bytes as they are, which is enough to mimic words
// typed in capitals.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The created wallet's words and address, read from the create reply (whose shape is checked too).
struct Created {
  std::string address;
  std::vector<std::string> words;
};

// On a reply that does not parse, or lacks address or words, the failure is recorded and an empty
// Created comes back, so the caller's check for 24 words stops the test.
Created read_created(const std::string& reply) {
  Created created;
  auto value = core::parse_json(reply);
  EXPECT_TRUE(value.has_value()) << reply;
  if (!value) return created;
  const core::JsonValue* result = value->find("result");
  if (result == nullptr || result->find("address") == nullptr || result->find("words") == nullptr) {
    ADD_FAILURE() << reply;
    return created;
  }
  created.address = *result->find("address")->as_string();
  for (const core::JsonValue& word : *result->find("words")->as_array()) created.words.push_back(*word.as_string());
  return created;
}

// One signer child lives through the whole test, so each step depends on the session state left by
// the one before.
TEST(SignerProcessTest, TheWholeLifeOfAWallet) {
  TempFolder dir;
  const std::filesystem::path vault_path = dir.path() / "wallet" / "vault.json";
  auto started = SignerProcess::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  SignerProcess& signer = *started;

  // Opening a path where no vault exists answers with the empty status: no address, no kind, every
  // flag false.
  EXPECT_EQ(signer.ask(R"({"id":1,"op":"open","path":)" + q(vault_path.string()) + "}"),
            status_line(1, "", false, false, false, "", false));

  // Create with the light profile; the words and address are new, so the reply is rebuilt from them.
  const std::string created_reply =
      signer.ask(R"({"chain_id":7310,"id":2,"op":"create","password":"correct horse battery"})");
  const Created created = read_created(created_reply);
  // ASSERT rather than EXPECT, because the indices up to 23 used below would run past a shorter
  // list.
  ASSERT_EQ(created.words.size(), 24u);
  // Rebuilding the reply from its own parsed parts checks its exact shape and member order, even
  // though the words and address differ on every run.
  EXPECT_EQ(created_reply, result_line(2, "{\"address\":" + q(created.address) + ",\"words\":" +
                                              words_json(created.words) + "}"));
  std::string phrase;
  // Joins the words with single spaces, as in "w1 w2", so the key can be derived here
  // independently of the signer.
  for (const std::string& w : created.words) phrase += (phrase.empty() ? "" : " ") + w;
  auto phrase_key = keys::key_from_phrase(phrase, 0);
  ASSERT_TRUE(phrase_key.has_value());
  // The address the signer reported must be the one the phrase derives to.
  EXPECT_EQ(core::checksum_text(phrase_key->address()), created.address);
  {
    const std::string file = read_file(vault_path);
    auto vault = core::parse_json(file);
    ASSERT_TRUE(vault.has_value()) << file;
    // The expected kdf values rely on the light profile the child is started with by default.
    EXPECT_EQ(vault->find("kdf")->find("m_kib")->as_u64(), 8192u);
    EXPECT_EQ(vault->find("kdf")->find("t")->as_u64(), 1u);
    // The chain id sent in the create request is kept in the file's public part as a hint.
    EXPECT_EQ(vault->find("public")->find("chain_id_hint")->as_u64(), 7310u);
    EXPECT_EQ(vault->find("backed_up")->as_bool(), false);
    // Sealed: neither the words nor the password are in the file.
    EXPECT_EQ(file.find(created.words[0] + " " + created.words[1]), std::string::npos);
    EXPECT_EQ(file.find("correct horse"), std::string::npos);
  }
  // Right after create the phrase still awaits confirmation, so fresh_phrase_pending is true and
  // backed_up is false.
  EXPECT_EQ(signer.ask(R"({"id":3,"op":"status"})"),
            status_line(3, created.address, false, true, true, "phrase", true));

  // Confirming the words: a wrong one, the largest index, then three right ones typed carelessly.
  const std::string wrong = created.words[2] == "zoo" ? "abandon" : "zoo";
  // The wrong word always differs from the real one, since "abandon" is used when word 2 happens
  // to be "zoo". The refusal counts words from 1, so index 2 is reported as word 3, and the right
  // word at index 0 is not named.
  EXPECT_EQ(signer.ask(R"({"checks":[{"index":0,"word":)" + q(created.words[0]) + R"(},{"index":2,"word":")" +
                       wrong + R"("},{"index":5,"word":)" + q(created.words[5]) + R"(}],"id":4,"op":"confirm_words"})"),
            error_line(4, "refused: word 3 is not right"));
  // Index 18446744073709551615 is the largest 64-bit value, and the reply names word
  // 18446744073709551616, one more, so the 1-based number does not wrap to 0. The refusal names
  // this first check, not the repeated index-0 checks after it.
  EXPECT_EQ(signer.ask(R"({"checks":[{"index":18446744073709551615,"word":"zoo"},{"index":0,"word":"a"},)"
                       R"({"index":0,"word":"a"}],"id":5,"op":"confirm_words"})"),
            error_line(5, "refused: word 18446744073709551616 is not right"));
  // A leading space, a trailing tab and capitals are all accepted, and index 23 is the last of the
  // 24 words. Success clears the pending flag and sets backed_up.
  EXPECT_EQ(signer.ask(R"({"checks":[{"index":0,"word":)" + q(" " + upper(created.words[0]) + "\t") +
                       R"(},{"index":11,"word":)" + q(created.words[11]) + R"(},{"index":23,"word":)" +
                       q(upper(created.words[23])) + R"(}],"id":6,"op":"confirm_words"})"),
            status_line(6, created.address, true, false, true, "phrase", true));
  // The match includes the space after the colon, so it depends on how the signer lays out the
  // file.
  EXPECT_NE(read_file(vault_path).find("\"backed_up\": true"), std::string::npos);
  // Marking an already confirmed wallet as backed up again leaves the status unchanged.
  EXPECT_EQ(signer.ask(R"({"id":7,"op":"set_backed_up"})"),
            status_line(7, created.address, true, false, true, "phrase", true));

  // Locking keeps the address visible; only unlocked turns false.
  EXPECT_EQ(signer.ask(R"({"id":8,"op":"lock"})"), status_line(8, created.address, true, false, true, "phrase", false));
  EXPECT_EQ(signer.ask(R"({"id":9,"message":"0x00","op":"sign_message"})"),
            error_line(9, "refused: the wallet is locked"));
  // A password differing only in one letter's case is refused, with the same text a damaged file
  // would give.
  EXPECT_EQ(signer.ask(R"({"id":10,"op":"unlock","password":"correct horse batterY"})"),
            error_line(10, "wrong password, or the vault file is damaged"));
  EXPECT_EQ(signer.ask(R"({"id":11,"op":"unlock","password":"correct horse battery"})"),
            status_line(11, created.address, true, false, true, "phrase", true));

  // Reveal asks for the password even though the wallet is unlocked.
  const std::string revealed = signer.ask(R"({"id":12,"op":"reveal","password":"correct horse battery"})");
  // The revealed key must equal the secret derived here from the words.
  const std::string key_hex = core::hex_encode(phrase_key->secret());
  EXPECT_EQ(revealed, result_line(12, "{\"key\":" + q(key_hex) + ",\"words\":" + words_json(created.words) + "}"));

  // The new key signs a message, and recovering from its digest gives the new address.
  const std::string signed_message = signer.ask(R"({"id":13,"message":"0x68656c6c6f","op":"sign_message"})");
  auto message_reply = core::parse_json(signed_message);
  ASSERT_TRUE(message_reply.has_value());
  // The signature is taken from the reply and the reply rebuilt around it, so only its shape is
  // compared here; recovery below checks that it is right.
  const std::string signature = *message_reply->find("result")->find("signature")->as_string();
  EXPECT_EQ(signed_message, result_line(13, "{\"signature\":" + q(signature) + "}"));
  // Computes locally the personal-message digest of the message signed in request 13, so recovery
  // is checked against a digest the signer did not supply.
  const core::Hash32 digest = keys::personal_message_digest(std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(signer.ask(R"({"hash":)" + q(core::hex_encode(digest)) + R"(,"id":14,"op":"recover","signature":)" +
                       q(signature) + "}"),
            result_line(14, "{\"address\":" + q(created.address) + "}"));

  // A known phrase, typed in capitals with extra spaces, replaces the wallet; it is backed up at once.
  EXPECT_EQ(signer.ask(R"({"id":15,"op":"import_phrase","password":"another password","phrase":)" +
                       q("  " + upper(std::string(kPhrase)) + "  ") + "}"),
            result_line(15, "{\"address\":" + q(kPhraseAddress) + "}"));
  // An imported phrase counts as backed up at once and has no pending confirmation.
  EXPECT_EQ(signer.ask(R"({"id":16,"op":"status"})"), status_line(16, kPhraseAddress, true, false, true, "phrase", true));

  // This from address is all lower case, while request 18 uses the mixed-case form, so both
  // spellings are accepted.
  EXPECT_EQ(signer.ask(R"({"from":"0x9858effd232b4033e47d90003d41ec34ecaeda94","id":17,"network":"Corvan devnet",)"
                       R"("op":"sign_tx","sentences":)" + std::string(kLegacySentences) + R"(,"transaction":)" +
                       std::string(kLegacyTx) + "}"),
            result_line(17, kLegacySigned));
  EXPECT_EQ(signer.ask(R"({"from":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94","id":18,"network":"Corvan devnet",)"
                       R"("op":"sign_tx","sentences":)" + std::string(kFeeMarketSentences) + R"(,"transaction":)" +
                       std::string(kFeeMarketTx) + "}"),
            result_line(18, kFeeMarketSigned));
  // With a known key, the sign_envelope, sign_message and sign_typed replies are compared against
  // fixed vectors.
  EXPECT_EQ(signer.ask(R"({"envelope":)" + std::string(kEnvelope) + R"(,"id":19,"op":"sign_envelope"})"),
            result_line(19, kEnvelopeSigned));
  EXPECT_EQ(signer.ask(R"({"id":20,"message":")" + std::string(kMessageHex) + R"(","op":"sign_message"})"),
            result_line(20, "{\"signature\":" + q(kMessageSignature) + "}"));
  EXPECT_EQ(signer.ask(R"({"id":21,"lines":)" + std::string(kTypedLines) + R"(,"op":"sign_typed","typed":)" +
                       std::string(kTyped) + "}"),
            result_line(21, "{\"signature\":" + q(kTypedSignature) + "}"));
  // The typed-data signature recovers to the imported phrase's address.
  EXPECT_EQ(signer.ask(R"({"hash":")" + std::string(kTypedDigest) + R"(","id":22,"op":"recover","signature":")" +
                       std::string(kTypedSignature) + R"("})"),
            result_line(22, "{\"address\":" + q(kPhraseAddress) + "}"));
  // Verifying takes only the two envelopes and answers with the sender, the hash and ok.
  EXPECT_EQ(signer.ask(R"({"id":23,"op":"verify_envelope","signed":)" + std::string(kEnvelopeSigned) +
                       R"(,"unsigned":)" + std::string(kEnvelope) + "}"),
            result_line(23, R"({"from":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94",)"
                            R"("hash":"0x649888d777cc9ce00d10bc0ed5d2e27233137db127dc6da82cda3e460175ee93","ok":true})"));

  // A key pasted with white space around it; its vault reveals no words.
  EXPECT_EQ(signer.ask(R"({"id":24,"key":)" + q(" " + std::string(kKey) + "\n") +
                       R"(,"op":"import_key","password":"a third password"})"),
            result_line(24, "{\"address\":" + q(kKeyAddress) + "}"));
  // kind becomes "key" for a wallet imported from a raw key.
  EXPECT_EQ(signer.ask(R"({"id":25,"op":"status"})"), status_line(25, kKeyAddress, true, false, true, "key", true));
  // A key-only vault has no words, so words is null.
  EXPECT_EQ(signer.ask(R"({"id":26,"op":"reveal","password":"a third password"})"),
            result_line(26, "{\"key\":" + q(kKey) + ",\"words\":null}"));

  EXPECT_EQ(signer.ask(R"({"id":27,"op":"remove","password":"not the password"})"),
            error_line(27, "wrong password, or the vault file is damaged"));
  // A refused remove leaves the vault file in place.
  EXPECT_TRUE(std::filesystem::exists(vault_path));
  // After removal the status is the same empty one as before any vault existed.
  EXPECT_EQ(signer.ask(R"({"id":28,"op":"remove","password":"a third password"})"),
            status_line(28, "", false, false, false, "", false));
  EXPECT_FALSE(std::filesystem::exists(vault_path));
  // With nothing left, a further remove is an error rather than an empty status.
  EXPECT_EQ(signer.ask(R"({"id":29,"op":"remove","password":"a third password"})"),
            error_line(29, "no wallet on this machine"));
  // Nothing else was left beside the vault: no temporary file, no copy of a secret.
  EXPECT_TRUE(std::filesystem::is_empty(vault_path.parent_path()));

  // finish closes the input, checks that the signer writes nothing more, then waits for it to
  // exit.
  const auto ended = signer.finish();
  ASSERT_TRUE(ended.has_value()) << ended.error().message;
  EXPECT_EQ(*ended, (platform::ChildExit{0, std::nullopt}));
  // Standard error must stay empty across the whole run.
  EXPECT_EQ(signer.error_stream(), "");
}

// The key lives in the signer's memory while unlocked: a crash must not write it to a core file.
TEST(SignerProcessTest, WritesNoCoreFile) {
  auto started = SignerProcess::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  SignerProcess& signer = *started;
  // Answered, so past its start-up.
  EXPECT_EQ(signer.ask(R"({"id":1,"op":"lock"})"), status_line(1, "", false, false, false, "", false));
  // Reads the limits Linux reports for the running child through /proc.
  std::istringstream limits(read_file("/proc/" + std::to_string(signer.child().pid()) + "/limits"));
  std::string line, soft, hard;
  while (std::getline(limits, line)) {
    if (line.starts_with("Max core file size")) {
      // The label is cut off and the next two fields are the soft and hard limits. If the line is
      // never found, both stay empty and the checks below fail.
      std::istringstream(line.substr(std::string_view("Max core file size").size())) >> soft >> hard;
    }
  }
  // With the hard limit at zero as well, the soft limit cannot later be raised to allow a core
  // file.
  EXPECT_EQ(soft, "0");
  EXPECT_EQ(hard, "0");
  const auto ended = signer.finish();
  ASSERT_TRUE(ended.has_value()) << ended.error().message;
  EXPECT_EQ(*ended, (platform::ChildExit{0, std::nullopt}));
}

}  // namespace
