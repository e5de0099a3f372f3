/*
 * Tests the free RPC wrappers of node_calls against a FakeNode, which hands out scripted replies
 * in the order they were queued and records every request it receives. The tests check the exact
 * JSON bodies sent, how answers become quantities, hashes, headers, fees, bytes or raw JSON, and
 * which answers become Rpc or Input errors. Retry and fall-back rules are checked through the
 * sequence of recorded requests. A client numbers its requests from 1, so tests that count
 * requests or compare ids build a new FakeNode and RpcClient for each case. The last test decodes
 * bond words directly, with no node.
 */
#include "rpc/node_calls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/hex.h"
#include "core/simulation.h"
#include "testing/fake_node.h"

namespace rpc {
namespace {

using core::ErrorKind;
using core::JsonValue;
using corvan_testing::FakeNode;
using corvan_testing::Reply;
using corvan_testing::body_reply;
using corvan_testing::error_reply;
using corvan_testing::result_reply;

// A development account; its EIP-55 text as the development chain prints it.
constexpr std::string_view kAccountText = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";

// The twenty bytes behind kAccountText, so that calls taking an Address can be matched against
// that text in request bodies.
core::Address account() {
  core::Address address;
  const std::uint8_t bytes[20] = {0xf3, 0x9f, 0xd6, 0xe5, 0x1a, 0xad, 0x88, 0xf6, 0xf4, 0xce,
                                  0x6a, 0xb8, 0x82, 0x72, 0x79, 0xcf, 0xff, 0xb9, 0x22, 0x66};
  std::copy(std::begin(bytes), std::end(bytes), address.bytes.begin());
  return address;
}

// A hash that is zero except for its first and last bytes; hash_of(1, 2) is written as hash_hex
// below: 0x01, sixty-two zero digits, then 02.
core::Hash32 hash_of(std::uint8_t first, std::uint8_t last) {
  core::Hash32 hash{};
  hash.front() = first;
  hash.back() = last;
  return hash;
}

// Only for literals known to be valid quantities: value() throws if from_quantity fails, and that
// aborts the test instead of reporting a mismatch.
core::U256 u256(std::string_view quantity) { return core::from_quantity(quantity).value(); }

class NodeCallsTest : public ::testing::Test {
 protected:
  // Raw request bodies, in the order the fake node received them.
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& request : node.requests()) out.push_back(request.body);
    return out;
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& request : node.requests()) out.push_back(request.method());
    return out;
  }
  // Checks both the kind and the exact message; node errors come back prefixed with the method
  // name and ": ".
  static void expect_rpc_failure(const core::Error& error, std::string_view message) {
    EXPECT_EQ(error.kind, ErrorKind::Rpc);
    EXPECT_EQ(error.message, message);
  }

  // node must stay declared before client, because client is built from node.url() and members are
  // initialised in declaration order.
  FakeNode node;
  RpcClient client{node.url()};
};

// Every reply is queued before any call is made, so call i takes reply i and id i + 1. Each reply
// is only chosen so that its call succeeds. What is compared is the exact compact body: key order,
// block tags and hex case.
TEST_F(NodeCallsTest, RequestsCarryTheParamsOfEachCall) {
  JsonValue call_object = JsonValue::object();
  call_object.set("to", JsonValue::string(std::string(kAccountText)));
  call_object.set("value", JsonValue::string("0x1"));
  struct Case {
    std::function<bool(RpcClient&)> call;
    std::string reply;
    std::string body;
  };
  const std::string hash_hex = "0x0100000000000000000000000000000000000000000000000000000000000002";
  const Case cases[] = {
      {[](RpcClient& c) { return chain_id(c).has_value(); }, "\"0x1\"",
       R"({"id":1,"jsonrpc":"2.0","method":"eth_chainId","params":[]})"},
      {[](RpcClient& c) { return block_number(c).has_value(); }, "\"0x1\"",
       R"({"id":2,"jsonrpc":"2.0","method":"eth_blockNumber","params":[]})"},
      {[](RpcClient& c) { return genesis_hash(c).has_value(); }, R"({"hash":"0xab"})",
       R"({"id":3,"jsonrpc":"2.0","method":"eth_getBlockByNumber","params":["0x0",false]})"},
      {[](RpcClient& c) { return block_by_number(c, 0).has_value(); }, "null",
       R"({"id":4,"jsonrpc":"2.0","method":"eth_getBlockByNumber","params":["0x0",false]})"},
      {[](RpcClient& c) { return block_header(c, 300).has_value(); }, "null",
       R"({"id":5,"jsonrpc":"2.0","method":"eth_getBlockByNumber","params":["0x12c",false]})"},
      {[](RpcClient& c) { return transaction_by_hash(c, hash_of(1, 2)).has_value(); }, "null",
       R"({"id":6,"jsonrpc":"2.0","method":"eth_getTransactionByHash","params":[")" + hash_hex + "\"]}"},
      {[](RpcClient& c) { return transaction_receipt(c, hash_of(1, 2)).has_value(); }, "null",
       R"({"id":7,"jsonrpc":"2.0","method":"eth_getTransactionReceipt","params":[")" + hash_hex + "\"]}"},
      {[](RpcClient& c) { return nonce(c, account()).has_value(); }, "\"0x1\"",
       R"({"id":8,"jsonrpc":"2.0","method":"eth_getTransactionCount","params":[")" + std::string(kAccountText) +
           R"(","pending"]})"},
      {[](RpcClient& c) { return balance(c, account()).has_value(); }, "\"0x1\"",
       R"({"id":9,"jsonrpc":"2.0","method":"eth_getBalance","params":[")" + std::string(kAccountText) +
           R"(","latest"]})"},
      {[&](RpcClient& c) { return estimate_gas(c, call_object).has_value(); }, "\"0x5208\"",
       R"({"id":10,"jsonrpc":"2.0","method":"eth_estimateGas","params":[{"to":")" + std::string(kAccountText) +
           R"(","value":"0x1"}]})"},
      {[&](RpcClient& c) { return call(c, call_object).has_value(); }, "\"0x\"",
       R"({"id":11,"jsonrpc":"2.0","method":"eth_call","params":[{"to":")" + std::string(kAccountText) +
           R"(","value":"0x1"},"pending"]})"},
      {[](RpcClient& c) {
         // Sent as lowercase hex, "0x02ab", in the single params entry.
         const std::uint8_t raw[] = {0x02, 0xAB};
         return send_raw_transaction(c, raw).has_value();
       },
       "\"" + hash_hex + "\"", R"({"id":12,"jsonrpc":"2.0","method":"eth_sendRawTransaction","params":["0x02ab"]})"},
      {[&](RpcClient& c) { return trace_call(c, call_object).has_value(); }, "{}",
       R"({"id":13,"jsonrpc":"2.0","method":"debug_traceCall","params":[{"to":")" + std::string(kAccountText) +
           R"(","value":"0x1"},"latest",{"tracer":"callTracer","tracerConfig":{"withLog":true}}]})"},
      {[](RpcClient& c) { return bond_of(c, hash_of(1, 2), "latest").has_value(); }, "null",
       R"({"id":14,"jsonrpc":"2.0","method":"corvan_bondOf","params":[")" + hash_hex + R"(","latest"]})"},
      {[](RpcClient& c) { return bond_of(c, hash_of(1, 2), "0x10").has_value(); }, "null",
       R"({"id":15,"jsonrpc":"2.0","method":"corvan_bondOf","params":[")" + hash_hex + R"(","0x10"]})"},
      {[](RpcClient& c) { return sortition(c).has_value(); }, R"({"seed":"0x1"})",
       R"({"id":16,"jsonrpc":"2.0","method":"corvan_sortition","params":[]})"},
      {[](RpcClient& c) { return authority_state(c).has_value(); }, R"({"active":true})",
       R"({"id":17,"jsonrpc":"2.0","method":"corvan_authority","params":[]})"},
  };
  // The replies are consumed in order, so this loop and the call loop must walk the cases in the
  // same order.
  for (const Case& c : cases) node.script(result_reply(c.reply));
  for (const Case& c : cases) {
    // Labels any failure with the body this case expects.
    SCOPED_TRACE(c.body);
    EXPECT_TRUE(c.call(client));
  }
  const auto sent = bodies();
  // Asserting the count first keeps cases[i] in bounds in the comparison loop.
  ASSERT_EQ(sent.size(), std::size(cases));
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], cases[i].body);
}

// Every case runs against each of the four calls that return a 64-bit quantity, because they share
// one reader. A "0X" prefix is accepted and 2^64 - 1 fits. A JSON number or null fails as Rpc,
// 2^64 fails as Rpc naming the call, and an empty string or non-hex digits fail as Input with any
// message.
TEST_F(NodeCallsTest, QuantityAnswers) {
  struct Case {
    std::string reply;
    std::optional<std::uint64_t> value;
    // Read only for cases without a value.
    ErrorKind kind = ErrorKind::Rpc;
    std::string failure;
  };
  const Case cases[] = {
      {"\"0x7\"", 7},
      {"\"0X7\"", 7},
      {"\"0xffffffffffffffff\"", 0xffffffffffffffffULL},
      {"7", std::nullopt, ErrorKind::Rpc, "quantity is not a string"},
      {"null", std::nullopt, ErrorKind::Rpc, "quantity is not a string"},
      {"\"0x10000000000000000\"", std::nullopt, ErrorKind::Rpc, "{} does not fit"},
      {"\"\"", std::nullopt, ErrorKind::Input, ""},
      {"\"0xzz\"", std::nullopt, ErrorKind::Input, ""},
  };
  struct Call {
    std::string name;
    std::function<core::Result<std::uint64_t>(RpcClient&)> call;
  };
  const Call calls[] = {
      {"chain id", [](RpcClient& c) { return chain_id(c); }},
      {"block number", [](RpcClient& c) { return block_number(c); }},
      {"nonce", [](RpcClient& c) { return nonce(c, account()); }},
      {"gas estimate", [](RpcClient& c) { return estimate_gas(c, JsonValue::object()); }},
  };
  // One node serves all thirty-two exchanges; scripting each reply right before its call keeps
  // every reply paired with its call.
  for (const Call& call : calls) {
    for (const Case& c : cases) {
      SCOPED_TRACE(call.name + " answering " + c.reply);
      node.script(result_reply(c.reply));
      const auto result = call.call(client);
      if (c.value) {
        ASSERT_TRUE(result.has_value()) << core::error_text(result.error());
        EXPECT_EQ(*result, *c.value);
        continue;
      }
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, c.kind);
      if (c.kind == ErrorKind::Rpc) {
        // The call name fills the placeholder: "{} does not fit" for nonce becomes "nonce does not
        // fit". "quantity is not a string" has no placeholder and is expected unchanged.
        EXPECT_EQ(result.error().message, core::fill(c.failure, {call.name}));
      }
    }
  }
}

// The node's own message is kept, prefixed with the method that was refused.
TEST_F(NodeCallsTest, NodeErrorsPassThrough) {
  node.script(error_reply("gas required exceeds allowance (0)"));
  const auto estimate = estimate_gas(client, JsonValue::object());
  ASSERT_FALSE(estimate.has_value());
  expect_rpc_failure(estimate.error(), "eth_estimateGas: gas required exceeds allowance (0)");
}

// Two replies are queued and consumed in order. Balance is read as 256 bits, so 2^255 fits, but a
// bare JSON number still fails like any quantity.
TEST_F(NodeCallsTest, BalanceIsA256BitQuantity) {
  node.script(result_reply("\"0x8000000000000000000000000000000000000000000000000000000000000000\""));
  node.script(result_reply("123"));
  const auto big = balance(client, account());
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(*big, u256("0x8000000000000000000000000000000000000000000000000000000000000000"));
  const auto number = balance(client, account());
  ASSERT_FALSE(number.has_value());
  expect_rpc_failure(number.error(), "quantity is not a string");
}

// Only the block's "hash" member counts, and it is lowercased but not checked as hex: "0XAb-Not
// Hex ÄÖ" becomes "0xab-not hex ÄÖ", with the non-ASCII letters left as they are. A null block, a
// non-object, or a missing, null or numeric hash all give the same failure.
TEST_F(NodeCallsTest, GenesisHash) {
  struct Case {
    std::string reply;
    std::string hash;  // empty: "the node has no genesis block"
  };
  const Case cases[] = {
      {R"({"hash":"0xABCDEF0123456789abcdef"})", "0xabcdef0123456789abcdef"},
      {R"({"hash":"0XAb-Not Hex ÄÖ"})", "0xab-not hex ÄÖ"},
      {"null", ""},
      {R"("0xab")", ""},
      {R"({"number":"0x0"})", ""},
      {R"({"hash":null})", ""},
      {R"({"hash":12})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    node.script(result_reply(c.reply));
    const auto hash = genesis_hash(client);
    // An empty expected hash selects the failure branch.
    if (!c.hash.empty()) {
      ASSERT_TRUE(hash.has_value());
      EXPECT_EQ(*hash, c.hash);
    } else {
      ASSERT_FALSE(hash.has_value());
      expect_rpc_failure(hash.error(), "the node has no genesis block");
    }
  }
}

// These three calls wrap an optional in the Result. A null answer is an empty optional, and any
// other JSON, even a string or an array, is kept untouched. Replies are queued in call order:
// null, then a value, for each call.
TEST_F(NodeCallsTest, NullAnswersAreNoneOtherValuesAreKept) {
  node.script(result_reply("null"));
  node.script(result_reply(R"({"number":"0x1"})"));
  node.script(result_reply("null"));
  node.script(result_reply("\"odd\""));
  node.script(result_reply("null"));
  node.script(result_reply("[1]"));
  const auto no_block = block_by_number(client, 1);
  const auto block = block_by_number(client, 1);
  const auto no_tx = transaction_by_hash(client, hash_of(0, 0));
  const auto tx = transaction_by_hash(client, hash_of(0, 0));
  const auto no_receipt = transaction_receipt(client, hash_of(0, 0));
  const auto receipt = transaction_receipt(client, hash_of(0, 0));
  // Every outer Result must succeed before the inner optionals are dereferenced.
  ASSERT_TRUE(no_block && block && no_tx && tx && no_receipt && receipt);
  EXPECT_FALSE(no_block->has_value());
  EXPECT_EQ(core::to_json(block->value()), R"({"number":"0x1"})");
  EXPECT_FALSE(no_tx->has_value());
  EXPECT_EQ(core::to_json(tx->value()), R"("odd")");
  EXPECT_FALSE(no_receipt->has_value());
  EXPECT_EQ(core::to_json(receipt->value()), "[1]");
}

// The header takes difficulty and timestamp from a block object, and a missing member reads as
// zero. A timestamp over 64 bits reads as 0 instead of failing. A non-object block gives a default
// Header, a null block a success holding nullopt, and a present non-string member fails as Rpc.
TEST_F(NodeCallsTest, BlockHeader) {
  struct Case {
    std::string reply;
    std::optional<core::Header> header;  // none with an empty failure: the block is null
    ErrorKind kind = ErrorKind::Rpc;
    std::string failure;
  };
  const Case cases[] = {
      {R"({"difficulty":"0x2","timestamp":"0x64"})", core::Header{core::from_u64(2), 100}},
      {R"({"timestamp":"0x64"})", core::Header{core::U256{}, 100}},
      {R"({"difficulty":"0x2"})", core::Header{core::from_u64(2), 0}},
      {R"({"difficulty":"0x2","timestamp":"0x10000000000000000"})", core::Header{core::from_u64(2), 0}},
      {R"("a block that is no object")", core::Header{}},
      {"null", std::nullopt},
      {R"({"difficulty":2,"timestamp":"0x64"})", std::nullopt, ErrorKind::Rpc, "quantity is not a string"},
      {R"({"difficulty":null})", std::nullopt, ErrorKind::Rpc, "quantity is not a string"},
      {R"({"difficulty":"0x2","timestamp":null})", std::nullopt, ErrorKind::Rpc, "quantity is not a string"},
      // difficulty is read first: its reader's error wins over the timestamp's
      {R"({"difficulty":"0xzz","timestamp":5})", std::nullopt, ErrorKind::Input, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    node.script(result_reply(c.reply));
    const auto header = block_header(client, 7);
    // Success is expected when a header is given or the failure is empty, which includes the null
    // block (nullopt). The Input case also has an empty failure, so its kind is checked before the
    // success path.
    if (c.header || c.failure.empty()) {
      if (c.kind == ErrorKind::Input) {
        ASSERT_FALSE(header.has_value());
        EXPECT_EQ(header.error().kind, ErrorKind::Input);
        continue;
      }
      ASSERT_TRUE(header.has_value()) << core::error_text(header.error());
      EXPECT_EQ(*header, c.header);
      continue;
    }
    ASSERT_FALSE(header.has_value());
    expect_rpc_failure(header.error(), c.failure);
  }
}

// The base fee comes from the pending block. It falls back to the latest block only when the
// pending block is null or lacks a string baseFeePerGas, not when the request fails. A tip of 0,
// or a failed tip request, becomes 1 gwei. The maximum is twice the base fee plus the tip: 2·100 +
// 1000000000 = 1000000200, and 2·1000000000 + 2000000000 = 4000000000.
TEST_F(NodeCallsTest, Fees) {
  // Params of the two block requests; "[]" marks the tip request.
  const std::string pending = R"(["pending",false])";
  const std::string latest = R"(["latest",false])";
  struct Case {
    std::string why;
    std::vector<Reply> replies;
    std::vector<std::string> params_sent;  // compact params of each request, in order
    std::optional<Fees> fees;
    std::string failure;  // Rpc message; "input" for an error of the quantity reader
  };
  // 2^255 overflows 256 bits when doubled. 2^255 - 1 doubles to 2^256 - 2, and then adding the 1
  // gwei tip overflows.
  const std::string two_255 = "\"0x8000000000000000000000000000000000000000000000000000000000000000\"";
  const std::string half_max = "\"0x7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\"";
  const Case cases[] = {
      {"base fee 100 and a tip of 0",
       {result_reply(R"({"baseFeePerGas":"0x64"})"), result_reply("\"0x0\"")},
       {pending, "[]"},
       Fees{core::from_u64(100), core::from_u64(1000000000), core::from_u64(1000000200)},
       ""},
      {"the node does not know eth_maxPriorityFeePerGas",
       {result_reply(R"({"baseFeePerGas":"0x64"})"), error_reply("the method eth_maxPriorityFeePerGas does not exist")},
       {pending, "[]"},
       Fees{core::from_u64(100), core::from_u64(1000000000), core::from_u64(1000000200)},
       ""},
      {"the tip request fails in transport, as an HTTP error or with no result",
       {result_reply(R"({"baseFeePerGas":"0x64"})"), Reply{.close = true}},
       {pending, "[]"},
       Fees{core::from_u64(100), core::from_u64(1000000000), core::from_u64(1000000200)},
       ""},
      {"a tip of 2 gwei",
       {result_reply(R"({"baseFeePerGas":"0x3b9aca00"})"), result_reply("\"0x77359400\"")},
       {pending, "[]"},
       Fees{core::from_u64(1000000000), core::from_u64(2000000000), core::from_u64(4000000000)},
       ""},
      {"pending base fee null: the latest block's",
       {result_reply(R"({"baseFeePerGas":null})"), result_reply(R"({"baseFeePerGas":"0x64"})"),
        result_reply("\"0x0\"")},
       {pending, latest, "[]"},
       Fees{core::from_u64(100), core::from_u64(1000000000), core::from_u64(1000000200)},
       ""},
      {"pending block null: the latest block's",
       {result_reply("null"), result_reply(R"({"baseFeePerGas":"0x64"})"), result_reply("\"0x0\"")},
       {pending, latest, "[]"},
       Fees{core::from_u64(100), core::from_u64(1000000000), core::from_u64(1000000200)},
       ""},
      {"neither block has a base fee",
       {result_reply(R"({"number":"0x1"})"), result_reply(R"({"baseFeePerGas":null})")},
       {pending, latest},
       std::nullopt,
       "the node reports no base fee: is EIP-1559 live?"},
      {"the pending request fails: no fall-back",
       {error_reply("pending block unavailable")},
       {pending},
       std::nullopt,
       "eth_getBlockByNumber: pending block unavailable"},
      {"the latest request fails",
       {result_reply("{}"), Reply{.close = true}},
       {pending, latest},
       std::nullopt,
       "eth_getBlockByNumber: Empty reply from server"},
      {"a base fee that is a number",
       {result_reply(R"({"baseFeePerGas":100})")},
       {pending},
       std::nullopt,
       "quantity is not a string"},
      {"a tip that is null",
       {result_reply(R"({"baseFeePerGas":"0x64"})"), result_reply("null")},
       {pending, "[]"},
       std::nullopt,
       "quantity is not a string"},
      {"a tip that is no quantity",
       {result_reply(R"({"baseFeePerGas":"0x64"})"), result_reply("\"0xnope\"")},
       {pending, "[]"},
       std::nullopt,
       "input"},
      {"base fee 2^255 overflows in the doubling",
       {result_reply(R"({"baseFeePerGas":)" + two_255 + "}"), result_reply("\"0x0\"")},
       {pending, "[]"},
       std::nullopt,
       "fee arithmetic overflow"},
      {"base fee 2^255 - 1 overflows in the sum",
       {result_reply(R"({"baseFeePerGas":)" + half_max + "}"), result_reply("\"0x0\"")},
       {pending, "[]"},
       std::nullopt,
       "fee arithmetic overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh node and client per case, so the recorded requests start empty and ids restart at 1.
    FakeNode fake;
    for (const Reply& reply : c.replies) fake.script(reply);
    RpcClient fresh(fake.url());
    const auto fees = rpc::fees(fresh);
    std::vector<std::string> params;
    // Only the params are compared, as compact JSON.
    for (const auto& request : fake.requests()) params.push_back(core::to_json(request.params()));
    EXPECT_EQ(params, c.params_sent);
    if (c.fees) {
      ASSERT_TRUE(fees.has_value()) << core::error_text(fees.error());
      EXPECT_EQ(*fees, *c.fees);
    } else if (c.failure == "input") {
      ASSERT_FALSE(fees.has_value());
      EXPECT_EQ(fees.error().kind, ErrorKind::Input);
    } else {
      ASSERT_FALSE(fees.has_value());
      expect_rpc_failure(fees.error(), c.failure);
    }
  }
}

// eth_call first asks at "pending" and retries once at "latest" only when the node's error
// contains "pending" or "not found", case-sensitively. Transport failures and other node errors
// end at once, and after a retry the second outcome is final. A null or numeric result decodes as
// empty bytes, "0x".
TEST_F(NodeCallsTest, CallRetriesOnceAtLatestOnlyForPendingOrNotFound) {
  struct Case {
    std::string why;
    std::vector<Reply> replies;
    std::vector<std::string> blocks_asked;
    std::string outcome;  // hex of the bytes, or the failure's message
  };
  const Case cases[] = {
      {"success at pending", {result_reply("\"0x1234\"")}, {"pending"}, "0x1234"},
      {"empty hex", {result_reply("\"0x\"")}, {"pending"}, "0x"},
      {"null", {result_reply("null")}, {"pending"}, "0x"},
      {"a number", {result_reply("5")}, {"pending"}, "0x"},
      {"pending refused", {error_reply("pending block is not available"), result_reply("\"0xab\"")},
       {"pending", "latest"}, "0xab"},
      {"header not found", {error_reply("header not found"), result_reply("\"0xab\"")}, {"pending", "latest"}, "0xab"},
      {"the second failure is the outcome",
       {error_reply("unknown block: pending"), error_reply("execution reverted")},
       {"pending", "latest"},
       "eth_call: execution reverted"},
      {"never a third attempt",
       {error_reply("pending"), error_reply("pending again"), result_reply("\"0x01\"")},
       {"pending", "latest"},
       "eth_call: pending again"},
      {"another failure ends at once", {error_reply("execution reverted"), result_reply("\"0xab\"")}, {"pending"},
       "eth_call: execution reverted"},
      {"the substrings are case-sensitive", {error_reply("Not Found"), result_reply("\"0xab\"")}, {"pending"},
       "eth_call: Not Found"},
      {"a transport failure is no reason to retry", {Reply{.close = true}}, {"pending"},
       "eth_call: Empty reply from server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeNode fake;
    for (const Reply& reply : c.replies) fake.script(reply);
    RpcClient fresh(fake.url());
    JsonValue call_object = JsonValue::object();
    call_object.set("to", JsonValue::string(std::string(kAccountText)));
    const auto bytes = call(fresh, call_object);
    std::vector<std::string> blocks;
    for (const auto& request : fake.requests()) {
      const auto params = request.params();
      // Every attempt sends the call object unchanged plus one block tag; only the tag differs
      // between attempts.
      ASSERT_EQ(params.as_array()->size(), 2u);
      EXPECT_EQ(params.as_array()->at(0), call_object);
      blocks.push_back(*params.as_array()->at(1).as_string());
    }
    EXPECT_EQ(blocks, c.blocks_asked);
    // The outcome is the bytes' hex on success, otherwise the full error message.
    EXPECT_EQ(bytes ? core::hex_encode(*bytes) : bytes.error().message, c.outcome);
  }
}

// Odd-length hex ("0x123") cannot be decoded to bytes and surfaces as an Input error, not an Rpc
// one.
TEST_F(NodeCallsTest, CallPassesHexErrorsThrough) {
  node.script(result_reply("\"0x123\""));
  const auto bytes = call(client, JsonValue::object());
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().kind, ErrorKind::Input);
}

// Six replies are consumed in order: a 32-byte hash, 31 bytes, 33 bytes, null, non-hex, and a node
// refusal. The answer must decode to exactly 32 bytes. Both wrong lengths and null share one Rpc
// message, non-hex is an Input error, and the refusal keeps the method prefix.
TEST_F(NodeCallsTest, SendRawTransactionWantsA32ByteHash) {
  const std::string hash = "0x" + std::string(64, 'a');
  node.script(result_reply("\"" + hash + "\""));
  node.script(result_reply("\"0x" + std::string(62, 'a') + "\""));
  node.script(result_reply("\"0x" + std::string(66, 'a') + "\""));
  node.script(result_reply("null"));
  node.script(result_reply("\"0xzz\""));
  node.script(error_reply("nonce too low"));
  const std::uint8_t raw[] = {1, 2, 3};
  const auto good = send_raw_transaction(client, raw);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(core::hex_encode(*good), hash);
  // Takes the 62-digit, 66-digit and null replies.
  for (int i = 0; i < 3; ++i) {
    const auto wrong = send_raw_transaction(client, raw);
    ASSERT_FALSE(wrong.has_value());
    expect_rpc_failure(wrong.error(), "the node returned a hash of the wrong length");
  }
  const auto not_hex = send_raw_transaction(client, raw);
  ASSERT_FALSE(not_hex.has_value());
  EXPECT_EQ(not_hex.error().kind, ErrorKind::Input);
  const auto refused = send_raw_transaction(client, raw);
  ASSERT_FALSE(refused.has_value());
  expect_rpc_failure(refused.error(), "eth_sendRawTransaction: nonce too low");
}

// The chain's own methods return the raw JSON. A null answer is a success holding a null value,
// not an absent optional, and an unknown-method error passes through with its prefix.
TEST_F(NodeCallsTest, RawAnswersOfTheChainsOwnMethods) {
  node.script(result_reply("null"));
  node.script(result_reply(R"({"bond":{"amount":"0x10"},"key":"0x01"})"));
  node.script(result_reply(R"({"epoch":3,"seats":[1,2]})"));
  node.script(error_reply("the method corvan_sortition does not exist"));
  const auto none = bond_of(client, hash_of(0, 1), "latest");
  const auto bond = bond_of(client, hash_of(0, 1), "0x0");
  const auto draw = sortition(client);
  const auto unknown = sortition(client);
  // unknown is left out because it is expected to fail.
  ASSERT_TRUE(none && bond && draw);
  EXPECT_TRUE(none->is_null());
  EXPECT_EQ(core::to_json(*bond), R"({"bond":{"amount":"0x10"},"key":"0x01"})");
  EXPECT_EQ(core::to_json(*draw), R"({"epoch":3,"seats":[1,2]})");
  ASSERT_FALSE(unknown.has_value());
  expect_rpc_failure(unknown.error(), "corvan_sortition: the method corvan_sortition does not exist");
}

TEST_F(NodeCallsTest, DeepCallTraceReachesTheSimulation) {
  // 70 nested frames, each paying the account 1 wei: about 140 levels of JSON, more than a signer request
  // may nest, and deeper than the 65 frames the simulation reads.
  const std::string other = "0x2222222222222222222222222222222222222222";
  std::string frame;
  // Built from the inside out: depth 69 comes first with no calls, and each later pass wraps the
  // previous frame as its only child. The final frame is the outermost of the seventy.
  for (int depth = 69; depth >= 0; --depth) {
    std::string calls = frame.empty() ? "" : ",\"calls\":[" + frame + "]";
    frame = R"({"from":")" + other + R"(","to":")" + std::string(kAccountText) + R"(","value":"0x1")" + calls + "}";
  }
  node.script(result_reply(frame));
  // The test expects trace_call to accept this nesting and return the whole trace.
  const auto trace = trace_call(client, JsonValue::object());
  ASSERT_TRUE(trace.has_value()) << core::error_text(trace.error());
  const core::Simulation simulation = core::expected_effects(*trace, account());
  // Each frame it reads pays the account 1 wei, so the value moves count the frames read: 65 of
  // the 70.
  EXPECT_EQ(simulation.value_moves.size(), 65u);
  EXPECT_EQ(simulation.lines.size(), 67u);  // 65 arrivals, the contracts touched, the closing line
}

// The answer is read as 32-byte words: the key from word 0, the account ending at byte 63, the
// last byte of word 1, and the amount from word 2, big-endian (byte 95 = 5 gives 5). With only
// three words there is no exit. Two words are enough for a bond; 63 bytes or none are not.
TEST(BondOrNoneTest, AnswersShorterThanTwoWordsAreNoBond) {
  core::Bytes answer(96, 0);
  answer[0] = 0xAA;       // key, word 0
  answer[63] = 0x66;      // account, last byte of word 1
  answer[95] = 0x05;      // amount, word 2
  const auto bond = bond_or_none(answer);
  ASSERT_TRUE(bond.has_value());
  EXPECT_EQ(bond->key[0], 0xAA);
  EXPECT_EQ(bond->account.bytes[19], 0x66);
  EXPECT_EQ(bond->amount, core::from_u64(5));
  EXPECT_EQ(bond->exit, std::nullopt);
  EXPECT_TRUE(bond_or_none(core::Bytes(64, 0)).has_value());
  EXPECT_FALSE(bond_or_none(core::Bytes(63, 0)).has_value());
  EXPECT_FALSE(bond_or_none({}).has_value());
}

}  // namespace
}  // namespace rpc
