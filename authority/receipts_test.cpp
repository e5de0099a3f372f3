/*
 * Tests the receipt functions against a separate signer. A Pool built on libsodium with a fixed
 * seed produces sealed receipt chains, and each test breaks one receipt or one key. The tests then
 * check the verdicts, totals and last digest that verify_receipts reports. Digests are fixed
 * expected hashes, and the error texts of parse_hex32_field are pinned with the field name in
 * front.
 */
#include "authority/receipts.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/hex.h"

namespace authority {
namespace {

std::string digits(std::span<const std::uint8_t> bytes) { return core::hex_encode(bytes).substr(2); }

core::Hash32 filled(std::uint8_t byte) {
  core::Hash32 h;
  h.fill(byte);
  return h;
}

TEST(ReceiptDigestTest, HashesTheTaggedFields) {
  // b3sum of the 141 bytes: "CorvanPool/receipt/v0", seq 7, 32 x 0x11, 32 x 0x22, weight 5, total 12
  // (64-bit big-endian), 32 x 0x33.
  EXPECT_EQ(digits(receipt_digest(7, filled(0x11), filled(0x22), 5, 12, filled(0x33))),
            "b7341b0ed82e9349e717f4044eaa5dfb77eb704a0d0379abfb713e573b07beba");
  // A first receipt: prev is all zeros, and total equals weight.
  EXPECT_EQ(digits(receipt_digest(0, filled(0x11), filled(0x22), 5, 5, core::Hash32{})),
            "a2e1a32b64e6f82553165537ab8daf1820bf02f0b23e2822bb040d11350a9ec0");
}

TEST(ParseHex32FieldTest, NamesTheFieldInItsErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {std::string(62, 'a'), "share_hash has 31 bytes, not 32"},
      {"0x" + std::string(66, 'a'), "share_hash has 33 bytes, not 32"},
      {std::string(63, 'a'), "share_hash: hex of odd length (63)"},
      {std::string(63, 'a') + "g", "share_hash: not a hex digit: g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto field = parse_hex32_field("share_hash", c.text);
    ASSERT_FALSE(field.has_value());
    EXPECT_EQ(field.error().kind, core::ErrorKind::Input);
    EXPECT_EQ(field.error().message, c.message);
  }
  // Shows that parse_hex32_field accepts surrounding white space and an upper-case "0X" prefix and
  // digits.
  const auto upper = parse_hex32_field("x", " 0X" + std::string(64, 'A') + "\n");
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(*upper, filled(0xaa));
}

// A pool that signs receipts for one member, as a pool would: with libsodium, not the code under test.
class Pool {
 public:
  // The fixed seed makes the key pair, and so every digest and signature, the same on each run.
  Pool() {
    EXPECT_GE(sodium_init(), 0);
    std::array<std::uint8_t, 32> seed;
    seed.fill(0x42);
    crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed.data());
  }
  std::string key() const { return digits(public_key_); }

  // Fills in the digest and the signature of `r` from its other fields.
  void seal(Receipt& r) const {
    const auto share_hash = parse_hex32_field("share_hash", r.share_hash);
    const auto key = parse_hex32_field("key", r.key);
    // The parse results are dereferenced unchecked, so seal needs share_hash, key and any
    // non-empty prev to be valid hex. Cases that spoil those fields with bad hex do not reseal.
    const auto prev = r.prev.empty() ? core::Hash32{} : *parse_hex32_field("prev", r.prev);
    const core::Hash32 digest = receipt_digest(r.seq, *share_hash, *key, r.weight, r.total, prev);
    r.digest = digits(digest);
    std::array<std::uint8_t, 64> sig;
    // A detached signature over the 32 digest bytes, the message that verify_receipts checks the
    // signature against.
    crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), secret_key_.data());
    r.sig = digits(sig);
  }

  // Receipts for these weights, each linked to the one before.
  std::vector<Receipt> chain(std::initializer_list<std::uint64_t> weights) const {
    std::vector<Receipt> out;
    std::uint64_t total = 0;
    for (const std::uint64_t weight : weights) {
      Receipt r;
      // seq counts from 1, and the share hashes are bytes 0x10, 0x11, … so each receipt differs.
      // Weights 5, 7, 1 give totals 5, 12, 13.
      r.seq = out.size() + 1;
      r.share_hash = digits(filled(static_cast<std::uint8_t>(0x10 + out.size())));
      r.key = member;
      r.weight = weight;
      r.total = total += weight;
      // Each prev is the digest of the receipt before, taken after that receipt was sealed, so the
      // chain links as built.
      r.prev = out.empty() ? "" : out.back().digest;
      r.pool_key = key();
      r.job_id = "job";
      seal(r);
      out.push_back(r);
    }
    return out;
  }

  const std::string member = digits(filled(0x22));

 private:
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

TEST(VerifyReceiptsTest, AnUnbrokenChainPasses) {
  const Pool pool;
  auto receipts = pool.chain({5, 7, 1});
  receipts[1].pool_key = "";  // not checked when empty
  // The upper-cased "0X" prefix and digits decode to the same bytes, so receipt 3 still links
  // without resealing; prev is compared by value, not as text.
  receipts[2].prev = "0X" + receipts[1].digest;
  for (char& c : receipts[2].prev) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The member key is given with "0x" and comes back in the report without it.
  const auto report = verify_receipts(receipts, pool.key(), "0x" + pool.member);
  ASSERT_TRUE(report.has_value()) << report.error().message;
  EXPECT_EQ(report->pool_key, pool.key());
  EXPECT_EQ(report->member_key, pool.member);
  EXPECT_EQ(report->receipts, 3u);
  EXPECT_EQ(report->verified, 3u);
  EXPECT_EQ(report->bad, 0u);
  EXPECT_EQ(report->weight_counted, 13u);
  EXPECT_EQ(report->pool_total, 13u);
  EXPECT_EQ(report->last_digest, receipts[2].digest);
  ASSERT_EQ(report->verdicts.size(), 3u);
  EXPECT_EQ(report->verdicts[1], (ReceiptVerdict{2, true, "", 7, 12, receipts[1].share_hash}));
}

TEST(VerifyReceiptsTest, EachBreakHasItsReasonAndStopsTheChain) {
  const Pool pool;
  struct Case {
    const char* why;
    std::function<void(Receipt&)> spoil;
    std::string reason;
  };
  const std::string other = digits(filled(0x77));
  // Cases that change a field covered by the digest reseal, so only the check under test fails.
  // "another pool" needs no reseal because pool_key is not part of the digest. "digest of other
  // fields" keeps the old digest. In "total one short", receipt 2 claims 11 while 5 + 7 = 12 were
  // counted. In "total overflows", UINT64_MAX is added to 5.
  const Case cases[] = {
      {"share_hash not hex", [](Receipt& r) { r.share_hash = "zz"; }, "share_hash: not a hex digit: z"},
      {"share_hash short", [](Receipt& r) { r.share_hash.resize(62); }, "share_hash has 31 bytes, not 32"},
      {"key odd", [](Receipt& r) { r.key = "abc"; }, "key: hex of odd length (3)"},
      {"sig odd", [](Receipt& r) { r.sig.pop_back(); }, "sig: hex of odd length (127)"},
      {"sig short", [](Receipt& r) { r.sig.resize(126); }, "sig has 63 bytes, not 64"},
      {"digest long", [](Receipt& r) { r.digest += "00"; }, "digest has 33 bytes, not 32"},
      {"prev not hex", [](Receipt& r) { r.prev[5] = 'g'; }, "prev: not a hex digit: g"},
      {"another member", [&](Receipt& r) { r.key = other; pool.seal(r); }, "the receipt names another member's key"},
      {"another pool", [&](Receipt& r) { r.pool_key = other; }, "the receipt names another pool key"},
      {"pool_key not hex", [](Receipt& r) { r.pool_key = "0xqq"; }, "pool_key: not a hex digit: q"},
      {"prev of another receipt", [&](Receipt& r) { r.prev = "0x" + other; pool.seal(r); },
       "not linked: prev 0x77777777777777 is not the last verified digest 0x"},
      {"digest of other fields", [](Receipt& r) { r.weight += 1; }, "the digest is not the message of the fields"},
      {"signature altered", [](Receipt& r) { r.sig[0] = r.sig[0] == '0' ? '1' : '0'; },
       "the signature does not verify under the pool key"},
      {"signature of another digest", [](Receipt& r) { r.sig = std::string(128, '0'); },
       "the signature does not verify under the pool key"},
      {"total one short", [&](Receipt& r) { r.total -= 1; pool.seal(r); },
       "the running total 11 is not the member's own count 12"},
      {"total overflows", [&](Receipt& r) { r.weight = UINT64_MAX; pool.seal(r); }, "the total overflows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto receipts = pool.chain({5, 7, 1});
    // Only the middle receipt is spoiled. Receipt 1 passes, and receipt 3's prev still holds the
    // digest receipt 2 had when the chain was built.
    c.spoil(receipts[1]);
    const auto report = verify_receipts(receipts, pool.key(), pool.member);
    ASSERT_TRUE(report.has_value()) << report.error().message;
    ASSERT_EQ(report->verdicts.size(), 3u);
    EXPECT_TRUE(report->verdicts[0].ok);
    EXPECT_FALSE(report->verdicts[1].ok);
    // The expected text names the start of receipt 1's digest where the chain stands there.
    const std::string link_end = receipts[0].digest.substr(0, 16);
    std::string reason = c.reason;
    if (reason.starts_with("not linked")) reason += link_end;
    EXPECT_EQ(report->verdicts[1].reason, reason);
    EXPECT_EQ(report->verdicts[1].share_hash, receipts[1].share_hash);
    // The bad receipt did not move the chain, so the next one is not linked to anything verified.
    EXPECT_EQ(report->verdicts[2].reason, "not linked: prev " + receipts[2].prev.substr(0, 16) +
                                              " is not the last verified digest 0x" + link_end);
    // Only receipt 1 counts: weight 5, total 5, and its digest last.
    EXPECT_EQ(report->verified, 1u);
    EXPECT_EQ(report->bad, 2u);
    EXPECT_EQ(report->weight_counted, 5u);
    EXPECT_EQ(report->pool_total, 5u);
    EXPECT_EQ(report->last_digest, receipts[0].digest);
  }
}

TEST(VerifyReceiptsTest, AFirstReceiptMustStartTheChain) {
  const Pool pool;
  auto receipts = pool.chain({5});
  // Resealed, so the digest and signature are good and the only fault is a prev that does not
  // match the all-zero start.
  receipts[0].prev = digits(filled(0xab));
  pool.seal(receipts[0]);
  const auto report = verify_receipts(receipts, pool.key(), pool.member);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->verdicts[0].reason,
            "not linked: prev abababababababab is not the last verified digest 0x0000000000000000");
  EXPECT_EQ(report->last_digest, std::string(64, '0'));
  EXPECT_EQ(report->pool_total, 0u);
}

TEST(VerifyReceiptsTest, NoReceipts) {
  const Pool pool;
  // With no receipts, the report holds the starting state: no totals and a zero digest.
  const auto report = verify_receipts({}, pool.key(), pool.member);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->receipts, 0u);
  EXPECT_EQ(report->verified, 0u);
  EXPECT_EQ(report->pool_total, 0u);
  EXPECT_EQ(report->last_digest, std::string(64, '0'));
  EXPECT_TRUE(report->verdicts.empty());
}

TEST(VerifyReceiptsTest, UnusableKeysEndTheRun) {
  const Pool pool;
  const auto receipts = pool.chain({5});
  const std::string off_curve = "02" + std::string(62, '0');  // OpenSSL would take it as a key
  struct Case {
    std::string pool_key, member_key, message;
  };
  // Keys are checked in order: pool key hex, member key hex, then the pool key as a curve point.
  // So the fifth case reports the member key even though its pool key is off the curve.
  const Case cases[] = {
      {pool.key().substr(0, 62), pool.member, "pool key has 31 bytes, not 32"},
      {"0xqq", pool.member, "pool key: not a hex digit: q"},
      {pool.key(), "", "member key has 0 bytes, not 32"},
      {off_curve, pool.member, "the pool key is not an Ed25519 point"},
      {off_curve, "abc", "member key: hex of odd length (3)"},
      {"ee" + std::string(60, 'f') + "7f", pool.member, "the pool key is not an Ed25519 point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pool_key + " / " + c.member_key);
    const auto report = verify_receipts(receipts, c.pool_key, c.member_key);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind, core::ErrorKind::Input);
    EXPECT_EQ(report.error().message, c.message);
  }
}

TEST(VerifyReceiptsTest, ASmallOrderPoolKeyIsNotRefusedOnItsOwn) {
  // Under the identity point as key, R = B and S = 1 verify for any digest in the cofactorless check.
  Receipt r;
  r.seq = 1;
  r.share_hash = digits(filled(0x10));
  r.key = digits(filled(0x22));
  r.weight = r.total = 4;
  r.digest = digits(receipt_digest(1, filled(0x10), filled(0x22), 4, 4, core::Hash32{}));
  r.sig = "5866666666666666666666666666666666666666666666666666666666666666" "01" + std::string(62, '0');
  // pool_key and prev are left empty, so neither is compared, and the member key passed is the
  // receipt's own key. Only the signature check stands between this receipt and a pass.
  const auto report = verify_receipts({r}, "01" + std::string(62, '0'), r.key);
  ASSERT_TRUE(report.has_value()) << report.error().message;
  EXPECT_EQ(report->verdicts[0].reason, "");
  EXPECT_EQ(report->verified, 1u);
}

}  // namespace
}  // namespace authority
