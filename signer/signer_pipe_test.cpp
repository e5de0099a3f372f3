// Bad input on the signer's pipe, refused signings, and how the program ends: the built program as a
// child process, each reply compared byte for byte.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "signer/test_vectors.h"
#include "testing/signer_process.h"
#include "testing/temp_folder.h"

namespace {

using corvan_testing::SignerProcess;
using corvan_testing::TempFolder;
using signer::testing::kKey;
using signer::testing::kKeyAddress;
using signer::testing::kPhrase;
using signer::testing::kPhraseAddress;

// The status result after the phrase wallet is imported; each bad-request case below is followed
// by a status request expected to return exactly this.
constexpr std::string_view kUnlockedStatus =
    R"({"address":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94","backed_up":true,"fresh_phrase_pending":false,)"
    R"("has_vault":true,"kind":"phrase","unlocked":true})";

// A plain payment from the phrase's account and the sentences that describe it.
constexpr std::string_view kTx =
    R"({"chain_id":7310,"data":"0x","gas_limit":21000,"gas_price":"0x3b9aca00","nonce":0,)"
    R"("to":"0x3535353535353535353535353535353535353535","type":"legacy","value":"0x14d1120d7b160000"})";
// The three sentences the signer accepts for kTx from this account on this network; the refusal
// tests alter one at a time.
const std::vector<std::string> kSentences = {"You send 1.5 CVN to 0x353535…3535", "Fee up to 0.000021 CVN (21000 gas)",
                                             "From 0x9858Ef…da94 on Corvan devnet (chain 7310), nonce 0"};
// The lines the signer accepts as describing kTyped; one changed character makes it refuse.
const std::vector<std::string> kTypedLines = {R"(Domain: name "Shop")", "Type: Note", R"(  text (string): "hi")"};
constexpr std::string_view kTyped =
    R"({"types":{"Note":[{"name":"text","type":"string"}]},"primaryType":"Note","domain":{"name":"Shop"},)"
    R"("message":{"text":"hi"}})";

// Quotes text as a JSON string so paths, phrases and sentences can be spliced into request lines.
std::string q(std::string_view text) { return core::json_quote(text); }

// Builds a JSON array of quoted strings: {"a","b"} becomes ["a","b"], and an empty list becomes
// [].
std::string list(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "," : "") + q(lines[i]);
  return out + "]";
}

// Bracket pairs nested depth deep, so nested(126) inside the request object makes 127 levels.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A signer with the phrase's wallet imported (so unlocked), its vault in `dir`.
void import_phrase(SignerProcess& signer, const TempFolder& dir) {
  // Open comes first, and the import reply must be exactly the phrase's address, after which the
  // wallet is unlocked.
  const std::string open = signer.ask(R"({"id":"o","op":"open","path":)" + q((dir.path() / "vault.json").string()) + "}");
  ASSERT_TRUE(open.starts_with(R"({"id":"o","ok":true)")) << open;
  ASSERT_EQ(signer.ask(R"({"id":"i","op":"import_phrase","password":"password1","phrase":)" + q(kPhrase) + "}"),
            R"({"id":"i","ok":true,"result":{"address":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94"}})");
}

// Sends malformed and mistyped requests to an unlocked signer, checks each exact reply and then an
// unchanged status, and finally that the program exits with status 0 and writes nothing to its
// error stream.
TEST(SignerPipeTest, BadRequestsGetTheirAnswersAndLeaveTheWalletAsItWas) {
  TempFolder dir;
  auto started = SignerProcess::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  SignerProcess& signer = *started;
  import_phrase(signer, dir);

  struct Case {
    std::string why, line, reply;
  };
  // An 8 MiB operation name checks that a very long line is read whole and echoed in full in its
  // error.
  const std::string long_name(8 * 1024 * 1024, 'x');
  // An empty expected reply means the wording comes from the JSON reader, so only the frame is
  // checked.
  const Case cases[] = {
      {"not JSON", "{oops", ""},
      {"not an object", "[1,2,3]", R"({"error":"unknown op ","id":null,"ok":false})"},
      {"a bare string", R"("status")", R"({"error":"unknown op ","id":null,"ok":false})"},
      {"no op", R"({"id":1})", R"({"error":"unknown op ","id":1,"ok":false})"},
      {"op not text", R"({"id":2,"op":["status"]})", R"({"error":"unknown op ","id":2,"ok":false})"},
      {"unknown op", R"({"id":3,"op":"Status"})", R"({"error":"unknown op Status","id":3,"ok":false})"},
      {"password not text", R"({"id":4,"op":"unlock","password":12345678})",
       R"({"error":"missing field password","id":4,"ok":false})"},
      {"path null", R"({"id":5,"op":"open","path":null})", R"({"error":"missing field path","id":5,"ok":false})"},
      {"message not text", R"({"id":6,"op":"sign_message","message":{"hex":"0x00"}})",
       R"({"error":"missing field message","id":6,"ok":false})"},
      {"sentences not a list", R"({"from":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94","id":7,"network":"n",)"
                               R"("op":"sign_tx","sentences":5,"transaction":)" + std::string(kTx) + "}",
       R"({"error":"invalid type: integer `5`, expected a sequence","id":7,"ok":false})"},
      {"a transaction that is text", R"({"from":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94","id":8,"network":"n",)"
                                     R"("op":"sign_tx","transaction":"0xf86d"})",
       ""},
      {"confirm without pending words", R"({"checks":"all","id":9,"op":"confirm_words"})",
       R"({"error":"no words to confirm","id":9,"ok":false})"},
      {"127 levels", R"({"id":)" + nested(126) + R"(,"op":"x"})",
       R"({"error":"unknown op x","id":)" + nested(126) + R"(,"ok":false})"},
      {"128 levels", nested(128), R"({"error":"bad request: recursion limit exceeded at line 1 column 128","id":null,"ok":false})"},
      {"a very long line", R"({"id":10,"op":")" + long_name + R"("})",
       R"({"error":"unknown op )" + long_name + R"(","id":10,"ok":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string reply = signer.ask(c.line);
    if (c.reply.empty()) {
      // The reader's own wording: only the frame is fixed.
      EXPECT_TRUE(reply.ends_with(R"(,"ok":false})")) << reply;
      EXPECT_TRUE(reply.starts_with(R"({"error":")")) << reply;
    } else {
      EXPECT_EQ(reply, c.reply);
    }
    // Status after every case shows a rejected request leaves the wallet unlocked, backed up and
    // at the same address.
    EXPECT_EQ(signer.ask(R"({"id":"s","op":"status"})"), R"({"id":"s","ok":true,"result":)" + std::string(kUnlockedStatus) + "}");
  }
  // One more malformed line at the end shows the loop still answers after all the cases.
  EXPECT_TRUE(signer.ask("{oops").starts_with(R"({"error":"bad request: )"));

  // finish must end the child with status 0, no signal, and an empty error stream.
  const auto ended = signer.finish();
  ASSERT_TRUE(ended.has_value()) << ended.error().message;
  EXPECT_EQ(*ended, (platform::ChildExit{0, std::nullopt}));
  EXPECT_EQ(signer.error_stream(), "");
}

TEST(SignerPipeTest, BlankLinesGetNoReplyAndLineEndingsDoNotMatter) {
  auto started = SignerProcess::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  SignerProcess& signer = *started;
  // An empty line, spaces, an ideographic space and a bare CRLF all count as blank, so none gets a
  // reply and the first line read back answers the lock request.
  EXPECT_TRUE(signer.write("\n   \n\xE3\x80\x80\n\r\n").has_value());
  EXPECT_TRUE(signer.write("{\"id\":1,\"op\":\"lock\"}\r\n").has_value());
  // Lock succeeds even with no vault opened, and its result is a status with no vault, no address
  // and unlocked false.
  EXPECT_EQ(signer.read_line(), R"({"id":1,"ok":true,"result":{"address":null,"backed_up":false,)"
                                R"("fresh_phrase_pending":false,"has_vault":false,"kind":null,"unlocked":false}})"
                                "\n");
  // A last request without its line break is still answered before the program ends.
  EXPECT_TRUE(signer.write("{\"id\":2,\"op\":\"nope\"}").has_value());
  // Closing the child's input makes its next read report the end; serve_lines answers the
  // unterminated line before that read, then returns.
  signer.child().close_input();
  EXPECT_EQ(signer.read_line(), R"({"error":"unknown op nope","id":2,"ok":false})" "\n");
  const auto ended = signer.finish();
  ASSERT_TRUE(ended.has_value()) << ended.error().message;
  EXPECT_EQ(*ended, (platform::ChildExit{0, std::nullopt}));
  EXPECT_EQ(signer.error_stream(), "");
}

TEST(SignerPipeTest, ALineThatIsNotUtf8EndsTheProgramWithoutAReply) {
  auto started = SignerProcess::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  SignerProcess& signer = *started;
  EXPECT_EQ(signer.ask(R"({"id":1,"op":"nope"})"), R"({"error":"unknown op nope","id":1,"ok":false})");
  // The second request holds bytes that are not valid UTF-8, so the loop ends there: the third is
  // never answered and the output closes with no reply.
  EXPECT_TRUE(signer.write("{\"id\":2,\"op\":\"\xC0\xAF\"}\n{\"id\":3,\"op\":\"nope\"}\n").has_value());
  EXPECT_EQ(signer.read_line(), std::nullopt);
  // An invalid line ends the program normally with status 0, not by a signal.
  EXPECT_EQ(signer.child().wait(), (platform::ChildExit{0, std::nullopt}));
  EXPECT_EQ(signer.error_stream(), "");
}

TEST(SignerPipeTest, AReaderThatIsGoneEndsTheProgramQuietlyNotByASignal) {
  auto started = SignerProcess::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  SignerProcess& signer = *started;
  EXPECT_EQ(signer.ask(R"({"id":1,"op":"nope"})"), R"({"error":"unknown op nope","id":1,"ok":false})");
  // With the reading end closed, the reply to the next request cannot be written; serve_lines
  // returns on a failed reply, and the program must still exit with status 0 rather than be killed
  // by a signal.
  signer.child().close_output();
  EXPECT_TRUE(signer.write("{\"id\":2,\"op\":\"status\"}\n").has_value());
  EXPECT_EQ(signer.child().wait(), (platform::ChildExit{0, std::nullopt}));
  EXPECT_EQ(signer.error_stream(), "");
}

// With the wallet unlocked, each request whose shown text differs from what would be signed is
// refused with an exact message; the unaltered requests then sign; once locked, every signing
// request gets the locked refusal.
TEST(SignerPipeTest, ARefusedSigningNeverReturnsASignature) {
  TempFolder dir;
  auto started = SignerProcess::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  SignerProcess& signer = *started;
  import_phrase(signer, dir);

  std::vector<std::string> one_character_off = kSentences;
  // Only the amount changes, from 1.5 to 1.6, a single character.
  one_character_off[0] = "You send 1.6 CVN to 0x353535…3535";
  std::vector<std::string> typed_off = kTypedLines;
  // One letter's case changes in the value shown for the typed message.
  typed_off[2] = R"(  text (string): "hI")";
  const std::string from = R"("from":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94")";
  // The envelope up to its sentences array, which each use appends before closing the envelope and
  // adding id and op.
  const std::string envelope_head =
      R"({"envelope":{"chain_id":7310,"created_unix":0,"from":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94",)"
      R"("network":"Corvan devnet","transaction":)" + std::string(kTx) + R"(,"version":1,"sentences":)";

  struct Case {
    std::string why, request, error;
  };
  const std::string shown_changed =
      "refused: what was shown is not what would be signed; the request was changed after it was displayed";
  // Changed, missing or absent sentences and a different network name all get the shown_changed
  // refusal; a different sender gets its own message naming both shortened addresses.
  const std::vector<Case> unlocked_cases = {
      {"a sentence one character off", "{" + from + R"(,"id":1,"network":"Corvan devnet","op":"sign_tx","sentences":)" +
                                           list(one_character_off) + R"(,"transaction":)" + std::string(kTx) + "}",
       shown_changed},
      {"a sentence missing", "{" + from + R"(,"id":1,"network":"Corvan devnet","op":"sign_tx","sentences":)" +
                                 list({kSentences[0], kSentences[2]}) + R"(,"transaction":)" + std::string(kTx) + "}",
       shown_changed},
      {"no sentences", "{" + from + R"(,"id":1,"network":"Corvan devnet","op":"sign_tx","transaction":)" +
                           std::string(kTx) + "}",
       shown_changed},
      {"another network", "{" + from + R"(,"id":1,"network":"Corvan devnet4","op":"sign_tx","sentences":)" +
                              list(kSentences) + R"(,"transaction":)" + std::string(kTx) + "}",
       shown_changed},
      {"another sender", R"({"from":"0x2c7536E3605D9C16a7a3D7b1898e529396a65c23","id":1,"network":"Corvan devnet",)"
                         R"("op":"sign_tx","sentences":)" + list(kSentences) + R"(,"transaction":)" + std::string(kTx) + "}",
       "refused: the transaction is from 0x2c7536…5c23 but this signer is 0x9858Ef…da94"},
      {"an envelope one character off", envelope_head + list(one_character_off) + R"(},"id":1,"op":"sign_envelope"})",
       "refused: the envelope's sentences do not describe its transaction"},
      {"typed lines one character off", R"({"id":1,"lines":)" + list(typed_off) + R"(,"op":"sign_typed","typed":)" +
                                            std::string(kTyped) + "}",
       "refused: what was shown is not what would be signed"},
      {"no typed lines", R"({"id":1,"op":"sign_typed","typed":)" + std::string(kTyped) + "}",
       "refused: what was shown is not what would be signed"},
  };
  // Every case uses id 1, so the whole reply is fixed by the quoted error text.
  for (const Case& c : unlocked_cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(signer.ask(c.request), R"({"error":)" + q(c.error) + R"(,"id":1,"ok":false})");
  }
  // The same requests with what was shown intact do sign: the refusals above were for the change alone.
  EXPECT_NE(signer.ask("{" + from + R"(,"id":1,"network":"Corvan devnet","op":"sign_tx","sentences":)" +
                       list(kSentences) + R"(,"transaction":)" + std::string(kTx) + "}")
                .find("\"signature\""),
            std::string::npos);
  // The envelope with matching sentences also signs, so its refusal above came from the one
  // changed sentence.
  EXPECT_NE(signer.ask(envelope_head + list(kSentences) + R"(},"id":1,"op":"sign_envelope"})").find("\"signature\""),
            std::string::npos);
  EXPECT_NE(signer.ask(R"({"id":1,"lines":)" + list(kTypedLines) + R"(,"op":"sign_typed","typed":)" +
                       std::string(kTyped) + "}")
                .find("\"signature\""),
            std::string::npos);

  // Locked, every signing operation is refused before anything else is looked at.
  EXPECT_TRUE(signer.ask(R"({"id":2,"op":"lock"})").starts_with(R"({"id":2,"ok":true)"));
  // The list includes requests missing their fields, a message of the wrong type and a null
  // envelope; all get the locked refusal, so the lock is checked before any field is read.
  for (const std::string& request :
       {"{" + from + R"(,"id":1,"network":"Corvan devnet","op":"sign_tx","sentences":)" + list(kSentences) +
            R"(,"transaction":)" + std::string(kTx) + "}",
        std::string(R"({"id":1,"op":"sign_tx"})"), std::string(R"({"id":1,"message":"0x00","op":"sign_message"})"),
        std::string(R"({"id":1,"op":"sign_message","message":7})"),
        R"({"id":1,"lines":)" + list(kTypedLines) + R"(,"op":"sign_typed","typed":)" + std::string(kTyped) + "}",
        std::string(R"({"id":1,"op":"sign_typed"})"),
        envelope_head + list(kSentences) + R"(},"id":1,"op":"sign_envelope"})",
        std::string(R"({"envelope":null,"id":1,"op":"sign_envelope"})")}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(signer.ask(request), R"({"error":"refused: the wallet is locked","id":1,"ok":false})");
  }
  // After the refusals the program still ends normally, with status 0 and nothing on its error
  // stream.
  const auto ended = signer.finish();
  ASSERT_TRUE(ended.has_value()) << ended.error().message;
  EXPECT_EQ(*ended, (platform::ChildExit{0, std::nullopt}));
  EXPECT_EQ(signer.error_stream(), "");
}

}  // namespace
