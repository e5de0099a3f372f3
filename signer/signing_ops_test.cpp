// The signing operations in-process: the order of their checks and the texts of their errors, on a
// session unlocked with the test phrase's key.
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "keys/mnemonic.h"
#include "platform/file_system.h"
#include "signer/dispatch.h"
#include "signer/protocol.h"
#include "signer/test_vectors.h"
#include "testing/platform_fakes.h"

namespace {

using namespace signer::testing;
using corvan_testing::FakeEnvironment;

// Every test starts from a session holding the test phrase's key, so the locked check never fires
// and each case reaches the member checks.
class SigningOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = keys::key_from_phrase(kPhrase, 0);
    ASSERT_TRUE(key.has_value());
    session.unlocked = std::move(*key);
  }
  // The result's compact text, or "error: " and the error's text as the reply carries it.
  std::string run(const std::string& request_text) {
    // Parsed with the request depth limit, as a real request would be.
    auto value = core::parse_json(request_text, core::kJsonRequestDepth);
    EXPECT_TRUE(value.has_value()) << request_text;
    if (!value) return {};
    // Goes through read_request and dispatch_op, so the op member picks the operation just as in
    // the signer.
    const signer::SignerRequest request = signer::read_request(std::move(*value));
    const auto outcome = signer::dispatch_op(session, platform, request.op, request.value);
    // Errors become "error: " plus the reply's error text, so results and failures compare as one
    // string.
    return outcome ? core::to_json(*outcome) : "error: " + core::error_text(outcome.error());
  }

  platform::PosixFileSystem files;
  FakeEnvironment environment;
  // Members are built in declaration order, so files and environment must come before platform,
  // which holds both.
  signer::SignerPlatform platform{files, environment};
  signer::SignerSession session;
};

// Replaces only the first match; a pattern that is not found is reported, and the text comes back
// unchanged.
std::string with(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  const std::size_t at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

// Each case leaves out or breaks one member while the ones checked earlier are valid, so the reply
// shows which check comes first.
TEST_F(SigningOpsTest, EachOperationChecksItsMembersInOrder) {
  const std::string tx(kLegacyTx);
  const std::string from = R"("from":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94")";
  const std::string note_typed =
      R"({"types":{"Note":[{"name":"text","type":"string"}]},"primaryType":"Note","domain":{"name":"Shop"},"message":{}})";
  struct Case {
    std::string why, request, reply;
  };
  // The empty message "0x" is the one case here that succeeds, giving a fixed signature because
  // the fixture's key is fixed.
  const Case cases[] = {
      {"sign_tx without a transaction", R"({"op":"sign_tx",)" + from + "}",
       "error: invalid type: unit value, expected internally tagged enum Transaction"},
      {"sign_tx without from", R"({"op":"sign_tx","transaction":)" + tx + "}", "error: missing field from"},
      {"sign_tx with a short from", R"({"op":"sign_tx","from":"0x12","transaction":)" + tx + "}",
       "error: an address has 40 hex digits, not 2"},
      {"sign_tx without network", R"({"op":"sign_tx",)" + from + R"(,"transaction":)" + tx + "}",
       "error: missing field network"},
      {"sign_tx with a sentence that is a number",
       R"({"op":"sign_tx",)" + from + R"(,"network":"Corvan devnet","sentences":[5],"transaction":)" + tx + "}",
       "error: invalid type: integer `5`, expected a string"},
      {"sign_message without message", R"({"op":"sign_message"})", "error: missing field message"},
      {"sign_message of odd hex", R"({"op":"sign_message","message":"0x123"})", "error: hex of odd length (3)"},
      {"sign_message of the empty message", R"({"op":"sign_message","message":"0x"})",
       R"({"signature":"0x195c2781d9d0611afba721326ff367703626865825ef108cc19da092d14d48bb15ffba03245302210654019fd45cf1378e15474689c2d2aee77ae080266044101b"})"},
      {"sign_typed without typed", R"({"op":"sign_typed","lines":[]})", "error: missing typed"},
      {"sign_typed of null", R"({"op":"sign_typed","typed":null})", "error: typed data must be an object"},
      {"sign_typed with a line that is a number", R"({"op":"sign_typed","lines":[5],"typed":)" + note_typed + "}",
       "error: invalid type: integer `5`, expected a string"},
      {"sign_typed with lines as text", R"({"op":"sign_typed","lines":"Type: Note","typed":)" + note_typed + "}",
       "error: invalid type: string \"Type: Note\", expected a sequence"},
      // The lines show the missing member as "(none)" and match; the digest then refuses the data.
      {"sign_typed of data whose digest fails",
       R"~({"op":"sign_typed","lines":["Domain: name \"Shop\"","Type: Note","  text (string): (none)"],"typed":)~" +
           note_typed + "}",
       "error: missing field text"},
      {"sign_envelope of version 2", R"({"op":"sign_envelope","envelope":)" +
                                         with(kEnvelope, R"("version":1)", R"("version":2)") + "}",
       "error: envelope version 2 is not supported"},
      {"sign_envelope whose chain id is not its transaction's",
       R"({"op":"sign_envelope","envelope":)" + with(kEnvelope, R"("chain_id":7310,"from")", R"("chain_id":7311,"from")") +
           "}",
       "error: the envelope's chain id does not match its transaction"},
      {"verify_envelope without unsigned", R"({"op":"verify_envelope","signed":)" + std::string(kEnvelopeSigned) + "}",
       "error: invalid type: unit value, expected struct UnsignedEnvelope"},
      {"verify_envelope of an unsigned envelope of version 2",
       R"({"op":"verify_envelope","signed":)" + std::string(kEnvelopeSigned) + R"(,"unsigned":)" +
           with(kEnvelope, R"("version":1)", R"("version":2)") + "}",
       "error: envelope version 2 is not supported"},
      {"verify_envelope of a signature over another transaction",
       R"({"op":"verify_envelope","signed":)" +
           with(kEnvelopeSigned, "0xfd134c6f2727ad99cea4032453198649fa22ebce34cd78723702b612412a7682",
                "0x9e679ef70b65b2865f2bfdf2d0acf78bd362c4ab26f305c2578fd656acbc7358") +
           R"(,"unsigned":)" + std::string(kEnvelope) + "}",
       "error: refused: the signature is not from the wallet's address"},
      {"verify_envelope of a signed envelope with a zero hash",
       R"({"op":"verify_envelope","signed":)" +
           with(kEnvelopeSigned, "0x649888d777cc9ce00d10bc0ed5d2e27233137db127dc6da82cda3e460175ee93",
                "0x" + std::string(64, '0')) +
           R"(,"unsigned":)" + std::string(kEnvelope) + "}",
       "error: the signed envelope's hash is not the hash of its transaction"},
      {"recover of a 31-byte hash", R"({"op":"recover","hash":"0x)" + std::string(62, '1') + R"(","signature":"0x00"})",
       "error: a hash has 32 bytes"},
      {"recover without a signature", R"({"op":"recover","hash":")" + std::string(kTypedDigest) + R"("})",
       "error: missing field signature"},
      {"recover of a 64-byte signature", R"({"op":"recover","hash":")" + std::string(kTypedDigest) +
                                             R"(","signature":"0x)" + std::string(128, '1') + R"("})",
       "error: a signature has 65 bytes, not 64"},
      {"recover with v 29", R"({"op":"recover","hash":")" + std::string(kTypedDigest) + R"(","signature":"0x)" +
                                std::string(128, '1') + R"(1d"})",
       "error: bad v byte 29"},
  };
  // SCOPED_TRACE attaches the case's description to any failure inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(run(c.request), c.reply);
  }
}

// Each level from L1 to L8 holds 100 fields of the level below, so the lines multiply by 100 per
// level, 100^8 = 10^16 in all.
TEST_F(SigningOpsTest, TypedDataWhoseLinesWouldExplodeIsRefusedQuickly) {
  // Each level has 100 fields of the level below and the message is empty, so every field is listed with
  // "(none)" beneath it: 100^8 lines down to the depth limit. With one line shown, the signer makes two.
  std::string types = R"({"L0":[{"name":"x","type":"string"}])";
  for (int level = 1; level <= 8; ++level) {
    types += R"(,"L)" + std::to_string(level) + R"(":[)";
    for (int field = 0; field < 100; ++field) {
      types += (field ? "," : "") + std::string(R"({"name":"f)") + std::to_string(field) + R"(","type":"L)" +
               std::to_string(level - 1) + R"("})";
    }
    types += "]";
  }
  types += "}";
  // The message and domain are empty, so every field is absent and listed with "(none)".
  const std::string typed = R"({"types":)" + types + R"(,"primaryType":"L8","domain":{},"message":{}})";
  // One shown line allows only two built lines, so the builder stops early and the refusal comes
  // from an incomplete list rather than from building every line.
  EXPECT_EQ(run(R"({"op":"sign_typed","lines":["Domain: none"],"typed":)" + typed + "}"),
            "error: refused: what was shown is not what would be signed");
}

}  // namespace
