/*
 * Tests for the site rules, mostly table-driven. Methods that are refused or forwarded;
 * eth_sendTransaction params read or refused; personal_sign params read or refused; and
 * eth_signTypedData_v4 given as an object or as text. The typed-data tests include the bound on
 * values, the chain checks and the limit on lines. Titles, sentences and ask_json are compared in
 * one table for every Ask alternative. A last group feeds each listed format character through a
 * message and through typed data and checks that only its escape reaches a shown line.
 */
#include "core/site_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/eip712_lines.h"
#include "core/hex.h"
#include "core/shown_text.h"
#include "core/test_json.h"
#include "core/unicode.h"

namespace core {
namespace {

using test::json;

using Lines = std::vector<std::string>;

// The wallet address is mixed case, so the tests can also pass it lower-cased and see it still
// match.
constexpr std::string_view kWalletText = "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826";
// Mixed case as well, used both as an address that is not the wallet's and as a token contract;
// its short form appears in expected messages.
constexpr std::string_view kOtherText = "0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB";

// A parse failure is recorded as a test failure but still returns a default Address, so the
// calling test keeps running.
Address address(std::string_view text) {
  const auto parsed = parse_address(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : Address{};
}

// Lower-cases ASCII only. The tests use it to show that addresses are compared after parsing, not
// byte for byte.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(SiteRulesTest, RefusedAndForwardedMethods) {
  struct Case {
    std::string_view method;
    std::optional<std::string_view> reason;
  };
  // "ETH_SIGN" expects nothing, which shows the table is matched with case; eth_signTypedData_v4
  // and personal_sign expect nothing because other rules handle them.
  const Case cases[] = {
      {"eth_sign", "this wallet never signs a bare hash"},
      {"eth_signTypedData", "use eth_signTypedData_v4"},
      {"eth_signTypedData_v1", "use eth_signTypedData_v4"},
      {"eth_signTypedData_v3", "use eth_signTypedData_v4"},
      {"eth_decrypt", "not offered"},
      {"eth_getEncryptionPublicKey", "not offered"},
      {"wallet_requestPermissions", "permissions are per site and set in the wallet window"},
      {"wallet_getPermissions", "permissions are per site and set in the wallet window"},
      {"eth_signTypedData_v4", std::nullopt},
      {"ETH_SIGN", std::nullopt},
      {"personal_sign", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_reason(c.method), c.reason) << c.method;

  for (const std::string_view method : {"eth_chainId", "net_version", "eth_call", "eth_getLogs", "web3_clientVersion",
                                        "eth_sendRawTransaction", "eth_getTransactionReceipt"}) {
    EXPECT_TRUE(read_only_method(method)) << method;
  }
  // "eth_chainid" differs from a forwarded name only in case and must not be forwarded; the empty
  // method is not forwarded either.
  for (const std::string_view method : {"eth_sendTransaction", "eth_accounts", "eth_chainid", "personal_sign", ""}) {
    EXPECT_FALSE(read_only_method(method)) << method;
  }
}

TEST(SiteRulesTest, ReadsTheSitesTransaction) {
  const Address wallet = address(kWalletText);
  struct Case {
    std::string params;
    SiteTransaction expected;
  };
  // "[42]" and {"value": 1000, "to": ""} both read as an empty transaction: a non-object first
  // item, non-text members and an empty "to" all count as absent. "1000" becomes 4096 because
  // quantities read as hex. A gas of exactly 2^64 is dropped, while 2^64-1 is kept.
  const Case cases[] = {
      {"[42]", SiteTransaction{}},
      {R"([{"value": 1000, "to": ""}])", SiteTransaction{}},
      {R"([{"value": "1000"}])", SiteTransaction{std::nullopt, from_u64(4096), {}, std::nullopt}},
      {R"([{"to": ")" + std::string(kOtherText) + R"(", "from": ")" + lower(kWalletText) + R"("}])",
       SiteTransaction{address(kOtherText), {}, {}, std::nullopt}},
      {R"([{"gas": "0x10000000000000000"}])", SiteTransaction{}},
      {R"([{"gas": "0xffffffffffffffff"}])", SiteTransaction{std::nullopt, {}, {}, UINT64_MAX}},
      {R"([{"gas": 21000, "from": 5}])", SiteTransaction{}},
      {R"([{"data": "0x01", "input": "0x02"}])", SiteTransaction{std::nullopt, {}, Bytes{1}, std::nullopt}},
      {R"([{"data": null, "input": "0x02"}])", SiteTransaction{}},
      {R"([{"input": "0x02"}])", SiteTransaction{std::nullopt, {}, Bytes{2}, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const auto tx = check_send_request(json(c.params), wallet);
    // ASSERT stops this case before *tx is read when reading failed, and prints the error's
    // message.
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    EXPECT_EQ(*tx, c.expected);
  }
}

TEST(SiteRulesTest, RefusesTheSitesTransaction) {
  const Address wallet = address(kWalletText);
  struct Case {
    std::string params;
    ErrorKind kind;
    std::string message;
  };
  // "{}" is an object, not an array, so it fails like "[]". The Refused sender message shows both
  // addresses in the short form with an ellipsis.
  const Case cases[] = {
      {"[]", ErrorKind::Input, "eth_sendTransaction needs a transaction object"},
      {"{}", ErrorKind::Input, "eth_sendTransaction needs a transaction object"},
      {R"([{"from": ")" + std::string(kOtherText) + R"("}])", ErrorKind::Refused,
       "the site named 0xbBbBBB\u2026BBbB as the sender but this wallet is 0xCD2a3d\u2026D826"},
      {R"([{"from": "0x12"}])", ErrorKind::Input, "an address has 40 hex digits, not 2"},
      {R"([{"to": "0x12"}])", ErrorKind::Input, "an address has 40 hex digits, not 2"},
      {R"([{"value": ""}])", ErrorKind::Input, "empty quantity"},
      {R"([{"data": "0xzz"}])", ErrorKind::Input, "not a hex digit: z"},
      {R"([{"gas": "0xq"}])", ErrorKind::Input, "not a hex digit: q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const auto tx = check_send_request(json(c.params), wallet);
    ASSERT_FALSE(tx.has_value());
    EXPECT_EQ(tx.error().kind, c.kind);
    EXPECT_EQ(tx.error().message, c.message);
  }
}

TEST(SiteRulesTest, ReadsPersonalMessages) {
  const Address wallet = address(kWalletText);
  const std::string w(kWalletText);
  struct Case {
    std::string params;
    Bytes bytes;
    std::optional<std::string> text;
  };
  const std::string e_acute = "\u00e9";
  // The cases show the order rule (wallet first or second), a decoded "0X" prefix, an undecodable
  // "0xzz" kept as ASCII, and "é" as two bytes of text. They also show tab, LF and CR kept as
  // text, while U+0085, DEL, ESC and 0xFF make the message binary. "0x1901" at two bytes is
  // binary, not refused.
  const Case cases[] = {
      {R"(["0x48656c6c6f", ")" + w + R"("])", Bytes{'H', 'e', 'l', 'l', 'o'}, "Hello"},
      {R"([")" + w + R"(", "plain text"])", Bytes{'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't'}, "plain text"},
      {R"([")" + lower(w) + R"(", "0X4869"])", Bytes{'H', 'i'}, "Hi"},
      {R"(["0xzz"])", Bytes{'0', 'x', 'z', 'z'}, "0xzz"},
      {R"([")" + e_acute + R"("])", Bytes{0xC3, 0xA9}, e_acute},
      {R"(["a\tb\nc\r"])", Bytes{'a', '\t', 'b', '\n', 'c', '\r'}, "a\tb\nc\r"},
      {R"(["\u0085"])", Bytes{0xC2, 0x85}, std::nullopt},
      {R"(["x\u007f"])", Bytes{'x', 0x7F}, std::nullopt},
      {R"(["x\u001b"])", Bytes{'x', 0x1B}, std::nullopt},
      {R"(["0xff00"])", Bytes{0xFF, 0x00}, std::nullopt},
      {R"(["0x1901"])", Bytes{0x19, 0x01}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const auto request = check_message_request(json(c.params), wallet);
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->message, c.bytes);
    // The Ask is checked as a whole: the text when printable, and the byte count.
    EXPECT_EQ(request->ask, (Ask{SignMessageAsk{c.text, c.bytes.size()}}));
  }
  // 66 bytes that begin 0x19 0x01 are typed data's digest input; 65 and 67 are only binary data.
  for (const std::size_t size : {65u, 67u}) {
    // "0x1901" gives two bytes, and 2*(size-2) zero digits give the rest: 65 gives 0x1901 plus 126
    // zeros, 65 bytes in all.
    const std::string hex = "0x1901" + std::string(2 * (size - 2), '0');
    const auto request = check_message_request(json(R"([")" + hex + R"("])"), wallet);
    ASSERT_TRUE(request.has_value()) << size;
    EXPECT_EQ(request->ask, (Ask{SignMessageAsk{std::nullopt, size}}));
  }
}

TEST(SiteRulesTest, RefusesPersonalMessages) {
  const Address wallet = address(kWalletText);
  const std::string w(kWalletText);
  const std::string other(kOtherText);
  const std::string tx_shaped = "this message is shaped like a transaction; a site must use eth_sendTransaction";
  struct Case {
    std::string params, message;
  };
  // "[5, 6]" has no text, so the message is empty. "0x02ff" starts with 2; "0xc0ffee" has three
  // bytes starting at 0xC0 or above. 128 zero digits add 64 bytes to the prefix's 2, making 66. A
  // lone other address is the other item to an empty message, and it is refused for the address
  // first.
  const Case cases[] = {
      {R"([")" + w + R"("])", "an empty message"},
      {"{}", "an empty message"},
      {R"(["0x"])", "an empty message"},
      {R"([5, 6])", "an empty message"},
      {R"(["0x01"])", tx_shaped},
      {R"(["0x02ff"])", tx_shaped},
      {R"(["\u00e9!"])", tx_shaped},
      {R"(["0xc0ffee"])", tx_shaped},
      {R"(["0x1901)" + std::string(128, '0') + R"("])",
       "this message is shaped like typed data; a site must use eth_signTypedData_v4"},
      // The address a site names is checked, in either place.
      {R"([")" + other + R"("])", "the site named another address"},
      {R"(["hello", ")" + other + R"("])", "the site named another address"},
      {R"([")" + other + R"(", "hello"])", "the site named another address"},
      {R"([")" + w + R"(", ")" + other + R"("])", "the site named another address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const auto request = check_message_request(json(c.params), wallet);
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().kind, ErrorKind::Refused);
    EXPECT_EQ(request.error().message, c.message);
  }
}

// Typed data with a four-field domain (chainId 1) and a nested Person struct. The Mail message's
// "from" wallet is kWalletText and its "to" wallet is kOtherText.
constexpr std::string_view kMail = R"({
  "types": {
    "EIP712Domain": [{"name": "name", "type": "string"}, {"name": "version", "type": "string"},
                     {"name": "chainId", "type": "uint256"}, {"name": "verifyingContract", "type": "address"}],
    "Person": [{"name": "name", "type": "string"}, {"name": "wallet", "type": "address"}],
    "Mail": [{"name": "from", "type": "Person"}, {"name": "to", "type": "Person"},
             {"name": "contents", "type": "string"}]},
  "primaryType": "Mail",
  "domain": {"name": "Ether Mail", "version": "1", "chainId": 1,
             "verifyingContract": "0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"},
  "message": {"from": {"name": "Cow", "wallet": "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"},
              "to": {"name": "Bob", "wallet": "0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB"},
              "contents": "Hello, Bob!"}})";

// Builds the two params eth_signTypedData_v4 takes: the address text, then the typed data as given
// (an object or a JSON string).
JsonValue typed_params(std::string_view who, JsonValue typed) {
  JsonValue params = JsonValue::array();
  params.push(JsonValue::string(std::string(who)));
  params.push(std::move(typed));
  return params;
}

// The Mail example with `domain` and, when not empty, `domain_type` in place of its own.
JsonValue mail_with(std::string_view domain, std::string_view domain_type = "") {
  JsonValue typed = json(kMail);
  typed.set("domain", json(domain));
  if (!domain_type.empty()) typed.find("types")->set("EIP712Domain", json(domain_type));
  return typed;
}

TEST(SiteRulesTest, ReadsTypedData) {
  const Address wallet = address(kWalletText);
  for (const bool as_text : {false, true}) {
    SCOPED_TRACE(as_text ? "typed data as JSON text" : "typed data as an object");
    // As text, the typed data carries trailing whitespace, which must still parse; the digest and
    // lines must then match the object form.
    const JsonValue typed = as_text ? JsonValue::string(std::string(kMail) + " \n") : json(kMail);
    const auto request = check_typed_data_request(typed_params(kWalletText, typed), wallet, 1);
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(hex_encode(request->digest), "0xbe609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2");
    const auto* ask = std::get_if<SignTypedDataAsk>(&request->ask);
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->chain_id, 1u);
    ASSERT_EQ(ask->lines.size(), 9u);
    EXPECT_EQ(ask->lines[1], "Type: Mail");
    EXPECT_EQ(ask->lines[8], R"(  contents (string): "Hello, Bob!")");
    // The value read from a text is kept for the signer, so that the text is read once.
    EXPECT_EQ(request->read_from_text, as_text ? std::optional(json(kMail)) : std::nullopt);
  }

  struct Case {
    std::string why;
    JsonValue typed;
    std::uint64_t chain_id;
    std::optional<std::uint64_t> ask_chain_id;
  };
  // "0x1c8e" is 1*4096 + 12*256 + 8*16 + 14 = 7310, the chain asked for, so it passes and is kept
  // in the Ask. With no chainId, or one the domain type omits, chain 7 is accepted and the Ask
  // holds none.
  const Case cases[] = {
      {"no chainId: any network", mail_with(R"({"name": "Ether Mail"})", R"([{"name": "name", "type": "string"}])"), 7,
       std::nullopt},
      {"a chainId the domain type leaves out is not compared",
       mail_with(R"({"name": "Ether Mail", "chainId": 1})", R"([{"name": "name", "type": "string"}])"), 7,
       std::nullopt},
      {"a chainId as quantity text", mail_with(R"({"chainId": "0x1c8e"})", R"([{"name": "chainId", "type": "uint256"}])"),
       7310, 7310},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto request = check_typed_data_request(typed_params(kWalletText, c.typed), wallet, c.chain_id);
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(std::get<SignTypedDataAsk>(request->ask).chain_id, c.ask_chain_id);
  }
}

// Typed data given as text is read up to the bound on a website request's values, and no further.
TEST(SiteRulesTest, ReadsTypedDataTextUpToTheBoundOnValues) {
  const Address wallet = address(kWalletText);
  // 11 values besides the items of x.
  const auto holding = [](std::size_t values) {
    std::string items = "0";
    // Starting at 12 adds values-12 items to the first "0": for 8192 that is 8181 items, which
    // matches the line expected below.
    for (std::size_t i = 12; i < values; ++i) items += ",0";
    return JsonValue::string(R"({"types": {"EIP712Domain": [], "M": [{"name": "x", "type": "uint8[]"}]},)"
                             R"( "primaryType": "M", "domain": {}, "message": {"x": [)" + items + "]}}");
  };
  const auto at_bound = check_typed_data_request(typed_params(kWalletText, holding(kMaxSiteValues)), wallet, 7);
  ASSERT_TRUE(at_bound.has_value()) << at_bound.error().message;
  EXPECT_EQ(std::get<SignTypedDataAsk>(at_bound->ask).lines[2], "  x (uint8[]): " + std::to_string(kMaxSiteValues - 11) + " items");
  // One value more than the bound fails while being read, with the bound's own Input message
  // instead of the reader's text.
  const auto over = check_typed_data_request(typed_params(kWalletText, holding(kMaxSiteValues + 1)), wallet, 7);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), (Error{ErrorKind::Input, "the typed data holds more than 8192 values"}));
}

TEST(SiteRulesTest, RefusesTypedData) {
  const Address wallet = address(kWalletText);
  // 256 fields of one name, each a struct of 256 fields: a digest within bounds, 65792 lines.
  std::string wide_types = R"({"P": [)";
  for (int i = 0; i < 256; ++i) wide_types += std::string(i ? "," : "") + R"({"name": "y", "type": "uint8"})";
  wide_types += R"(], "W": [)";
  for (int i = 0; i < 256; ++i) wide_types += std::string(i ? "," : "") + R"({"name": "x", "type": "P"})";
  wide_types += "]}";
  JsonValue wide = JsonValue::object();
  wide.set("types", json(wide_types));
  wide.set("primaryType", JsonValue::string("W"));
  wide.set("domain", JsonValue::object());
  wide.set("message", json(R"({"x": {"y": 1}})"));

  struct Case {
    std::string why;
    JsonValue params;
    ErrorKind kind;
    std::string message;  // for the JSON reader's faults, the beginning only
  };
  // All checks run against chain 7. The domain checks run after check_typed_data succeeds. A bare
  // Mail domain without "version" fails at the digest, because the default domain type still lists
  // it. A chainId past 64 bits is refused as unreadable, not compared. The JSON reader's message
  // is matched only up to "line ", because its position follows.
  const Case cases[] = {
      {"no params", json("{}"), ErrorKind::Input, "eth_signTypedData_v4 needs the address"},
      {"no address", json("[]"), ErrorKind::Input, "eth_signTypedData_v4 needs the address"},
      {"an address that is no text", json(R"([5, {}])"), ErrorKind::Input, "eth_signTypedData_v4 needs the address"},
      {"a bad address", json(R"(["0x12", {}])"), ErrorKind::Input, "an address has 40 hex digits, not 2"},
      {"another address", typed_params(kOtherText, json(kMail)), ErrorKind::Refused, "the site named another address"},
      {"no typed data", json(R"([")" + std::string(kWalletText) + R"("])"), ErrorKind::Input,
       "eth_signTypedData_v4 needs the typed data"},
      {"text after the JSON", typed_params(kWalletText, JsonValue::string(std::string(kMail) + " x")),
       ErrorKind::Input, "the typed data is not JSON: trailing characters at line "},
      {"a failed check", typed_params(kWalletText, json("{}")), ErrorKind::Input, "typed data has no types"},
      {"another chain", typed_params(kWalletText, json(kMail)), ErrorKind::Refused,
       "the typed data is for chain 1; this wallet is on chain 7"},
      {"an unreadable chainId", typed_params(kWalletText, mail_with(R"({"chainId": "abc"})")), ErrorKind::Refused,
       "the typed data's chainId cannot be read"},
      {"a chainId beyond 64 bits",
       typed_params(kWalletText, mail_with(R"({"chainId": "0x10000000000000000"})",
                                           R"([{"name": "chainId", "type": "uint256"}])")),
       ErrorKind::Refused, "the typed data's chainId cannot be read"},
      {"a failed digest", typed_params(kWalletText, mail_with(R"({"name": "Ether Mail"})")), ErrorKind::Input,
       "missing field version"},
      {"too many lines", typed_params(kWalletText, wide), ErrorKind::Refused, "the typed data is too long to show"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto request = check_typed_data_request(c.params, wallet, 7);
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().kind, c.kind);
    // Only the expected prefix is compared, so messages that end with a reader position still
    // match.
    EXPECT_EQ(request.error().message.substr(0, c.message.size()), c.message);
  }
}

TEST(SiteRulesTest, TitlesSentencesAndJson) {
  const Address token = address(kOtherText);
  struct Case {
    Ask ask;
    std::string title;
    Lines sentences;
    std::string json;
  };
  // The JSON strings show ask_json's members in sorted order and nulls for an absent text or chain
  // id. The last three cases give site texts with a format character, a backslash and controls:
  // escaped once in the title and lines, and once again by the JSON writer. Sentences already
  // holding an escape are stored as given.
  const Case cases[] = {
      {ConnectAsk{}, "shop.example asks to see your address",
       {"It will see your address and your balance, and can ask you to sign or send; every request is shown here "
        "first.",
        "Disconnect it any time in Settings."},
       R"({"kind":"connect"})"},
      {SendTransactionAsk{{"You send 1 CVN", "Fee"}}, "shop.example asks you to send a transaction",
       {"You send 1 CVN", "Fee"}, R"({"kind":"send_transaction","sentences":["You send 1 CVN","Fee"]})"},
      {SignMessageAsk{"Hello", 5}, "shop.example asks you to sign a message",
       {"Message: Hello",
        "Signing a message costs nothing and moves nothing; a site may use it to prove you hold this address."},
       R"({"bytes":5,"kind":"sign_message","text":"Hello"})"},
      {SignMessageAsk{std::nullopt, 66}, "shop.example asks you to sign a message",
       {"Binary data, 66 bytes, not text: sign only if you know what it is."},
       R"({"bytes":66,"kind":"sign_message","text":null})"},
      {SignTypedDataAsk{{"Domain: none", "Type: A"}, std::nullopt}, "shop.example asks you to sign typed data",
       {"Domain: none", "Type: A"}, R"({"chain_id":null,"kind":"sign_typed_data","lines":["Domain: none","Type: A"]})"},
      {SignTypedDataAsk{{}, 7310}, "shop.example asks you to sign typed data", {},
       R"({"chain_id":7310,"kind":"sign_typed_data","lines":[]})"},
      {SwitchChainAsk{7310}, "shop.example asks to switch to chain 7310", {"Only networks this wallet knows."},
       R"({"chain_id":7310,"kind":"switch_chain"})"},
      {WatchAssetAsk{token, "USDC"}, "shop.example asks to show the token USDC",
       {"Contract 0xbBbBBB\u2026BBbB; the display only, nothing is approved."},
       R"({"address":"0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB","kind":"watch_asset","symbol":"USDC"})"},
      // The site's own texts are escaped in the JSON as in the title and the lines; sentences and typed-data
      // lines come escaped already and are not escaped twice.
      {WatchAssetAsk{token, "US\u202eDC\\"}, R"(shop.example asks to show the token US\u202eDC\\)",
       {"Contract 0xbBbBBB\u2026BBbB; the display only, nothing is approved."},
       R"({"address":"0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB","kind":"watch_asset","symbol":"US\\u202eDC\\\\"})"},
      {SignMessageAsk{"Hi\u202e\x1b[2J\r\n", 11}, "shop.example asks you to sign a message",
       {R"(Message: Hi\u202e\u001b[2J\r\n)",
        "Signing a message costs nothing and moves nothing; a site may use it to prove you hold this address."},
       R"({"bytes":11,"kind":"sign_message","text":"Hi\\u202e\\u001b[2J\\r\\n"})"},
      {SendTransactionAsk{{R"(On net\u202ework)"}}, "shop.example asks you to send a transaction",
       {R"(On net\u202ework)"}, R"({"kind":"send_transaction","sentences":["On net\\u202ework"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(site_request_title(c.ask, "shop.example"), c.title);
    EXPECT_EQ(site_request_sentences(c.ask), c.sentences);
    EXPECT_EQ(to_json(ask_json(c.ask)), c.json);
  }
}

// The format characters (General_Category Cf) that are neither Bidi_Control nor Default_Ignorable show
// as nothing, as a mark on the next character or as an annotation: a personal message and typed data
// holding one show its escape, never the character itself.
TEST(SiteRulesTest, FormatCharactersReachNoLineRaw) {
  const Address wallet = address(kWalletText);
  // Each character is checked on its own, both through a personal message and through typed data.
  const std::u32string format_characters = U"\u0600\u0601\u0602\u0603\u0604\u0605\u06dd\u070f\u08e2"
                                           U"\U000110bd\U000110cd\ufff9\ufffa\ufffb";
  for (const char32_t c : format_characters) {
    std::string raw;
    append_utf8(raw, c);
    const std::string escape = escape_shown(raw);
    SCOPED_TRACE(escape);
    // Guards the test itself: if escape_shown left a character unchanged, the raw and escape
    // checks below would prove nothing.
    ASSERT_NE(escape, raw);
    const auto has_raw = [&](const Lines& lines) {
      return std::any_of(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(raw) != std::string::npos; });
    };

    // A personal message, as text and as hex of its UTF-8 bytes.
    const std::string text = "Pay " + raw + "100";
    // The same text given plainly and as hex of its UTF-8 bytes; both must reach the same escaped
    // sentence.
    for (const std::string& given : {text, hex_encode(Bytes(text.begin(), text.end()))}) {
      JsonValue params = JsonValue::array({JsonValue::string(given), JsonValue::string(std::string(kWalletText))});
      const auto request = check_message_request(params, wallet);
      ASSERT_TRUE(request.has_value()) << request.error().message;
      const Lines sentences = site_request_sentences(request->ask);
      EXPECT_FALSE(has_raw(sentences));
      EXPECT_NE(sentences.front().find(escape), std::string::npos) << sentences.front();
    }

    // Typed data: the domain's name and version, a struct type's name, a field's name, a string value, an
    // item of a string array, and values of types that read only hex or digits.
    const std::string types = R"({"M)" + raw + R"(": [{"name": "to)" + raw + R"(", "type": "string"},
        {"name": "tags", "type": "string[]"}], "EIP712Domain": [{"name": "name", "type": "string"},
        {"name": "version", "type": "string"}]})";
    // Places the character in every spot that becomes shown text, including type, field and domain
    // names as well as values. The expected lines show such names quoted once they hold an escape.
    JsonValue typed = json(R"({"types": )" + types + R"(, "primaryType": "M)" + raw + R"(",
        "domain": {"name": "Shop)" + raw + R"(", "version": ")" + raw + R"("},
        "message": {"to)" + raw + R"(": "Bob)" + raw + R"(", "tags": ["a)" + raw + R"("]}})");
    const auto request = check_typed_data_request(typed_params(kWalletText, typed), wallet, 7310);
    ASSERT_TRUE(request.has_value()) << request.error().message;
    const Lines lines = site_request_sentences(request->ask);
    EXPECT_FALSE(has_raw(lines));
    EXPECT_EQ(lines, (Lines{"Domain: name \"Shop" + escape + "\", version \"" + escape + "\"",
                            "Type: \"M" + escape + "\"", "  \"to" + escape + "\" (string): \"Bob" + escape + "\"",
                            "  tags (string[]): 1 items", "    [0] \"a" + escape + "\""}));
    // Called directly instead of through check_typed_data_request. Values of address, bytes,
    // uint256 and bytes4[] holding the character must still produce lines without it raw.
    const auto refused_values = typed_data_lines(
        json(R"({"types": {"M": [{"name": "a", "type": "address"}, {"name": "b", "type": "bytes"},
             {"name": "n", "type": "uint256"}, {"name": "x", "type": "bytes4[]"}]}, "primaryType": "M",
             "domain": {}, "message": {"a": "0x)" + raw + R"(", "b": "0x)" + raw + R"(", "n": "1)" + raw + R"(",
             "x": ["0x)" + raw + R"("]}})"),
        kShownTypedDataLines);
    ASSERT_TRUE(refused_values.has_value()) << refused_values.error().message;
    EXPECT_FALSE(has_raw(refused_values->lines));
  }
}

TEST(SiteRulesTest, TypedDataJsonErrorKeepsTheReadersWords) {
  const auto parsed = parse_json("{\n  \"a\": }");
  ASSERT_FALSE(parsed.has_value());
  const Error error = typed_data_json_error(parsed.error());
  EXPECT_EQ(error.kind, ErrorKind::Input);
  EXPECT_EQ(error.message, "the typed data is not JSON: " + error_text(parsed.error()));
  EXPECT_NE(error.message.find("line 2"), std::string::npos);
}

}  // namespace
}  // namespace core
