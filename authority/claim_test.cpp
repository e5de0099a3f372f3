/*
 * Tests the preimage layout and claim message against fixed bytes, the reading of 32-byte reply
 * members, and run_prover end to end. The RunProverTest fixture writes a fresh shell script for
 * each prover. Each script records its arguments one per line in a file, writes the proof to its
 * sixth argument and prints a reply. The tests then check the parsed result, the recorded
 * arguments, the order in which faults are reported, the proof bound, non-zero exits and outputs
 * of megabytes on both streams.
 */
#include "authority/claim.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/chain.h"
#include "core/hex.h"
#include "testing/temp_folder.h"

namespace authority {
namespace {

// Drops the two-character prefix of hex_encode, leaving the bare lower-case digits that the
// expected strings use.
std::string digits(std::span<const std::uint8_t> bytes) { return core::hex_encode(bytes).substr(2); }

core::Hash32 filled(std::uint8_t byte) {
  core::Hash32 h;
  h.fill(byte);
  return h;
}

// The address is given in mixed case; the preimage and the prover's arguments are expected to hold
// its lower-case form.
core::Address test_claimant() { return *core::parse_address("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"); }

// m0 of C = 7315, pk = 32 x 0xab, nonce 1 and test_claimant(): b3sum over the 91 bytes.
constexpr std::string_view kM0 = "3d2951e85f88e189789e75c8400c6f065ca41b09e66d302b631f1ead419630a0";

TEST(ClaimMessageTest, PreimageLayoutAndHash) {
  // 7315 = 0x1c93, so only the last two bytes are non-zero.
  const std::array<std::uint8_t, 8> c = {0, 0, 0, 0, 0, 0, 0x1c, 0x93};  // 7315 big-endian
  const core::Bytes preimage = hostile_preimage(c, filled(0xab), 1, test_claimant());
  EXPECT_EQ(digits(preimage),
            "16436f7276616e486173682f5230412f686f7374696c650000000000001c93ababababababababababababababababababab"
            "ababababababababababababab01000000000000005aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
  // 1 + 22 + 8 + 32 + 8 + 20.
  ASSERT_EQ(preimage.size(), 91u);
  // Counting from 1: bytes 24 to 31 hold the chain id big-endian, bytes 64 to 71 the nonce little-endian.
  EXPECT_EQ(digits(std::span(preimage).subspan(23, 8)), "0000000000001c93");
  EXPECT_EQ(digits(std::span(preimage).subspan(63, 8)), "0100000000000000");
  // kM0 is also the m0 that the RunProverTest replies carry, so those runs pass the message check.
  EXPECT_EQ(digits(claim_message(c, filled(0xab), 1, test_claimant())), kM0);
}

TEST(ClaimMessageTest, CFieldOfANetwork) {
  core::Network network;
  // claim_c_field must produce the same bytes as the literal C of the test above.
  network.chain_id = 7315;
  const ClaimCField field = claim_c_field(network);
  EXPECT_EQ(digits(field.c), "0000000000001c93");
  EXPECT_EQ(field.label, "the chain id as u64 big-endian (the envelope's C)");
}

TEST(ProverReplyFieldTest, ReadsA32ByteString) {
  // The pk string has a leading blank, an upper-case 0X and an escaped newline, yet still parses
  // to 32 bytes of 0xaa; "n" is a number and "s" a three-digit string, used by the failure cases
  // below.
  const auto reply = core::parse_json(R"({"pk":" 0X)" + std::string(64, 'A') + R"(\n","n":5,"s":"abc"})");
  ASSERT_TRUE(reply.has_value());
  const auto pk = prover_reply_field(*reply, "pk");
  ASSERT_TRUE(pk.has_value()) << pk.error().message;
  EXPECT_EQ(*pk, filled(0xaa));
  struct Case {
    const char* name;
    std::string message;
  };
  const Case cases[] = {
      {"absent", "the prover's reply has no absent"},
      {"n", "the prover's reply has no n"},
      {"s", "hex of odd length (3)"},
  };
  // A missing member and a non-string member give the same message; a string that fails to parse
  // gives the message of parse_secret32; all of them have kind Input.
  for (const Case& c : cases) {
    const auto field = prover_reply_field(*reply, c.name);
    ASSERT_FALSE(field.has_value());
    EXPECT_EQ(field.error().kind, core::ErrorKind::Input);
    EXPECT_EQ(field.error().message, c.message);
  }
}

// Provers are small shell scripts written for each case; they record their arguments in a file.
class RunProverTest : public testing::Test {
 protected:
  void SetUp() override {
    // Names with spaces and shell syntax: they must reach the prover as they are.
    secret_ = (dir_ / "my secret $(id).txt").string();
    out_ = (dir_ / "claim out;.bin").string();
  }

  std::string prover(const std::string& body) {
    // count_ gives each script its own file name, so no call overwrites an earlier prover.
    const std::string path = (dir_ / ("prover" + std::to_string(++count_))).string();
    // printf '%s\n' "$@" writes each argument on its own line, the form that recorded_args is
    // compared against.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir_ / "args").string() << "'\n" << body;
    // Without the execute bits, run_program could not start the script.
    chmod(path.c_str(), 0755);
    return path;
  }

  core::Result<ProverReply> run(const std::string& prover_path, std::uint64_t nonce = 1) {
    // Chain id 7315 and the default nonce 1 are the inputs of kM0, so only the reply decides the
    // outcome.
    return run_prover(files_, prover_path, secret_, 7315, nonce, test_claimant(), out_);
  }

  std::string recorded_args() const {
    std::ifstream in(dir_ / "args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A reply for pk = 32 x 0xab and share = 32 x 0xcd, with `m0` and the members in `extra`.
  static std::string reply(std::string_view m0, std::string_view extra = R"(,"prove_ms":12.5)") {
    std::string pk, share;
    // pk is written in lower case and share in upper case, with an 0X prefix and blanks around it,
    // so the accepted share also shows that these forms parse.
    for (int i = 0; i < 32; ++i) pk += "ab", share += "CD";
    return R"({"pk":"0x)" + pk + R"(","m0":")" + std::string(m0) + R"(","share":"  0X)" + share + R"( ")" +
           std::string(extra) + "}";
  }
  // A prover that writes `proof` (printf escapes) and prints `stdout_text`, then exits with `status`.
  std::string replying(const std::string& stdout_text, const std::string& proof = "\\002proof", int status = 0) {
    // "$6" is the out path; printf turns escapes such as \002 into bytes. The reply is printed
    // inside single quotes, so it must not contain one.
    return prover("printf '" + proof + "' > \"$6\"\nprintf '%s\\n' '" + stdout_text + "'\nexit " +
                  std::to_string(status) + "\n");
  }

  platform::PosixFileSystem files_;
  corvan_testing::TempFolder folder_;
  // Declared after folder_, so it is initialised from a folder that already exists.
  const std::filesystem::path dir_ = folder_.path();
  std::string secret_;
  std::string out_;
  int count_ = 0;
};

TEST_F(RunProverTest, AcceptsAReplyForTheWalletsClaim) {
  const auto result = run(replying(reply(kM0)));
  ASSERT_TRUE(result.has_value()) << core::error_text(result.error());
  // The secret path, with its spaces and $(id), arrives as one argument, and the claimant as 40
  // lower-case digits.
  EXPECT_EQ(recorded_args(), "prove\n" + secret_ + "\n73d4\n8\naffd8609bc1ff15f2e25ef53b531d884c234d029\n" + out_ + "\n");
  // The \002 escape becomes the byte 2, followed by the five letters.
  EXPECT_EQ(result->proof, (core::Bytes{2, 'p', 'r', 'o', 'o', 'f'}));
  EXPECT_EQ(result->pk, filled(0xab));
  EXPECT_EQ(digits(result->m0), kM0);
  EXPECT_EQ(result->share, filled(0xcd));
  EXPECT_EQ(result->prove_ms, 12.5);
  // The proof file stays as the prover wrote it.
  EXPECT_TRUE(std::filesystem::exists(out_));
}

TEST_F(RunProverTest, ProveMsIsAnyNumberElseZero) {
  struct Case {
    const char* extra;
    double prove_ms;
  };
  const Case cases[] = {
      {R"(,"prove_ms":"12")", 0.0}, {R"(,"prove_ms":-3)", -3.0}, {"", 0.0},
      {R"(,"prove_ms":null)", 0.0}, {R"(,"prove_ms":7)", 7.0},  {R"(,"prove_ms":1e3)", 1000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    const auto result = run(replying(reply(kM0, c.extra)));
    ASSERT_TRUE(result.has_value()) << core::error_text(result.error());
    EXPECT_EQ(result->prove_ms, c.prove_ms);
  }
}

TEST_F(RunProverTest, RefusesBadRepliesInOrder) {
  struct Case {
    const char* why;
    std::string stdout_text;
    std::string proof;
    core::ErrorKind kind;
    std::string message;
  };
  const std::string groth16 = " (a claim carries the Groth16 wrap, about 700 bytes, never the composite receipt)";
  const std::string refused_m0 = "the prover's claim message is not the wallet's: C, the nonce or the claimant differ";
  // The cases follow run_prover's order: JSON, proof file, proof, pk, m0, the message check,
  // share. Several cases carry faults at two stages, to show which one is reported.
  const Case cases[] = {
      {"trailing text", reply(kM0) + "x", "\\002", core::ErrorKind::Input, "the prover's reply is not JSON: "},
      {"empty output", "", "\\002", core::ErrorKind::Input, "the prover's reply is not JSON: "},
      {"not JSON comes before the proof", "{", "", core::ErrorKind::Input, "the prover's reply is not JSON: "},
      {"no proof file, and no pk", "[]", "", core::ErrorKind::Io, ""},
      {"proof of another system", reply(kM0), "\\001proof", core::ErrorKind::Input,
       "the proof is not proof system 2's wire form (u8(2) || receipt)"},
      {"empty proof", reply(kM0), "", core::ErrorKind::Input,
       "the proof is not proof system 2's wire form (u8(2) || receipt)"},
      {"an array", "[]", "\\002", core::ErrorKind::Input, "the prover's reply has no pk"},
      {"no pk", R"({"m0":"00"})", "\\002", core::ErrorKind::Input, "the prover's reply has no pk"},
      {"pk a number", R"({"pk":5})", "\\002", core::ErrorKind::Input, "the prover's reply has no pk"},
      {"pk of 31 bytes", R"({"pk":")" + std::string(62, 'a') + R"("})", "\\002", core::ErrorKind::Input,
       "a 32-byte secret has 32 bytes, not 31"},
      {"no m0", R"({"pk":")" + std::string(64, 'a') + R"("})", "\\002", core::ErrorKind::Input,
       "the prover's reply has no m0"},
      {"another nonce", reply("26f8acede8a0ddc2a9c05527932def49fcdffb5055b680609736ca2be9d745e7"), "\\002",
       core::ErrorKind::Refused, refused_m0},
      {"another chain", reply("2cdaaeef19aa07be0fb6abc656197524415e62907aa8e068cb988e1e3bf54a68"), "\\002",
       core::ErrorKind::Refused, refused_m0},
      {"another claimant", reply("8822d1538478145b81b2476c2705aad338011e9c2f4ee4516490cbadf3d61b96"), "\\002",
       core::ErrorKind::Refused, refused_m0},
      {"no share", R"({"pk":"0x)" + digits(filled(0xab)) + R"(","m0":")" + std::string(kM0) + R"("})", "\\002",
       core::ErrorKind::Input, "the prover's reply has no share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Removing the proof file left by the previous case keeps the Io case from finding it.
    std::filesystem::remove(out_);
    // Only the Io case uses a script that writes no proof file; the others go through replying.
    const std::string path = c.proof.empty() && c.kind == core::ErrorKind::Io
                                 ? prover("printf '%s\\n' '" + c.stdout_text + "'\n")
                                 : replying(c.stdout_text, c.proof);
    const auto result = run(path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind);
    // starts_with is used because JSON errors append the parser's text after the colon, and the Io
    // case expects an empty prefix.
    EXPECT_TRUE(result.error().message.starts_with(c.message)) << result.error().message;
    if (c.kind == core::ErrorKind::Io) {
      // The read of the missing proof file keeps its ENOENT code.
      EXPECT_EQ(result.error().os_code, ENOENT);
    }
  }
}

TEST_F(RunProverTest, ProofOverTheBound) {
  // The leading byte plus 2047 zeros makes exactly 2048 bytes, the largest proof accepted.
  const auto at_bound = run(prover("head -c 2047 /dev/zero | { printf '\\002'; cat; } > \"$6\"\n"
                                    "printf '%s' '" + reply(kM0) + "'\n"));
  ASSERT_TRUE(at_bound.has_value()) << core::error_text(at_bound.error());
  EXPECT_EQ(at_bound->proof.size(), 2048u);

  // 2049 bytes, one over the bound; the message names both numbers.
  const auto over = run(prover("head -c 2048 /dev/zero | { printf '\\002'; cat; } > \"$6\"\n"
                               "printf '%s' '" + reply(kM0) + "'\n"));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message,
            "the proof is 2049 bytes, over the bound of 2048 (a claim carries the Groth16 wrap, about 700 bytes, "
            "never the composite receipt)");
}

TEST_F(RunProverTest, ANonZeroExitIsRefusedWithItsErrorText) {
  struct Case {
    const char* why;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"exit 1 after a valid reply", "printf '\\002' > \"$6\"\nprintf '%s' '" + reply(kM0) +
       "'\nprintf '  no \\377 witness\\n\\n' >&2\nexit 1\n", "the prover refused: no \uFFFD witness"},
      {"killed by a signal", "printf 'dying' >&2\nkill -9 $$\n", "the prover refused: dying"},
      {"silent failure", "exit 3\n", "the prover refused: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto result = run(prover(c.body));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, core::ErrorKind::Refused);
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST_F(RunProverTest, AProverThatCannotStart) {
  const std::string missing = (dir_ / "no-such-prover").string();
  const auto result = run(missing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, core::ErrorKind::Input);
  // The system's text and its code follow the path.
  EXPECT_EQ(result.error().message, "the prover " + missing + " did not run: No such file or directory (os error 2)");
}

TEST_F(RunProverTest, MegabytesOnBothStreamsDoNotBlock) {
  // Blank space is valid around a JSON value, so the reply can be padded to megabytes.
  const std::string body = "head -c 3000000 /dev/zero | tr '\\0' x >&2\n"
                           "head -c 4000000 /dev/zero | tr '\\0' ' '\n"
                           "printf '\\002' > \"$6\"\nprintf '%s' '" + reply(kM0) + "'\n"
                           "head -c 2000000 /dev/zero | tr '\\0' '\\n'\n";
  const auto result = run(prover(body));
  // substr(0, 200) keeps a failure message readable when it would hold megabytes.
  ASSERT_TRUE(result.has_value()) << core::error_text(result.error()).substr(0, 200);
  EXPECT_EQ(result->share, filled(0xcd));

  const auto refused = run(prover("head -c 5000000 /dev/zero | tr '\\0' o\n"
                                  "head -c 5000000 /dev/zero | tr '\\0' e >&2\nexit 2\n"));
  ASSERT_FALSE(refused.has_value());
  // All 5,000,000 bytes of standard error reach the message uncut.
  EXPECT_EQ(refused.error().message.size(), std::string("the prover refused: ").size() + 5000000);
}

}  // namespace
}  // namespace authority
