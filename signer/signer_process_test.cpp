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
#include "core/key_signer.h"
#include "core/mnemonic.h"
#include "signer/test_signer_process.h"

namespace {

using signer::testing::SignerProcess;
using signer::testing::TempDir;

// A well-known phrase and its first account (m/44'/60'/0'/0/0), and a key from outside this code.
constexpr std::string_view kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr std::string_view kPhraseAddress = "0x9858EfFD232B4033E47d90003D41EC34EcaEda94";
constexpr std::string_view kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr std::string_view kKeyAddress = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";

// Transactions from the phrase's account to 0x3535…3535 on chain 7310, their sentences, and the
// signatures, raw bytes and hashes that an independent Ethereum library computes for them.
constexpr std::string_view kLegacyTx =
    R"({"chain_id":7310,"data":"0x","gas_limit":21000,"gas_price":"0x3b9aca00","nonce":0,)"
    R"("to":"0x3535353535353535353535353535353535353535","type":"legacy","value":"0x14d1120d7b160000"})";
constexpr std::string_view kLegacySentences =
    R"~(["You send 1.5 CVN to 0x353535…3535","Fee up to 0.000021 CVN (21000 gas)",)~"
    R"("From 0x9858Ef…da94 on Corvan devnet (chain 7310), nonce 0"])";
constexpr std::string_view kLegacySigned =
    R"({"hash":"0x660c4b49da57a5cfb6083368502d769f1eb41b3a3ad83fff0c197b40c4e7d486",)"
    R"("raw":"0xf86d80843b9aca008252089435353535353535353535353535353535353535358814d1120d7b1600008082393fa0)"
    R"(5240e5f5c498a9978ebe6ee8e5a31e229a0ad7dc23225f7067d4c5a9adf15920a01efb50fd5035ba2290c8337a203c7c00)"
    R"(45a096fd30bb231ffa8124e42eec3682",)"
    R"("signature":{"r":"0x5240e5f5c498a9978ebe6ee8e5a31e229a0ad7dc23225f7067d4c5a9adf15920",)"
    R"("recovery_id":0,"s":"0x1efb50fd5035ba2290c8337a203c7c0045a096fd30bb231ffa8124e42eec3682"}})";

constexpr std::string_view kFeeMarketTx =
    R"({"chain_id":7310,"data":"0x","gas_limit":21000,"max_fee_per_gas":"0xb2d05e00",)"
    R"("max_priority_fee_per_gas":"0x3b9aca00","nonce":1,"to":"0x3535353535353535353535353535353535353535",)"
    R"("type":"eip1559","value":"0x3782dace9d900000"})";
constexpr std::string_view kFeeMarketSentences =
    R"~(["You send 0.25 CVN to 0x353535…3535","Fee up to 0.000063 CVN (21000 gas)",)~"
    R"("From 0x9858Ef…da94 on Corvan devnet (chain 7310), nonce 1"])";
constexpr std::string_view kFeeMarketSigned =
    R"({"hash":"0x411f941e72af8a0c69078b12d62c5b60ce61c2a85e4cfd3a13a9c0ad2c3bd6ea",)"
    R"("raw":"0x02f874821c8e01843b9aca0084b2d05e008252089435353535353535353535353535353535353535358803782d)"
    R"(ace9d9000080c080a09e679ef70b65b2865f2bfdf2d0acf78bd362c4ab26f305c2578fd656acbc7358a03608437c3eaafe)"
    R"(c5e6e4b751a2a8d0dfd000f62483cb0be117cb808f20a09291",)"
    R"("signature":{"r":"0x9e679ef70b65b2865f2bfdf2d0acf78bd362c4ab26f305c2578fd656acbc7358",)"
    R"("recovery_id":0,"s":"0x3608437c3eaafec5e6e4b751a2a8d0dfd000f62483cb0be117cb808f20a09291"}})";

// An unsigned envelope in the command-line wallet's member order (declaration order, type first).
constexpr std::string_view kEnvelope =
    R"({"version":1,"network":"Corvan devnet","chain_id":7310,"from":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94",)"
    R"("transaction":{"type":"eip1559","chain_id":7310,"nonce":2,"max_priority_fee_per_gas":"0x3b9aca00",)"
    R"("max_fee_per_gas":"0xb2d05e00","gas_limit":21000,"to":"0x3535353535353535353535353535353535353535",)"
    R"("value":"0x1bc16d674ec80000","data":"0x"},)"
    R"~("sentences":["You send 2 CVN to 0x353535…3535","Fee up to 0.000063 CVN (21000 gas)",)~"
    R"("From 0x9858Ef…da94 on Corvan devnet (chain 7310), nonce 2"],"created_unix":1700000000})";
constexpr std::string_view kEnvelopeSigned =
    R"({"chain_id":7310,"from":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94",)"
    R"("hash":"0x649888d777cc9ce00d10bc0ed5d2e27233137db127dc6da82cda3e460175ee93",)"
    R"("raw":"0x02f874821c8e02843b9aca0084b2d05e00825208943535353535353535353535353535353535353535881bc16d)"
    R"(674ec8000080c001a0fd134c6f2727ad99cea4032453198649fa22ebce34cd78723702b612412a7682a030ea045cd9fdda)"
    R"(c5083b0e83a2659df872af0e2c3e69d77e98892d0ee33a68c6",)"
    R"~("sentences":["You send 2 CVN to 0x353535…3535","Fee up to 0.000063 CVN (21000 gas)",)~"
    R"("From 0x9858Ef…da94 on Corvan devnet (chain 7310), nonce 2"],)"
    R"("signature":{"r":"0xfd134c6f2727ad99cea4032453198649fa22ebce34cd78723702b612412a7682",)"
    R"("recovery_id":1,"s":"0x30ea045cd9fddac5083b0e83a2659df872af0e2c3e69d77e98892d0ee33a68c6"},"version":1})";

// "hello corvan" and its personal-message signature by the phrase's account.
constexpr std::string_view kMessageHex = "0x68656c6c6f20636f7276616e";
constexpr std::string_view kMessageSignature =
    "0xc4c60a142fef8531c9264e1c8bac7f9bc59c0b3552f4154875df2d85ee5d43386c747dc4ab2164849e72ed716c0bf91b9070"
    "44f4439862cdf4bac71d0d7954261c";

// The Mail example of the typed-data standard, its published digest, its summary lines and its signature
// by the phrase's account.
constexpr std::string_view kTyped =
    R"({"types":{"EIP712Domain":[{"name":"name","type":"string"},{"name":"version","type":"string"},)"
    R"({"name":"chainId","type":"uint256"},{"name":"verifyingContract","type":"address"}],)"
    R"("Person":[{"name":"name","type":"string"},{"name":"wallet","type":"address"}],)"
    R"("Mail":[{"name":"from","type":"Person"},{"name":"to","type":"Person"},{"name":"contents","type":"string"}]},)"
    R"("primaryType":"Mail","domain":{"name":"Ether Mail","version":"1","chainId":1,)"
    R"("verifyingContract":"0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"},)"
    R"("message":{"from":{"name":"Cow","wallet":"0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"},)"
    R"("to":{"name":"Bob","wallet":"0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB"},"contents":"Hello, Bob!"}})";
constexpr std::string_view kTypedLines =
    R"(["Domain: name Ether Mail, version 1, chainId 1, verifyingContract 0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC",)"
    R"("Type: Mail","  from (Person):","    name (string): Cow",)"
    R"("    wallet (address): 0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826","  to (Person):",)"
    R"("    name (string): Bob","    wallet (address): 0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB",)"
    R"("  contents (string): Hello, Bob!"])";
constexpr std::string_view kTypedDigest = "0xbe609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2";
constexpr std::string_view kTypedSignature =
    "0x5b9ee7ebad3acd6ca243732900203a8a9e59b871345cb9b229a1936e11f5ad8967c46a0d05027ccd880bcc49e18877a53b8e"
    "4813558a1fd165ebb875c4a447c21c";

std::string q(std::string_view text) { return core::json_quote(text); }

std::string status_line(int id, std::string_view address, bool backed_up, bool pending, bool has_vault,
                        std::string_view kind, bool unlocked) {
  auto b = [](bool v) { return v ? std::string("true") : std::string("false"); };
  return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"result\":{\"address\":" +
         (address.empty() ? std::string("null") : q(address)) + ",\"backed_up\":" + b(backed_up) +
         ",\"fresh_phrase_pending\":" + b(pending) + ",\"has_vault\":" + b(has_vault) +
         ",\"kind\":" + (kind.empty() ? std::string("null") : q(kind)) + ",\"unlocked\":" + b(unlocked) + "}}";
}

std::string error_line(int id, std::string_view text) {
  return "{\"error\":" + q(text) + ",\"id\":" + std::to_string(id) + ",\"ok\":false}";
}

std::string result_line(int id, std::string_view result) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"result\":" + std::string(result) + "}";
}

std::string words_json(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) out += (i ? "," : "") + q(words[i]);
  return out + "]";
}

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

TEST(SignerProcessTest, TheWholeLifeOfAWallet) {
  TempDir dir;
  const std::filesystem::path vault_path = dir.path() / "wallet" / "vault.json";
  SignerProcess signer;

  EXPECT_EQ(signer.ask(R"({"id":1,"op":"open","path":)" + q(vault_path.string()) + "}"),
            status_line(1, "", false, false, false, "", false));

  // Create with the light profile; the words and address are new, so the reply is rebuilt from them.
  const std::string created_reply =
      signer.ask(R"({"chain_id":7310,"id":2,"op":"create","password":"correct horse battery"})");
  const Created created = read_created(created_reply);
  ASSERT_EQ(created.words.size(), 24u);
  EXPECT_EQ(created_reply, result_line(2, "{\"address\":" + q(created.address) + ",\"words\":" +
                                              words_json(created.words) + "}"));
  std::string phrase;
  for (const std::string& w : created.words) phrase += (phrase.empty() ? "" : " ") + w;
  auto phrase_key = core::key_from_phrase(phrase, 0);
  ASSERT_TRUE(phrase_key.has_value());
  EXPECT_EQ(core::checksum_text(phrase_key->address()), created.address);
  {
    const std::string file = read_file(vault_path);
    auto vault = core::parse_json(file);
    ASSERT_TRUE(vault.has_value()) << file;
    EXPECT_EQ(vault->find("kdf")->find("m_kib")->as_u64(), 8192u);
    EXPECT_EQ(vault->find("kdf")->find("t")->as_u64(), 1u);
    EXPECT_EQ(vault->find("public")->find("chain_id_hint")->as_u64(), 7310u);
    EXPECT_EQ(vault->find("backed_up")->as_bool(), false);
    // Sealed: neither the words nor the password are in the file.
    EXPECT_EQ(file.find(created.words[0] + " " + created.words[1]), std::string::npos);
    EXPECT_EQ(file.find("correct horse"), std::string::npos);
  }
  EXPECT_EQ(signer.ask(R"({"id":3,"op":"status"})"),
            status_line(3, created.address, false, true, true, "phrase", true));

  // Confirming the words: a wrong one, the largest index, then three right ones typed carelessly.
  const std::string wrong = created.words[2] == "zoo" ? "abandon" : "zoo";
  EXPECT_EQ(signer.ask(R"({"checks":[{"index":0,"word":)" + q(created.words[0]) + R"(},{"index":2,"word":")" +
                       wrong + R"("},{"index":5,"word":)" + q(created.words[5]) + R"(}],"id":4,"op":"confirm_words"})"),
            error_line(4, "refused: word 3 is not right"));
  EXPECT_EQ(signer.ask(R"({"checks":[{"index":18446744073709551615,"word":"zoo"},{"index":0,"word":"a"},)"
                       R"({"index":0,"word":"a"}],"id":5,"op":"confirm_words"})"),
            error_line(5, "refused: word 18446744073709551616 is not right"));
  EXPECT_EQ(signer.ask(R"({"checks":[{"index":0,"word":)" + q(" " + upper(created.words[0]) + "\t") +
                       R"(},{"index":11,"word":)" + q(created.words[11]) + R"(},{"index":23,"word":)" +
                       q(upper(created.words[23])) + R"(}],"id":6,"op":"confirm_words"})"),
            status_line(6, created.address, true, false, true, "phrase", true));
  EXPECT_NE(read_file(vault_path).find("\"backed_up\": true"), std::string::npos);
  EXPECT_EQ(signer.ask(R"({"id":7,"op":"set_backed_up"})"),
            status_line(7, created.address, true, false, true, "phrase", true));

  EXPECT_EQ(signer.ask(R"({"id":8,"op":"lock"})"), status_line(8, created.address, true, false, true, "phrase", false));
  EXPECT_EQ(signer.ask(R"({"id":9,"message":"0x00","op":"sign_message"})"),
            error_line(9, "refused: the wallet is locked"));
  EXPECT_EQ(signer.ask(R"({"id":10,"op":"unlock","password":"correct horse batterY"})"),
            error_line(10, "wrong password, or the vault file is damaged"));
  EXPECT_EQ(signer.ask(R"({"id":11,"op":"unlock","password":"correct horse battery"})"),
            status_line(11, created.address, true, false, true, "phrase", true));

  const std::string revealed = signer.ask(R"({"id":12,"op":"reveal","password":"correct horse battery"})");
  const std::string key_hex = core::hex_encode(phrase_key->secret());
  EXPECT_EQ(revealed, result_line(12, "{\"key\":" + q(key_hex) + ",\"words\":" + words_json(created.words) + "}"));

  // The new key signs a message, and recovering from its digest gives the new address.
  const std::string signed_message = signer.ask(R"({"id":13,"message":"0x68656c6c6f","op":"sign_message"})");
  auto message_reply = core::parse_json(signed_message);
  ASSERT_TRUE(message_reply.has_value());
  const std::string signature = *message_reply->find("result")->find("signature")->as_string();
  EXPECT_EQ(signed_message, result_line(13, "{\"signature\":" + q(signature) + "}"));
  const core::Hash32 digest = core::personal_message_digest(std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(signer.ask(R"({"hash":)" + q(core::hex_encode(digest)) + R"(,"id":14,"op":"recover","signature":)" +
                       q(signature) + "}"),
            result_line(14, "{\"address\":" + q(created.address) + "}"));

  // A known phrase, typed in capitals with extra spaces, replaces the wallet; it is backed up at once.
  EXPECT_EQ(signer.ask(R"({"id":15,"op":"import_phrase","password":"another password","phrase":)" +
                       q("  " + upper(std::string(kPhrase)) + "  ") + "}"),
            result_line(15, "{\"address\":" + q(kPhraseAddress) + "}"));
  EXPECT_EQ(signer.ask(R"({"id":16,"op":"status"})"), status_line(16, kPhraseAddress, true, false, true, "phrase", true));

  EXPECT_EQ(signer.ask(R"({"from":"0x9858effd232b4033e47d90003d41ec34ecaeda94","id":17,"network":"Corvan devnet",)"
                       R"("op":"sign_tx","sentences":)" + std::string(kLegacySentences) + R"(,"transaction":)" +
                       std::string(kLegacyTx) + "}"),
            result_line(17, kLegacySigned));
  EXPECT_EQ(signer.ask(R"({"from":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94","id":18,"network":"Corvan devnet",)"
                       R"("op":"sign_tx","sentences":)" + std::string(kFeeMarketSentences) + R"(,"transaction":)" +
                       std::string(kFeeMarketTx) + "}"),
            result_line(18, kFeeMarketSigned));
  EXPECT_EQ(signer.ask(R"({"envelope":)" + std::string(kEnvelope) + R"(,"id":19,"op":"sign_envelope"})"),
            result_line(19, kEnvelopeSigned));
  EXPECT_EQ(signer.ask(R"({"id":20,"message":")" + std::string(kMessageHex) + R"(","op":"sign_message"})"),
            result_line(20, "{\"signature\":" + q(kMessageSignature) + "}"));
  EXPECT_EQ(signer.ask(R"({"id":21,"lines":)" + std::string(kTypedLines) + R"(,"op":"sign_typed","typed":)" +
                       std::string(kTyped) + "}"),
            result_line(21, "{\"signature\":" + q(kTypedSignature) + "}"));
  EXPECT_EQ(signer.ask(R"({"hash":")" + std::string(kTypedDigest) + R"(","id":22,"op":"recover","signature":")" +
                       std::string(kTypedSignature) + R"("})"),
            result_line(22, "{\"address\":" + q(kPhraseAddress) + "}"));
  EXPECT_EQ(signer.ask(R"({"id":23,"op":"verify_envelope","signed":)" + std::string(kEnvelopeSigned) +
                       R"(,"unsigned":)" + std::string(kEnvelope) + "}"),
            result_line(23, R"({"from":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94",)"
                            R"("hash":"0x649888d777cc9ce00d10bc0ed5d2e27233137db127dc6da82cda3e460175ee93","ok":true})"));

  // A key pasted with white space around it; its vault reveals no words.
  EXPECT_EQ(signer.ask(R"({"id":24,"key":)" + q(" " + std::string(kKey) + "\n") +
                       R"(,"op":"import_key","password":"a third password"})"),
            result_line(24, "{\"address\":" + q(kKeyAddress) + "}"));
  EXPECT_EQ(signer.ask(R"({"id":25,"op":"status"})"), status_line(25, kKeyAddress, true, false, true, "key", true));
  EXPECT_EQ(signer.ask(R"({"id":26,"op":"reveal","password":"a third password"})"),
            result_line(26, "{\"key\":" + q(kKey) + ",\"words\":null}"));

  EXPECT_EQ(signer.ask(R"({"id":27,"op":"remove","password":"not the password"})"),
            error_line(27, "wrong password, or the vault file is damaged"));
  EXPECT_TRUE(std::filesystem::exists(vault_path));
  EXPECT_EQ(signer.ask(R"({"id":28,"op":"remove","password":"a third password"})"),
            status_line(28, "", false, false, false, "", false));
  EXPECT_FALSE(std::filesystem::exists(vault_path));
  EXPECT_EQ(signer.ask(R"({"id":29,"op":"remove","password":"a third password"})"),
            error_line(29, "no wallet on this machine"));
  // Nothing else was left beside the vault: no temporary file, no copy of a secret.
  EXPECT_TRUE(std::filesystem::is_empty(vault_path.parent_path()));

  EXPECT_EQ(signer.finish(), (platform::ChildExit{0, std::nullopt}));
  EXPECT_EQ(signer.error_stream(), "");
}

}  // namespace
