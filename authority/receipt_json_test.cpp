/*
 * Tests read_receipts and receipt_report_json. Small builders make valid receipt lines:
 * nine_elements gives the array fields through sig, and object_without gives an object of the
 * eight fields that may not be defaulted, with one of them left out and extra members spliced in
 * before the closing brace. The read tests cover every accepted line form, input with no receipts,
 * and the message of the first bad line. The report test pins the exact pretty JSON.
 */
#include "authority/receipts.h"

#include <gtest/gtest.h>

#include <string>

namespace authority {
namespace {

const std::string kHash = std::string(64, 'a');
const std::string kSig = std::string(128, 'b');

// The nine fields through sig as array elements.
std::string nine_elements() {
  // In order: seq 7, share_hash, key with a "0x" prefix, weight 5, total 12, digest, an empty
  // prev, pool_key and sig. Callers append job_id and nonce or leave them off.
  return R"(7,")" + kHash + R"(","0x)" + kHash + R"(",5,12,")" + kHash + R"(","",")" + kHash + R"(",")" + kSig + R"(")";
}

// An empty `left_out` keeps all eight members. `extra` must begin with a comma, because it is
// appended after the last member as is.
std::string object_without(std::string_view left_out, std::string_view extra = "") {
  std::string out = "{";
  const std::pair<std::string_view, std::string> members[] = {
      {"seq", "7"},           {"share_hash", "\"" + kHash + "\""}, {"key", "\"" + kHash + "\""},
      {"weight", "5"},        {"total", "12"},                      {"digest", "\"" + kHash + "\""},
      {"pool_key", "\"\""},   {"sig", "\"" + kSig + "\""},
  };
  for (const auto& [name, value] : members) {
    if (name == left_out) continue;
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(name) + "\":" + value;
  }
  return out + std::string(extra) + "}";
}

TEST(ReadReceiptsTest, ReadsEveryForm) {
  const std::string text = "\n" + object_without("") + "\r\n\r\n" +                              // line 2
                           "[" + nine_elements() + R"(,"job-9",3])" + "\n" +                      // line 4
                           R"({"jsonrpc":"2.0","method":"receipt","params":[)" + nine_elements() + "]}\n" +  // line 5
                           object_without("", R"(,"prev":"ab","job_id":"j","nonce":4,"seq":8,"other":[1])") + "\n  \t";
  const auto receipts = read_receipts(text);
  ASSERT_TRUE(receipts.has_value()) << core::error_text(receipts.error());
  ASSERT_EQ(receipts->size(), 4u);

  const Receipt& object = (*receipts)[0];
  // The object gives an empty pool_key and no prev, job_id or nonce, so those keep their defaults.
  // The array gives pool_key as kHash, and job_id and nonce at its end.
  EXPECT_EQ(object, (Receipt{7, kHash, kHash, 5, 12, kHash, "", "", kSig, "", 0}));
  const Receipt& array = (*receipts)[1];
  EXPECT_EQ(array, (Receipt{7, kHash, "0x" + kHash, 5, 12, kHash, "", kHash, kSig, "job-9", 3}));
  EXPECT_EQ((*receipts)[2], (Receipt{7, kHash, "0x" + kHash, 5, 12, kHash, "", kHash, kSig, "", 0}));
  // A member given twice: the later one counts.
  const Receipt& twice = (*receipts)[3];
  EXPECT_EQ(twice.seq, 8u);
  EXPECT_EQ(twice.prev, "ab");
  EXPECT_EQ(twice.job_id, "j");
  EXPECT_EQ(twice.nonce, 4u);
}

TEST(ReadReceiptsTest, NoReceipts) {
  for (const std::string_view text : {"", "\n", "\r\n  \n\t\n"}) {
    const auto receipts = read_receipts(text);
    ASSERT_TRUE(receipts.has_value());
    EXPECT_TRUE(receipts->empty());
  }
}

TEST(ReadReceiptsTest, TheFirstBadLineFailsTheRead) {
  struct Case {
    std::string text;
    std::string message;  // the whole message, or its start when it ends in "..."
  };
  const std::string good = object_without("") + "\n";
  const Case cases[] = {
      {good + "\n" + "{\"seq\": 1} x\n" + good, "line 3: trailing characters..."},
      {good + "not json", "line 2: ..."},
      {R"({"params":null})", "line 1: invalid type: unit value, expected struct Receipt"},
      {"5", "line 1: invalid type: integer `5`, expected struct Receipt"},
      {"\"receipt\"", "line 1: invalid type: string \"receipt\", expected struct Receipt"},
      {"[" + nine_elements().substr(0, nine_elements().rfind(',')) + "]",
       "line 1: invalid length 8, expected struct Receipt with 11 elements"},
      {R"([7,"a","b",5,12,"d","p"])", "line 1: invalid length 7, expected struct Receipt with 11 elements"},
      {R"([7,"a","b",5,12,"d"])", "line 1: invalid length 7, expected struct Receipt with 11 elements"},
      {R"([7,"a","b",5,12])", "line 1: invalid length 5, expected struct Receipt with 11 elements"},
      {"[]", "line 1: invalid length 0, expected struct Receipt with 11 elements"},
      {"[" + nine_elements() + R"(,"j",3,null])", "line 1: invalid length 12, expected fewer elements in array"},
      {R"([7,"a",3])", "line 1: invalid type: integer `3`, expected a string"},
      {object_without("sig"), "line 1: missing field `sig`"},
      {object_without("seq"), "line 1: missing field `seq`"},
      {object_without("", R"(,"job_id":5)"), "line 1: invalid type: integer `5`, expected a string"},
      {object_without("", R"(,"nonce":null)"), "line 1: invalid type: unit value, expected u64"},
      {object_without("", R"(,"nonce":-1)"), "line 1: invalid value: integer `-1`, expected u64"},
      {object_without("", R"(,"nonce":1.5)"), "line 1: invalid type: floating point `1.5`, expected u64"},
      // Members are read in the byte order of their names: digest before weight.
      {object_without("", R"(,"weight":"x","digest":5)"), "line 1: invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto receipts = read_receipts(c.text);
    ASSERT_FALSE(receipts.has_value());
    EXPECT_EQ(receipts.error().kind, core::ErrorKind::Input);
    // Messages whose tail comes from the JSON parser are matched only on their start.
    if (c.message.ends_with("...")) {
      EXPECT_TRUE(receipts.error().message.starts_with(c.message.substr(0, c.message.size() - 3)))
          << receipts.error().message;
    } else {
      EXPECT_EQ(receipts.error().message, c.message);
    }
  }
}

TEST(ReceiptReportJsonTest, MembersInDeclarationOrder) {
  ReceiptReport report;
  report.pool_key = "ab";
  report.member_key = "CD";
  report.receipts = 2;
  report.verified = 1;
  report.bad = 1;
  report.weight_counted = 5;
  report.pool_total = 5;
  report.last_digest = std::string(64, '0');
  // The second verdict checks that the largest u64 is written exactly, as an integer, and that a
  // quote in share_hash is escaped. share_hash is written as given, prefix and case included.
  report.verdicts = {{1, true, "", 5, 5, "0xAB"}, {2, false, "the total overflows", 18446744073709551615u, 0, "x\"y"}};
  EXPECT_EQ(receipt_report_json(report), R"({
  "pool_key": "ab",
  "member_key": "CD",
  "receipts": 2,
  "verified": 1,
  "bad": 1,
  "weight_counted": 5,
  "pool_total": 5,
  "last_digest": ")" + std::string(64, '0') + R"(",
  "verdicts": [
    {
      "seq": 1,
      "ok": true,
      "reason": "",
      "weight": 5,
      "total": 5,
      "share_hash": "0xAB"
    },
    {
      "seq": 2,
      "ok": false,
      "reason": "the total overflows",
      "weight": 18446744073709551615,
      "total": 0,
      "share_hash": "x\"y"
    }
  ]
})");
  // With no verdicts, the member is still written, as an empty array.
  report.verdicts.clear();
  EXPECT_NE(receipt_report_json(report).find("\"verdicts\": []"), std::string::npos);
}

}  // namespace
}  // namespace authority
