// The receipts command of the built corvan-wallet: its text report, its JSON report, its statuses, and
// its refusals before anything is shown.
#include "cli/receipts_command.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "authority/receipts.h"
#include "cli/test_vault_fixtures.h"
#include "core/hex.h"
#include "core/json.h"
#include "testing/fifo_writer.h"
#include "testing/temp_folder.h"
#include "testing/wallet_process.h"

namespace cli {
namespace {

using corvan_testing::OutputTo;
using corvan_testing::run_wallet;
using corvan_testing::WalletExit;
using testing::write_bytes;

// Drops the first two characters of core::hex_encode's text, so keys and hashes here are bare hex.
// Cases add "0x" where they want it, and the tests pass both forms to the command.
std::string digits(std::span<const std::uint8_t> bytes) { return core::hex_encode(bytes).substr(2); }

// A 32-byte hash with every byte set to `byte`.
core::Hash32 filled(std::uint8_t byte) {
  core::Hash32 h;
  h.fill(byte);
  return h;
}

// The member key in hex; lines() hashes the same filled(0x22) into each digest, so the two must
// name the same byte.
const std::string kMember = digits(filled(0x22));

// A pool that signs its receipts with OpenSSL's Ed25519, from a fixed seed.
class Pool {
 public:
  Pool() {
    std::array<std::uint8_t, 32> seed;
    seed.fill(0x42);
    // A fixed seed gives the same key pair on every run, so the expected texts can name the key.
    key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    EXPECT_NE(key_, nullptr);
    std::array<std::uint8_t, 32> public_key{};
    std::size_t length = public_key.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), public_key.data(), &length), 1);
    public_key_ = digits(public_key);
  }
  const std::string& key() const { return public_key_; }

  struct Fields {
    std::uint64_t seq;
    std::uint64_t weight;
    std::uint64_t total;
    // The default share hash; the text form shows its first 16 hex characters, which is the
    // `share` line the cases expect.
    std::string share_hash = digits(filled(0x10));
  };
  // One line per receipt, each linked to the one before it as the pool saw it (a receipt with a wrong
  // total is still signed and linked).
  std::string lines(const std::vector<Fields>& receipts) const {
    std::string out;
    // prev carries each receipt's digest to the next one; the first line's prev field is written
    // empty.
    core::Hash32 prev{};
    bool first = true;
    for (const Fields& f : receipts) {
      // The digest is taken over the parsed hash while the line keeps f.share_hash as written. So
      // a share_hash with 0x or leading white space still verifies, and the report shows the text
      // from the file.
      const core::Hash32 share = *authority::parse_hex32_field("share_hash", f.share_hash);
      // The receipt is signed over whatever total the case gives, so a wrong total must be caught
      // by the member's own count, not by the signature.
      const core::Hash32 digest = authority::receipt_digest(f.seq, share, filled(0x22), f.weight, f.total, prev);
      core::JsonValue line = core::JsonValue::object();
      line.set("seq", core::JsonValue::number(f.seq));
      line.set("share_hash", core::JsonValue::string(f.share_hash));
      line.set("key", core::JsonValue::string(kMember));
      line.set("weight", core::JsonValue::number(f.weight));
      line.set("total", core::JsonValue::number(f.total));
      line.set("digest", core::JsonValue::string(digits(digest)));
      line.set("prev", core::JsonValue::string(first ? "" : digits(prev)));
      line.set("pool_key", core::JsonValue::string(public_key_));
      line.set("sig", core::JsonValue::string(sign(digest)));
      out += core::to_json(line) + "\n";
      prev = digest;
      first = false;
    }
    return out;
  }

 private:
  // Ed25519 signs the message itself, so no digest type is passed to EVP_DigestSignInit; the
  // 32-byte digest is the message and the signature is 64 bytes.
  std::string sign(const core::Hash32& digest) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::array<std::uint8_t, 64> sig{};
    std::size_t length = sig.size();
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()), 1);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &length, digest.data(), digest.size()), 1);
    return digits(sig);
  }

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
  std::string public_key_;
};

TEST(ReceiptsCommandTest, ReportsStatusesAndRefusals) {
  const corvan_testing::TempFolder folder;
  const Pool pool;
  const std::string keys_line = "pool key " + pool.key() + " member key " + kMember + "\n";
  const std::string share = "share 1010101010101010\n";
  // A good receipt, then one whose total the member's own count does not reach.
  const std::string with_bad = pool.lines({{1, 5, 5}, {2, 7, 99}});
  // Three bytes that are one character, so the 16-character cut of the share hash keeps them and
  // 15 hex digits.
  const std::string ideographic_space = "\xe3\x80\x80";
  struct Case {
    std::string why;
    std::string file;
    int status;
    std::string out;
    std::string err = {};
    std::string pool_key = {};  // the pool's own when empty
    OutputTo output = OutputTo::Pipe;
  };
  // Status 0 is a full report with no bad receipt, 2 a full report with a bad one, and 1 a refusal
  // that leaves standard output empty. 1234567 is wider than the six-character seq and weight
  // columns, so they print unpadded, while total, eight wide, gets one space. A pool key of 62 hex
  // digits is 31 bytes.
  const Case cases[] = {
      {"a good chain", pool.lines({{1, 5, 5}, {2, 7, 12}, {3, 11, 23}}), 0,
       "receipts 3 verified 3 bad 0\nyour count 23 the pool's running total 23 (they agree)\n" + keys_line +
           "       1  ok      weight      5  total        5  " + share +
           "       2  ok      weight      7  total       12  " + share +
           "       3  ok      weight     11  total       23  " + share},
      {"a bad receipt", with_bad, 2,
       "receipts 2 verified 1 bad 1\nyour count 5 the pool's running total 5 (THEY DO NOT AGREE)\n" + keys_line +
           "       1  ok      weight      5  total        5  " + share +
           "       2  BAD     weight      7  total       99  the running total 99 is not the member's own count 12\n"},
      {"no receipts", "\n\n", 0,
       "receipts 0 verified 0 bad 0\nyour count 0 the pool's running total 0 (they agree)\n" + keys_line},
      {"wide numbers and a share_hash with 0x",
       pool.lines({{1234567, 1234567, 1234567, "0x" + digits(filled(0x10))}}), 0,
       "receipts 1 verified 1 bad 0\nyour count 1234567 the pool's running total 1234567 (they agree)\n" + keys_line +
           "  1234567  ok      weight 1234567  total  1234567  share 0x10101010101010\n"},
      {"a share_hash after white space", pool.lines({{1, 5, 5, ideographic_space + digits(filled(0x10))}}), 0,
       "receipts 1 verified 1 bad 0\nyour count 5 the pool's running total 5 (they agree)\n" + keys_line +
           "       1  ok      weight      5  total        5  share " + ideographic_space + "101010101010101\n"},
      {"a short pool key", pool.lines({{1, 5, 5}}), 1, "", "corvan-wallet: pool key has 31 bytes, not 32\n",
       pool.key().substr(0, 62)},
      {"a pool key off the curve", pool.lines({{1, 5, 5}}), 1, "",
       "corvan-wallet: the pool key is not an Ed25519 point\n", "02" + std::string(62, '0')},
      {"not UTF-8", pool.lines({{1, 5, 5}}) + "\xff\n", 1, "",
       "corvan-wallet: the receipts file is not valid UTF-8\n"},
      {"a reader that went away", with_bad, 1, "", "corvan-wallet: Broken pipe (os error 32)\n", {},
       OutputTo::PipeWithoutReader},
  };
  // n gives each case its own file in the temporary folder.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = folder.file("receipts" + std::to_string(++n));
    write_bytes(path, c.file);
    // An empty pool_key in a case means the pool's own key with 0x in front.
    const std::vector<std::string> args{"receipts", "--file", path, "--pool-key",
                                        c.pool_key.empty() ? "0x" + pool.key() : c.pool_key, "--member-key",
                                        "0x" + kMember};
    // Standard input is null. The last case writes to a pipe that has no reader, so the single
    // write of the report fails with the system's text and status 1.
    const WalletExit exit = run_wallet({args, corvan_testing::Stdin::null(), c.output});
    EXPECT_EQ(exit.status, c.status);
    EXPECT_EQ(exit.out, c.out);
    EXPECT_EQ(exit.err, c.err);
  }
}

TEST(ReceiptsCommandTest, JsonReportOfABadReceiptEndsWithStatusZero) {
  const corvan_testing::TempFolder folder;
  const Pool pool;
  const std::string path = folder.file("receipts");
  // The same chain as with_bad: one good receipt, then one whose total is 99 against a count of
  // 12.
  write_bytes(path, pool.lines({{1, 5, 5}, {2, 7, 99}}));
  const WalletExit exit = run_wallet(
      {{"receipts", "--file", path, "--pool-key", pool.key(), "--member-key", kMember, "--json"}});
  // With --json the status stays 0 although a receipt is bad; the bad count and the reason are
  // only in the JSON.
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.err, "");
  const auto report = core::parse_json(exit.out);
  ASSERT_TRUE(report.has_value()) << exit.out;
  // The pretty form puts pool_key first, on an indented second line.
  EXPECT_TRUE(exit.out.starts_with("{\n  \"pool_key\": ")) << exit.out;
  EXPECT_TRUE(exit.out.ends_with("}\n"));
  EXPECT_EQ(core::to_json(*report->find("bad")), "1");
  EXPECT_EQ(core::to_json(*report->find("verified")), "1");
  const auto& verdicts = *report->find("verdicts")->as_array();
  ASSERT_EQ(verdicts.size(), 2U);
  EXPECT_EQ(*verdicts[1].find("reason")->as_string(), "the running total 99 is not the member's own count 12");
}

// The file may come down a pipe: a process substitution, a FIFO that another program writes, or
// standard input; each gives the report of the same file on the disk.
TEST(ReceiptsCommandTest, AFileFromAPipeIsRead) {
  const corvan_testing::TempFolder folder;
  const Pool pool;
  // Two good receipts with totals 5 and 12, so every case expects the report to agree and the
  // status to be 0.
  const std::string lines = pool.lines({{1, 5, 5}, {2, 7, 12}});
  const std::string expected = "receipts 2 verified 2 bad 0\nyour count 12 the pool's running total 12 (they agree)\n"
                               "pool key " + pool.key() + " member key " + kMember + "\n" +
                               "       1  ok      weight      5  total        5  share 1010101010101010\n" +
                               "       2  ok      weight      7  total       12  share 1010101010101010\n";
  const std::vector<std::string> keys{"--pool-key", pool.key(), "--member-key", kMember};
  // The FIFO's writer exists before any run, since the command waits for a writer when it opens
  // the FIFO.
  const corvan_testing::FifoWriter fifo(folder.file("fifo"), lines);
  struct Case {
    std::string why;
    std::string file;  // --file, added to the arguments when not empty
    corvan_testing::Stdin input = corvan_testing::Stdin::null();
    std::string shell_line = {};
  };
  // The process substitution case passes no --file itself. Its shell line adds one that reads the
  // RECEIPTS variable, which is why the environment is set for every run.
  const Case cases[] = {
      {"a process substitution", "", corvan_testing::Stdin::null(),
       R"(exec "$0" "$@" --file <(printf '%s' "$RECEIPTS"))"},
      {"a FIFO", fifo.path()},
      {"standard input", "/dev/stdin", corvan_testing::Stdin::of(lines)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args{"receipts"};
    args.insert(args.end(), keys.begin(), keys.end());
    // Standard input is read through /dev/stdin as a named file, like any other path.
    if (!c.file.empty()) args.insert(args.end(), {"--file", c.file});
    corvan_testing::WalletRun run{args, c.input};
    run.environment = {"RECEIPTS=" + lines};
    run.shell_line = c.shell_line;
    const WalletExit exit = run_wallet(std::move(run));
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.err, "");
    EXPECT_EQ(exit.out, expected);
  }
}

TEST(ReceiptsCommandTest, ABadLineIsNamedByItsNumber) {
  const corvan_testing::TempFolder folder;
  const Pool pool;
  const std::string path = folder.file("receipts");
  write_bytes(path, pool.lines({{1, 5, 5}}) + "{\"seq\":\n");
  const WalletExit exit =
      run_wallet({{"receipts", "--file", path, "--pool-key", pool.key(), "--member-key", kMember}});
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(exit.out, "");
  // Only the prefix is checked; the rest is the text of the JSON parse error.
  EXPECT_TRUE(exit.err.starts_with("corvan-wallet: line 2: ")) << exit.err;
}

}  // namespace
}  // namespace cli
