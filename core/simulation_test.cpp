/*
 * Checks expected_effects against call traces built by hand. Small helpers write frames, logs,
 * 32-byte words and padded address topics as JSON text, and simulate parses that text and reads it
 * for the wallet digit '1'. Each test compares the resulting Simulation, its records or only its
 * lines. Case tables run through one loop under SCOPED_TRACE, so a failing entry names itself. The
 * expected lines fix the wording of each sentence, the order of the sentences, the closing
 * sentence after a run without a failure, and what drops out when part of a trace cannot be read.
 */
#include "core/simulation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core {
namespace {

// Event topics: Keccak-256 of the signatures, as published for the token standards.
constexpr std::string_view kTransfer = "0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef";
constexpr std::string_view kApproval = "0x8c5be1e5ebec7d5bd14f71427d1e84f3dd0314c0f7b2291e5b200ac8c7c3b925";
constexpr std::string_view kApprovalForAll = "0x17307eab39ab6107e8899845ad3d59bd9653f200f220920489ca2b5937696c31";
constexpr std::string_view kTransferSingle = "0xc3d58168c5ae7397731d063d5bbf3d657854427343f4c083240f7aacaa2d0f62";
constexpr std::string_view kTransferBatch = "0x4a39dc06d4c0dbc64b70af90fd698a233a518aa5d07e595d983b8c0526c8f7fb";

// Addresses of one repeated digit need no checksum and have an obvious short form.
std::string addr(char digit) { return "0x" + std::string(40, digit); }
// The expected short form of addr(digit): 0x and the first six hex digits, a three-byte separator,
// then the last four digits.
std::string short_of(char digit) { return "0x" + std::string(6, digit) + "\xE2\x80\xA6" + std::string(4, digit); }
Address address(char digit) { return parse_address(addr(digit)).value(); }

// expected_effects is always asked about address(kWallet). The other three digits fill the
// counterparty, emitting-token and called-contract roles in the traces below.
const char kWallet = '1';
const char kOther = '2';
const char kToken = '3';
const char kContract = '4';

// An address as a log topic is left-padded with 24 zeros to 64 hex digits, one 32-byte word.
std::string topic_address(char digit) { return "0x" + std::string(24, '0') + std::string(40, digit); }
// A 32-byte word holding a small number, as 64 hex digits.
std::string word(std::uint64_t n) {
  // Only the low 64 bits are written. The loop fills the 16 digits from the right, four bits at a
  // time, so word(300) is 61 zeros followed by 12c.
  std::string hex = "0000000000000000";
  for (int i = 15; i >= 0; --i, n >>= 4) hex[static_cast<std::size_t>(i)] = "0123456789abcdef"[n & 15];
  return std::string(48, '0') + hex;
}
std::string json_text(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Topics are written as JSON strings in the order given. data_hex follows 0x, so an empty data_hex
// gives a data field of just 0x.
std::string log(char token, std::vector<std::string> topics, std::string data_hex) {
  std::string list;
  for (const std::string& topic : topics) list += (list.empty() ? "" : ",") + json_text(topic);
  return R"({"address":")" + addr(token) + R"(","topics":[)" + list + R"(],"data":"0x)" + data_hex + "\"}";
}

// extra holds further JSON members that are already written, such as value, type, input, error,
// logs or a nested calls array. It is joined with a comma only when non-empty.
std::string frame(char from, char to, std::string extra) {
  return R"({"from":")" + addr(from) + R"(","to":")" + addr(to) + "\"" + (extra.empty() ? "" : "," + extra) + "}";
}

// A parse failure is recorded together with the trace text, but the call still runs on a default
// JsonValue. The test therefore goes on, and its own expectations fail as well.
Simulation simulate(const std::string& trace) {
  auto json = parse_json(trace);
  EXPECT_TRUE(json.has_value()) << trace;
  return expected_effects(json.value_or(JsonValue()), address(kWallet));
}

// A run without a failure ends its lines with kClosing. When nothing is found, kNothing is the
// only line before it.
const std::string kClosing = "The chain may differ from this when the transaction lands";
const std::string kNothing = "Expected: nothing moves but the fee";

TEST(SimulationTest, TracesWithoutEffects) {
  // Non-objects, an empty object, and objects whose calls or logs have the wrong JSON type all
  // read as a trace with no effects.
  for (const std::string trace : {"null", "[]", "\"trace\"", "7", "{}", R"({"calls":"no"})", R"({"logs":{}})"}) {
    SCOPED_TRACE(trace);
    const Simulation simulation = simulate(trace);
    // No gas, no records and no failure, and exactly the two default lines.
    EXPECT_EQ(simulation, (Simulation{std::nullopt, {}, {}, {}, {}, {kNothing, kClosing}, std::nullopt}));
  }
}

// The reason is appended to the error after ": " only when it is a non-empty string. A reason
// without an error, or an error that is not a string, gives no failure. gasUsed is read only from
// a hex string that fits in 64 bits: 0x5208 gives 21000, while 2^64 written in hex, a JSON number
// and non-hex digits give none.
TEST(SimulationTest, FailureAndGas) {
  struct Case {
    std::string trace;
    std::optional<std::string> failure;
    std::optional<std::uint64_t> gas;
    std::string shown = {};  // the failure as its line shows it, when that differs from the failure
  };
  const Case cases[] = {
      {R"({"error":"execution reverted","revertReason":"not enough balance"})",
       "execution reverted: not enough balance", std::nullopt},
      // The contract's words reach the line escaped; the failure itself stays as the node gave it.
      {R"({"error":"reverted\u0085","revertReason":"\u202epay\u001b[2J\r\nnow\u200b\\"})",
       "reverted\u0085: \u202epay\x1b[2J\r\nnow\u200b\\", std::nullopt,
       R"(reverted\u0085: \u202epay\u001b[2J\r\nnow\u200b\\)"},
      {R"({"error":"execution reverted","revertReason":""})", "execution reverted", std::nullopt},
      {R"({"error":"execution reverted","revertReason":7})", "execution reverted", std::nullopt},
      {R"({"error":"out of gas"})", "out of gas", std::nullopt},
      {R"({"revertReason":"alone"})", std::nullopt, std::nullopt},
      {R"({"error":{"message":"object"}})", std::nullopt, std::nullopt},
      {R"({"error":null})", std::nullopt, std::nullopt},
      {R"({"gasUsed":"0x5208"})", std::nullopt, 21000},
      {R"({"gasUsed":"0xffffffffffffffff"})", std::nullopt, 0xffffffffffffffffULL},
      {R"({"gasUsed":"0x10000000000000000"})", std::nullopt, std::nullopt},
      {R"({"gasUsed":21000})", std::nullopt, std::nullopt},
      {R"({"gasUsed":"0xno"})", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    const Simulation simulation = simulate(c.trace);
    EXPECT_EQ(simulation.failure, c.failure);
    EXPECT_EQ(simulation.gas_used, c.gas);
    // A failing trace shows one line only, with no closing sentence. Without a failure, gas alone
    // changes nothing in the lines.
    if (c.failure) {
      const std::string shown = c.shown.empty() ? *c.failure : c.shown;
      EXPECT_EQ(simulation.lines, std::vector<std::string>{"This would fail: " + shown});
    } else {
      EXPECT_EQ(simulation.lines, (std::vector<std::string>{kNothing, kClosing}));
    }
  }
}

// The top frame carries an error, yet its 1 wei moving from the wallet is still recorded. Only the
// lines differ: they hold the failure alone and none of the effects.
TEST(SimulationTest, FailingCallIsStillWalked) {
  const Simulation simulation =
      simulate(frame(kWallet, kOther, R"("value":"0x1","error":"execution reverted","revertReason":"no")"));
  EXPECT_EQ(simulation.value_moves.size(), 1u);
  EXPECT_EQ(simulation.lines, std::vector<std::string>{"This would fail: execution reverted: no"});
}

// Each case lists the lines expected before kClosing, so the table checks wording, omissions and
// the order of the lines together.
TEST(SimulationTest, EffectLines) {
  // In the nested case, kContract is the target of both the top frame and its self-call, yet it is
  // listed once. The DELEGATECALL's 9 wei to the wallet and the zero-value CALL add no move, while
  // the CREATE2 frame's 1 CVN counts as arriving.
  const std::string to_contract_value = R"("value":"0x14d1120d7b160000")";  // 1.5 CVN
  // A Transfer with three topics reads its amount from the data as units. With a fourth topic and
  // empty data, it is one item whose id is that topic. Three topics with only two bytes of data
  // add nothing. An Approval's amount comes from the data, or from a fourth topic when there is
  // one, and it counts only when the wallet is the owner.
  struct Case {
    std::string why;
    std::string trace;
    std::vector<std::string> lines;  // before the closing line
  };
  // For the batch with offsets 64 and 160, the ids count 2 sits at word 2 with ids 1 and 2, and
  // the values count 2 sits at word 5 with values 2 and 3, so 5 items arrive. When both offsets
  // are 64, the count claims a million values but only 6 and 7 follow, giving 13. With offsets 64
  // and 96 and only two words of data, no count word exists, so nothing is added.
  const Case cases[] = {
      {"a plain payment from the wallet", frame(kWallet, kOther, to_contract_value),
       {"Expected: 1.5 CVN leaves you for " + short_of(kOther)}},
      {"empty call data lists no contract", frame(kWallet, kOther, to_contract_value + R"(,"input":"0x")"),
       {"Expected: 1.5 CVN leaves you for " + short_of(kOther)}},
      {"call data lists the contract, whatever the type",
       frame(kWallet, kContract, R"("input":"0x12","type":"STATICCALL")"), {"Contracts touched: " + short_of(kContract)}},
      {"a static call moves no value, even from the top", frame(kWallet, kOther, to_contract_value + R"(,"type":"STATICCALL")"),
       {kNothing}},
      {"one wei shows all 18 digits", frame(kOther, kWallet, R"("value":"0x1")"),
       {"Expected: 0.000000000000000001 CVN arrives from " + short_of(kOther)}},
      {"a payment to itself reads as leaving", frame(kWallet, kWallet, R"("value":"0xde0b6b3a7640000")"),
       {"Expected: 1 CVN leaves you for " + short_of(kWallet)}},
      {"a payment between others is not the wallet's", frame(kOther, kContract, R"("value":"0x5")"), {kNothing}},
      {"an unreadable value counts as zero", frame(kWallet, kOther, R"("value":"lots")"), {kNothing}},
      {"only a touched contract",
       frame(kWallet, kContract,
             R"("input":"0xa9059cbb","calls":[)" + frame(kContract, kOther, R"("type":"STATICCALL")") + "]"),
       {"Contracts touched: " + short_of(kContract)}},
      {"nested calls: delegate calls move nothing, a contract is listed once",
       frame(kWallet, kContract,
             R"("input":"0x01","calls":[)" + frame(kContract, kWallet, R"("type":"DELEGATECALL","value":"0x9")") +
                 "," + frame(kContract, kOther, R"("type":"CALL","value":"0x0")") + "," +
                 frame(kContract, kContract, R"("type":"CALL")") + "," +
                 frame(kOther, kWallet, R"("type":"CREATE2","value":"0xde0b6b3a7640000")") + "]"),
       {"Expected: 1 CVN arrives from " + short_of(kOther),
        "Contracts touched: " + short_of(kContract) + ", " + short_of(kOther) + ", " + short_of(kWallet)}},
      {"a token transfer to the wallet",
       frame(kWallet, kToken,
             R"("input":"0x01","logs":[)" +
                 log(kToken, {std::string(kTransfer), topic_address(kOther), topic_address(kWallet)}, word(5)) + "]"),
       {"Expected: 5 units of the token at " + short_of(kToken) + " arrive from " + short_of(kOther),
        "Contracts touched: " + short_of(kToken)}},
      {"a collection item leaving the wallet",
       frame(kWallet, kToken,
             R"("logs":[)" +
                 log(kToken,
                     {std::string(kTransfer), topic_address(kWallet), topic_address(kOther), "0x" + word(7)}, "") +
                 "]"),
       {"Expected: item 7 of the collection at " + short_of(kToken) + " leave you for " + short_of(kOther)}},
      {"a transfer with three topics and short data adds nothing",
       frame(kWallet, kToken,
             R"("logs":[)" + log(kToken, {std::string(kTransfer), topic_address(kOther), topic_address(kWallet)},
                                 "00ff") + "]"),
       {kNothing}},
      {"an unlimited approval",
       frame(kWallet, kToken,
             R"("logs":[)" +
                 log(kToken, {std::string(kApproval), topic_address(kWallet), topic_address(kOther)},
                     std::string(64, 'f')) +
                 "]"),
       {"Expected: " + short_of(kOther) + " may spend an UNLIMITED amount of the token at " + short_of(kToken) +
        " from now on"}},
      {"a limited approval",
       frame(kWallet, kToken,
             R"("logs":[)" +
                 log(kToken, {std::string(kApproval), topic_address(kWallet), topic_address(kOther)}, word(1)) + "]"),
       {"Expected: " + short_of(kOther) + " may spend up to 1 units of the token at " + short_of(kToken) +
        " (not unlimited)"}},
      {"an approval for an item id in the fourth topic",
       frame(kWallet, kToken,
             R"("logs":[)" +
                 log(kToken,
                     {std::string(kApproval), topic_address(kWallet), topic_address(kOther), "0x" + word(300)}, "") +
                 "]"),
       {"Expected: " + short_of(kOther) + " may spend up to 300 units of the token at " + short_of(kToken) +
        " (not unlimited)"}},
      {"an approval by another address to the wallet",
       frame(kWallet, kToken,
             R"("logs":[)" +
                 log(kToken, {std::string(kApproval), topic_address(kOther), topic_address(kWallet)}, word(1)) + "]"),
       {kNothing}},
      {"a collection-wide grant",
       frame(kWallet, kToken,
             R"("logs":[)" +
                 log(kToken, {std::string(kApprovalForAll), topic_address(kWallet), topic_address(kOther)}, word(1)) +
                 "]"),
       {"Expected: " + short_of(kOther) + " may move EVERY item of the collection at " + short_of(kToken) +
        " from now on"}},
      {"a collection-wide withdrawal",
       frame(kWallet, kToken,
             R"("logs":[)" +
                 log(kToken, {std::string(kApprovalForAll), topic_address(kWallet), topic_address(kOther)}, word(0)) +
                 "]"),
       {"Expected: " + short_of(kOther) + "'s permission over the collection at " + short_of(kToken) +
        " is withdrawn"}},
      {"a multi-token single transfer",
       frame(kWallet, kToken,
             R"("logs":[)" +
                 log(kToken,
                     {std::string(kTransferSingle), topic_address(kContract), topic_address(kOther),
                      topic_address(kWallet)},
                     word(9) + word(4)) +
                 "]"),
       {"Expected: 4 items of the collection at " + short_of(kToken) + " arrive from " + short_of(kOther)}},
      {"a batch paying the wallet 2 and 3",
       frame(kWallet, kToken,
             R"("logs":[)" +
                 log(kToken,
                     {std::string(kTransferBatch), topic_address(kContract), topic_address(kOther),
                      topic_address(kWallet)},
                     word(64) + word(160) + word(2) + word(1) + word(2) + word(2) + word(2) + word(3)) +
                 "]"),
       {"Expected: 5 items of the collection at " + short_of(kToken) + " arrive from " + short_of(kOther)}},
      {"a batch claiming far more values than its data holds",
       frame(kWallet, kToken,
             R"("logs":[)" +
                 log(kToken,
                     {std::string(kTransferBatch), topic_address(kContract), topic_address(kWallet),
                      topic_address(kOther)},
                     word(64) + word(64) + word(1000000) + word(6) + word(7)) +
                 "]"),
       {"Expected: 13 items of the collection at " + short_of(kToken) + " leave you for " + short_of(kOther)}},
      {"a batch whose count word lies past the data",
       frame(kWallet, kToken,
             R"("logs":[)" +
                 log(kToken,
                     {std::string(kTransferBatch), topic_address(kContract), topic_address(kWallet),
                      topic_address(kOther)},
                     word(64) + word(96)) +
                 "]"),
       {kNothing}},
      {"upper-case topics are recognised",
       frame(kWallet, kToken,
             R"("logs":[)" +
                 log(kToken, {"0XDDF252AD1BE2C89B69C2B068FC378DAA952BA7F163C4A11628F55A4DF523B3EF",
                              topic_address(kOther), topic_address(kWallet)},
                     word(5)) +
                 "]"),
       {"Expected: 5 units of the token at " + short_of(kToken) + " arrive from " + short_of(kOther)}},
      {"a topic 0 without 0x is not",
       frame(kWallet, kToken,
             R"("logs":[)" +
                 log(kToken, {std::string(kTransfer.substr(2)), topic_address(kOther), topic_address(kWallet)},
                     word(5)) +
                 "]"),
       {kNothing}},
      {"topics that are not text drop out and the rest move up",
       frame(kWallet, kToken,
             R"("logs":[{"address":")" + addr(kToken) + R"(","topics":[")" + std::string(kTransfer) + R"(",5,")" +
                 topic_address(kOther) + R"(",null,")" + topic_address(kWallet) + R"("],"data":"0x)" + word(5) +
                 "\"}]"),
       {"Expected: 5 units of the token at " + short_of(kToken) + " arrive from " + short_of(kOther)}},
      {"a log without a readable address is ignored",
       frame(kWallet, kToken,
             R"("logs":[{"address":"nowhere","topics":[")" + std::string(kTransfer) + R"(",")" +
                 topic_address(kOther) + R"(",")" + topic_address(kWallet) + R"("],"data":"0x)" + word(5) + "\"}]"),
       {kNothing}},
      {"lines come in kind order: value, tokens, approvals, contracts",
       frame(kWallet, kContract,
             R"("value":"0x1","input":"0x01","logs":[)" +
                 log(kToken, {std::string(kApproval), topic_address(kWallet), topic_address(kOther)}, word(1)) + "," +
                 log(kToken, {std::string(kTransfer), topic_address(kWallet), topic_address(kOther)}, word(2)) + "]"),
       {"Expected: 0.000000000000000001 CVN leaves you for " + short_of(kContract),
        "Expected: 2 units of the token at " + short_of(kToken) + " leave you for " + short_of(kOther),
        "Expected: " + short_of(kOther) + " may spend up to 1 units of the token at " + short_of(kToken) +
            " (not unlimited)",
        "Contracts touched: " + short_of(kContract)}},
  };
  // Non-string topics are removed before positions are read, so the topics Transfer, 5, other,
  // null, wallet read as a transfer from other to wallet. Lines are grouped by kind, so an
  // approval log written before a transfer log still shows after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Simulation simulation = simulate(c.trace);
    std::vector<std::string> expected = c.lines;
    // Every run here ends with kClosing, because none of these traces carries an error.
    expected.push_back(kClosing);
    EXPECT_EQ(simulation.lines, expected);
    EXPECT_EQ(simulation.failure, std::nullopt);
  }
}

// One top frame holds every record kind: 2 wei from the wallet to kToken, an Item transfer whose
// id 7 sits in the fourth topic, and an ApprovalForAll grant with no amount and with every_item
// and unlimited both set. The frame has no input, so no contract is listed.
TEST(SimulationTest, RecordsOfTheMoves) {
  const Simulation simulation = simulate(frame(
      kWallet, kToken,
      R"("value":"0x2","logs":[)" +
          log(kToken, {std::string(kTransfer), topic_address(kOther), topic_address(kWallet), "0x" + word(7)}, "") +
          "," + log(kToken, {std::string(kApprovalForAll), topic_address(kWallet), topic_address(kOther)}, word(1)) +
          "]"));
  EXPECT_EQ(simulation.value_moves, (std::vector<ValueMove>{{from_u64(2), address(kWallet), address(kToken)}}));
  EXPECT_EQ(simulation.token_moves,
            (std::vector<TokenMove>{
                {TokenMoveKind::Item, address(kToken), address(kOther), address(kWallet), from_u64(7)}}));
  EXPECT_EQ(simulation.approvals,
            (std::vector<ApprovalChange>{
                {std::nullopt, true, true, address(kToken), address(kWallet), address(kOther)}}));
  EXPECT_TRUE(simulation.contracts.empty());
}

// Offsets 64 and 64 put both arrays at word 2, with count 3 and values 2^256 - 1, 1 and 2^256 - 1.
// The total saturates at u256_max instead of wrapping.
TEST(SimulationTest, BatchTotalStopsAtTheLargestValue) {
  const std::string max_word(64, 'f');
  const Simulation simulation = simulate(frame(
      kWallet, kToken,
      R"("logs":[)" +
          log(kToken,
              {std::string(kTransferBatch), topic_address(kContract), topic_address(kOther), topic_address(kWallet)},
              word(64) + word(64) + word(3) + max_word + word(1) + max_word) +
          "]"));
  ASSERT_EQ(simulation.token_moves.size(), 1u);
  EXPECT_EQ(simulation.token_moves[0].amount, u256_max());
}

TEST(SimulationTest, FramesDeeperThan64AreIgnored) {
  // Frame d pays the wallet d + 1 wei; frames 0 to 64 are read, frame 65 and its logs are not.
  std::string trace;
  // The trace is built from the innermost frame outwards. Each pass wraps the trace so far in the
  // calls array of a new frame, so depth 0 ends up as the top frame.
  for (int depth = 65; depth >= 0; --depth) {
    // Each value is 0x followed by a full 64-digit word, leading zeros included.
    std::string extra = "\"value\":\"0x" + word(static_cast<std::uint64_t>(depth + 1)) + "\"";
    if (depth == 65) {
      extra += R"(,"logs":[)" +
               log(kToken, {std::string(kTransfer), topic_address(kOther), topic_address(kWallet)}, word(5)) + "]";
    }
    if (!trace.empty()) extra += ",\"calls\":[" + trace + "]";
    trace = frame(kOther, kWallet, extra);
  }
  const Simulation simulation = simulate(trace);
  // Frames 0 to 64 give 65 moves. The last in walk order belongs to frame 64 and is worth 65 wei,
  // and the Transfer log in frame 65 is never read.
  ASSERT_EQ(simulation.value_moves.size(), 65u);
  EXPECT_EQ(simulation.value_moves.back().value, from_u64(65));
  EXPECT_TRUE(simulation.token_moves.empty());
}

}  // namespace
}  // namespace core
