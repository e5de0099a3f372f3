// claim of the built corvan-wallet against a scripted node of the authority chain and a stand-in prover:
// what the prover is given, what the person is shown, what goes to the registry, and how it fails.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/test_output.h"
#include "cli/test_registry_node.h"
#include "cli/test_vault_fixtures.h"
#include "cli/test_wallet_node.h"
#include "cli/wallet_main.h"
#include "core/hex.h"
#include "core/json.h"
#include "testing/fake_node.h"
#include "testing/temp_folder.h"
#include "testing/wallet_process.h"

namespace cli {
namespace {

using corvan_testing::FakeNode;
using corvan_testing::run_wallet;
using corvan_testing::WalletExit;
using testing::answer_as_devnet5;
using testing::kExit;
using testing::kExitWord;
using testing::kIdentity;
using testing::kKeyHex;
using testing::methods;
using testing::params_of;
using testing::read_bytes;
using testing::show;
using testing::write_bytes;

// The content written to the secret file in SetUp; expect_no_secret checks that no form of it
// reaches either output stream of any run.
constexpr std::string_view kSecret = "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f";
// The claim message of kIdentity for kExit under nonce 0, for chain 7315 and for chain 31337.
constexpr std::string_view kM0 = "fa60afa6c2cdd65a42550afcdb076ef11703cd52739893446e2501ca1f95fb1c";
// Put into the prover's reply only in the --c-hex 31337 test, where the wallet's own claim message
// is bound to that chain instead of the node's.
constexpr std::string_view kM0Of31337 = "a73a161f33c9497cc54c187eeb6b9bf023ba27fa8ba367f8fa02569aa58e60e7";
// The share as 32 bytes of 0xaa with its "0x"; the call data carries it with the prefix cut, which
// is why the tests take substr(2).
const std::string kShare = "0x" + std::string(64, 'a');
// kIdentity and kExit as std::string, so they can be joined with + into expected texts and placed
// in argument vectors.
const std::string kK(kIdentity);
const std::string kE(kExit);

// Appends its arguments to "args" beside it; with a file "exit" there, writes "stderr" to its standard
// error and exits with that code; else copies "proof" to its last argument and writes "reply".
constexpr std::string_view kProverScript = R"sh(#!/bin/sh
dir=$(dirname "$0")
for argument in "$@"; do printf '%s\n' "$argument" >> "$dir/args"; done
if [ -f "$dir/exit" ]; then cat "$dir/stderr" >&2; exit "$(cat "$dir/exit")"; fi
for last in "$@"; do :; done
cp "$dir/proof" "$last"
cat "$dir/reply"
)sh";

// Upper-cases ASCII letters; the cast to unsigned char keeps std::toupper defined for bytes above
// 0x7f, such as those written by the UTF-8 test.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The JSON line the prover script prints: the identity kK, the given claim message m0, kShare, and
// a prove time of 1234.4 ms, which the first test sees shown as 1234.
std::string reply_with(std::string_view m0) {
  return R"({"pk":")" + kK + R"(","m0":")" + std::string(m0) + R"(","share":")" + kShare +
         R"(","prove_ms":1234.4})";
}

// A Groth16 wrap's size, in the wire form.
std::string proof_bytes(char first = '\x02') { return first + std::string(699, '\x07'); }
// The same proof as hex digits, without "0x".
std::string proof_hex() {
  // "02" followed by 699 copies of "07" gives 1400 hex digits, the same 700 bytes that
  // proof_bytes() gives with its default first byte.
  std::string hex = "02";
  for (int i = 0; i < 699; ++i) hex += "07";
  return hex;
}

// Each test gets a fresh temporary folder holding an executable prover script with its canned
// proof and reply, a secret file, and a scripted node answering as devnet5.
class ClaimProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.keep_open(true);
    // The expected outputs rely on this node reporting chain id 7315, whose u64 big-endian form
    // 0x0000000000001c93 is the C line the wallet prints.
    answer_as_devnet5(node_);
    std::filesystem::create_directories(prover_dir_);
    write_bytes(prover_, std::string(kProverScript));
    // The wallet starts the script by its path, so it must be executable; if chmod fails, the
    // ASSERT ends SetUp and the test.
    ASSERT_EQ(::chmod(prover_.c_str(), 0755), 0);
    // Written with a trailing newline; the successful claims show that the wallet reads the secret
    // despite it.
    write_bytes(secret_file_, std::string(kSecret) + "\n");
    write_bytes(prover_dir_ + "/proof", proof_bytes());
    // The default reply names kM0, the message for nonce 0 on chain 7315, so a plain claim's
    // message matches the one the wallet computes.
    write_bytes(prover_dir_ + "/reply", reply_with(kM0));
  }
  std::string path(std::string_view name) const { return (dir_.path() / name).string(); }

  WalletExit wallet(std::vector<std::string> args) {
    // The node URL and the raw key go first as global options, so each test passes only the
    // subcommand and its options.
    args.insert(args.begin(), {"--rpc", node_.url(), "--key-hex", std::string(kKeyHex)});
    WalletExit exit = run_wallet({std::move(args)});
    // Checked on the raw streams before the warning is cut, so the warning's own text is searched
    // too.
    expect_no_secret(exit);
    // Each run is warned of the key on the command line; the tests below read what follows the warning.
    EXPECT_TRUE(exit.err.starts_with(key_hex_warning)) << exit.err;
    // With the warning removed, the tests can compare the rest of standard error from its first
    // line with starts_with or equality.
    if (exit.err.starts_with(key_hex_warning)) exit.err.erase(0, key_hex_warning.size());
    return exit;
  }

  // Neither the secret file's content nor the signing key, in any case, with or without "0x".
  static void expect_no_secret(const WalletExit& exit) {
    // A form with "0x" contains the bare digits, so searching the bare digits in both cases covers
    // every prefixed form as well.
    for (const std::string& secret : {std::string(kSecret), std::string(kKeyHex)}) {
      for (const std::string& form : {secret, upper(secret)}) {
        EXPECT_EQ(exit.out.find(form), std::string::npos) << exit.out;
        EXPECT_EQ(exit.err.find(form), std::string::npos) << exit.err;
      }
    }
  }

  // The arguments the prover was given, one a line; the record is emptied.
  std::vector<std::string> prover_arguments() {
    std::vector<std::string> lines;
    // A missing file means the prover has not run since the last read; the result is then an empty
    // list.
    if (!std::filesystem::exists(prover_dir_ + "/args")) return lines;
    std::istringstream text(read_bytes(prover_dir_ + "/args"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // Removed so that the next call sees only arguments from later runs.
    std::filesystem::remove(prover_dir_ + "/args");
    return lines;
  }

  // Counts the requests the node received under this method name, over every run in the test so
  // far.
  std::size_t count(std::string_view method) const {
    std::size_t n = 0;
    for (const std::string& m : methods(node_)) n += m == method ? 1u : 0u;
    return n;
  }

  corvan_testing::TempFolder dir_;
  // Declared after dir_, so the folder exists before path() is called here; putting these members
  // before dir_ would read an unbuilt folder. The space in the name also makes the script run from
  // a path with spaces.
  const std::string prover_dir_ = path("prover dir");
  const std::string prover_ = prover_dir_ + "/prove.sh";
  const std::string secret_file_ = path("secret");
  FakeNode node_;
};

TEST_F(ClaimProgramTest, AClaimWithTheProverShowsItsStepsAndSendsTheProof) {
  // The spaces and the semicolon check that the path reaches the prover as one unchanged argument,
  // since the script records one argument per line.
  const std::string out = path("a claim; with spaces.bin");
  const WalletExit exit = wallet({"claim", "--to", kE, "--sk-file", secret_file_, "--prover", prover_, "--out", out});
  ASSERT_EQ(exit.status, 0) << show(exit);
  // The prover gets "prove", the secret file's path rather than its content, the chain id 7315 in
  // decimal, the nonce, the claimant as 40 hex digits without "0x", and then the output path.
  EXPECT_EQ(prover_arguments(), (std::vector<std::string>{"prove", secret_file_, "7315", "0",
                                                          "fb6916095ca1df60bb79ce92ce3ea74c37c5d359", out}));
  const std::string lines =
      "  C in the claim message: 0x0000000000001c93 (the chain id as u64 big-endian (the envelope's C))\n"
      "  proving the claim with " + prover_ +
      ": the claim's proof is the Groth16 wrap, made behind the risc0 container (x86 and docker on this machine): "
      "about 23 s warm on a server, 51 s cold with the image pull, longer on a laptop\n"
      "  proof 700 bytes in 1234 ms, written to " + out + "; pk " + kK +
      "\n  the claim names the identity " + kK + " and binds the claimant " + kE + " (nonce 0)\n";
  // The reply's 1234.4 is shown as 1234 ms and the proof file's size as 700 bytes; the DEV-ONLY
  // warning comes after these lines.
  EXPECT_TRUE(exit.err.starts_with(lines + "  DEV-ONLY (registry version 3, not on any chain yet): You present the "
                                           "proof pi (700 bytes)"))
      << exit.err;
  // Standard output carries only the hash of the broadcast transaction.
  EXPECT_EQ(exit.out, std::string(testing::kNodeHash) + "\n");
  // The call data is kK (with its "0x"), then the exit word, the share without its prefix and the
  // proof's 1400 hex digits; it is sent from the key's address to the registry address with no
  // value.
  EXPECT_EQ(params_of(node_, "eth_estimateGas"),
            R"([{"data":")" + kK + std::string(kExitWord) + kShare.substr(2) + proof_hex() +
                R"(","from":")" + std::string(testing::kKeyAddress) +
                R"(","to":"0x0000000000000000000000000000000000001d01","value":"0x0"}])");
  EXPECT_EQ(count("eth_chainId"), 3u);
  EXPECT_EQ(count("eth_getBlockByNumber"), 4u);  // block 0 three times, the pending block once
  // Exactly one transaction reaches the node.
  EXPECT_EQ(count("eth_sendRawTransaction"), 1u);
}

// The prover writes where it is told; without --out that is "claim.bin" in the working directory.
TEST_F(ClaimProgramTest, TheProofGoesToClaimBinWithoutOut) {
  // The working directory moves to dir_ so that the default claim.bin lands there. It is restored
  // before the ASSERT below, because a failing ASSERT returns at once and would leave the process
  // inside dir_.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  const WalletExit exit = wallet({"claim", "--to", kE, "--sk-file", secret_file_, "--prover", prover_, "--dry-run"});
  std::filesystem::current_path(before);
  ASSERT_EQ(exit.status, 0) << show(exit);
  // The relative name is passed as given, not made absolute.
  EXPECT_EQ(prover_arguments().back(), "claim.bin");
  // The script copied its proof to the relative path, which resolved inside dir_.
  EXPECT_EQ(read_bytes(path("claim.bin")), proof_bytes());
  EXPECT_NE(exit.err.find(", written to claim.bin; pk "), std::string::npos) << exit.err;
}

// The prover's time is shown whole, an exact half going to the even neighbour; no time is 0.
TEST_F(ClaimProgramTest, TheProversTimeIsRoundedHalfToEven) {
  struct Case {
    std::string prove_ms;  // the member as written, or "" for none
    std::string shown;
  };
  // 1234.5 goes down to the even 1234, 1235.5 goes up to the even 1236, 0.49 goes to 0, and a
  // reply without prove_ms shows 0.
  const Case cases[] = {{"1234.5", "1234"}, {"1235.5", "1236"}, {"0.49", "0"}, {"", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prove_ms);
    std::string reply = reply_with(kM0);
    // Cuts from the prove_ms member to the end, closing brace included, so the next line can write
    // the member anew or leave it out.
    reply.erase(reply.find(R"(,"prove_ms")"));
    write_bytes(prover_dir_ + "/reply", reply + (c.prove_ms.empty() ? "}" : R"(,"prove_ms":)" + c.prove_ms + "}"));
    const WalletExit exit = wallet({"claim", "--to", kE, "--sk-file", secret_file_, "--prover", prover_, "--out",
                                    path("out.bin"), "--dry-run"});
    ASSERT_EQ(exit.status, 0) << show(exit);
    EXPECT_NE(exit.err.find("  proof 700 bytes in " + c.shown + " ms, written to "), std::string::npos) << exit.err;
  }
}

TEST_F(ClaimProgramTest, AFailingProverEndsTheClaimBeforeAnyTransaction) {
  struct Case {
    std::string why;
    std::vector<std::string> extra;
    std::string exit_code;  // "" for a prover that succeeds
    std::string err_tail;   // the end of standard error
  };
  // The first case fails in the script itself. The second lets the script succeed but asks the
  // wallet for nonce 1, while the reply still carries kM0, the nonce-0 message.
  const Case cases[] = {
      {"the prover fails", {}, "1", "corvan-wallet: refused: the prover refused: boom\n"},
      {"the prover proves another nonce", {"--claim-nonce", "1"}, "",
       "corvan-wallet: refused: the prover's claim message is not the wallet's: C, the nonce or the claimant "
       "differ\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (!c.exit_code.empty()) {
      // The exit file makes the script print the stderr file and exit with the given code, so
      // "boom" has to appear in the wallet's refusal.
      write_bytes(prover_dir_ + "/exit", c.exit_code);
      write_bytes(prover_dir_ + "/stderr", "boom\n");
    }
    std::vector<std::string> args = {"claim", "--to", kE, "--sk-file", secret_file_, "--prover", prover_,
                                     "--out", path("out.bin")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const WalletExit exit = wallet(args);
    // Removed so that the next case's prover succeeds.
    std::filesystem::remove(prover_dir_ + "/exit");
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.out, "");
    EXPECT_TRUE(exit.err.ends_with(c.err_tail)) << exit.err;
    // The count covers every run on this test's node, so it stays 0 only if no case ever asked for
    // an account nonce.
    EXPECT_EQ(count("eth_getTransactionCount"), 0u);
  }
  // A path with no file behind it: the wallet cannot start the prover, which it reports as "did
  // not run" rather than as a refusal.
  const std::string missing = path("no prover");
  const WalletExit exit = wallet({"claim", "--to", kE, "--sk-file", secret_file_, "--prover", missing});
  EXPECT_EQ(exit.status, 1);
  EXPECT_NE(exit.err.find("corvan-wallet: the prover " + missing + " did not run: "), std::string::npos) << exit.err;
  EXPECT_EQ(count("eth_getTransactionCount"), 0u);
}

TEST_F(ClaimProgramTest, CHexBindsTheClaimToAnotherChainInDecimalOnly) {
  write_bytes(prover_dir_ + "/reply", reply_with(kM0Of31337));
  // Spaces around the decimal are accepted, and the prover gets "31337" without them, as checked
  // next.
  const WalletExit exit = wallet({"claim", "--to", kE, "--sk-file", secret_file_, "--prover", prover_, "--out",
                                  path("out.bin"), "--c-hex", " 31337 ", "--dry-run"});
  ASSERT_EQ(exit.status, 0) << show(exit);
  EXPECT_EQ(prover_arguments().at(2), "31337");
  // 31337 is 0x7a69, so the C line shows 0x0000000000007a69, after a notice that it differs from
  // the node's 7315.
  EXPECT_TRUE(exit.err.starts_with(
      "  the claim message is bound to chain id 31337, not this node's 7315: a fixture's row, the registry will "
      "refuse it\n  C in the claim message: 0x0000000000007a69 (the chain id as u64 big-endian (the envelope's C))\n"))
      << exit.err;

  // Hex with or without "0x", signs, empty text and 2^64 (one past the u64 maximum) all get the
  // same refusal.
  for (const std::string_view hex : {"0x1e", "1e", "+-5", "", "18446744073709551616"}) {
    SCOPED_TRACE(hex);
    const WalletExit refused =
        wallet({"claim", "--to", kE, "--sk-file", secret_file_, "--prover", prover_, "--c-hex", std::string(hex)});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "corvan-wallet: --c-hex now takes the chain id in decimal (the envelope's C is u64be(chain id))\n");
  }
  // The accepted run's arguments were already read and cleared at the at(2) check, so anything
  // left here would come from a refused run.
  EXPECT_EQ(prover_arguments(), std::vector<std::string>{});
}

TEST_F(ClaimProgramTest, TheProofSourceIsChosenAndCheckedBeforeAnyTransaction) {
  const std::string pi = path("pi.bin");
  write_bytes(pi, proof_bytes());
  const std::string bad_pi = path("bad_pi.bin");
  // First byte 1 instead of 2, so the file fails the wire-form check.
  write_bytes(bad_pi, proof_bytes('\x01'));
  struct Case {
    std::string why;
    std::vector<std::string> args;  // after claim --to E
    std::string err;                // the whole of standard error on failure; "" for success
  };
  const Case cases[] = {
      {"--pi-file without --key", {"--pi-file", pi, "--share", kShare}, "corvan-wallet: --key is needed with --pi-file\n"},
      {"--pi-file without --share", {"--pi-file", pi, "--key", kK}, "corvan-wallet: --share is needed with --pi-file\n"},
      {"a short --share", {"--pi-file", pi, "--key", kK, "--share", "0x12"},
       "corvan-wallet: an identity key has 32 bytes, not 1\n"},
      {"a proof not in the wire form", {"--pi-file", bad_pi, "--key", kK, "--share", kShare},
       "corvan-wallet: the proof is not proof system 2's wire form (u8(2) || receipt)\n"},
      {"no proof source", {"--sk-file", secret_file_},
       "corvan-wallet: give --prover with --sk-file, or --pi-file with --key and --share\n"},
      {"a proof file", {"--pi-file", pi, "--key", kK, "--share", kShare, "--dry-run"}, ""},
      {"the prover wins over a proof file",
       {"--pi-file", bad_pi, "--sk-file", secret_file_, "--prover", prover_, "--out", path("out.bin"), "--dry-run"}, ""},
  };
  const std::string c_line =
      "  C in the claim message: 0x0000000000001c93 (the chain id as u64 big-endian (the envelope's C))\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh node for each case, so methods() lists only this run's requests.
    FakeNode node;
    node.keep_open(true);
    answer_as_devnet5(node);
    // No --key-hex here, so standard error carries no key warning and can be compared whole.
    std::vector<std::string> args = {"--rpc", node.url(), "claim", "--to", kE};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const WalletExit exit = run_wallet({args});
    expect_no_secret(exit);
    if (c.err.empty()) {
      ASSERT_EQ(exit.status, 0) << show(exit);
      EXPECT_NE(exit.err.find("  the claim names the identity " + kK), std::string::npos) << exit.err;
      EXPECT_NE(params_of(node, "eth_estimateGas").find(kShare.substr(2) + proof_hex()),
                std::string::npos);
    } else {
      EXPECT_EQ(exit.status, 1);
      // Even refused runs print the C line first, so the chain id is read before the proof options
      // are checked.
      EXPECT_EQ(exit.err, c_line + c.err);
      // After a refusal the node has seen only the chain id and block requests: no gas estimate
      // and no transaction.
      EXPECT_EQ(methods(node), (std::vector<std::string>{"eth_chainId", "eth_getBlockByNumber"}));
    }
    // The argument record exists only where the prover outranks the faulty proof file; in every
    // other case the prover never ran.
    EXPECT_EQ(read_bytes(prover_dir_ + "/args") != "<missing>", c.why == "the prover wins over a proof file");
    std::filesystem::remove(prover_dir_ + "/args");
  }
}

TEST_F(ClaimProgramTest, RevealingTheSecretPutsItInTheCallData) {
  const WalletExit missing = wallet({"claim", "--to", kE, "--reveal", "--prover", prover_});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "corvan-wallet: --reveal needs --sk-file\n");

  // Whatever --c-hex and the prover would say, they are not asked.
  const WalletExit exit = run_wallet({{"--rpc", node_.url(), "claim", "--to", kE, "--reveal", "--sk-file",
                                       secret_file_, "--c-hex", "0x1e", "--prover", path("no prover"), "--dry-run"}});
  ASSERT_EQ(exit.status, 0) << show(exit);
  EXPECT_TRUE(exit.err.starts_with(
      "  DEV-ONLY: the lab registry's stand-in: the identity " + kK +
      " (pk = G(sk)) is claimed by revealing its secret on the chain to " + kE +
      "\n  DEV-ONLY (the lab registry's stand-in): You reveal a bond's SECRET on the chain"))
      << exit.err;
  const auto envelope = core::parse_json_document(exit.out);
  ASSERT_TRUE(envelope.has_value()) << exit.out;
  const core::JsonValue* tx = envelope->find("transaction");
  ASSERT_NE(tx, nullptr);
  // The call data is the secret itself, then the exit word, then 32 zero bytes where a proof claim
  // puts the share; no proof follows.
  EXPECT_EQ(core::to_json(*tx->find("data")),
            "\"0x" + std::string(kSecret) + std::string(kExitWord) + std::string(64, '0') + "\"");
  EXPECT_EQ(core::to_json(*tx->find("value")), "\"0x0\"");
  // The prover never ran in this test.
  EXPECT_EQ(read_bytes(prover_dir_ + "/args"), "<missing>");

  // Bytes that are not UTF-8 replace the secret, and the remaining standard error is exactly the
  // one refusal line.
  write_bytes(secret_file_, "\xff\xfe");
  const WalletExit not_text = wallet({"claim", "--to", kE, "--reveal", "--sk-file", secret_file_});
  EXPECT_EQ(not_text.err, "corvan-wallet: the secret file is not valid UTF-8\n");
}

}  // namespace
}  // namespace cli
