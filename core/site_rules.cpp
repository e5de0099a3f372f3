/*
 * Applies the wallet's rules to what a website asks. Two fixed tables decide whether a method is
 * refused outright or forwarded unchanged to the node. Three check functions read the JSON params
 * of eth_sendTransaction, personal_sign and eth_signTypedData_v4 against the wallet's address and
 * chain, and either fail with Input or Refused or return the value to act on together with an Ask.
 * ask_kind, ask_json, site_request_title and site_request_sentences turn an Ask into its stored
 * JSON and the text shown to the person, each by visiting the same six alternatives. Text that
 * comes from the site goes through escape_shown before it is shown; sentences and typed-data lines
 * are passed on as they were made.
 */
#include "core/site_rules.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/eip712.h"
#include "core/eip712_lines.h"
#include "core/hex.h"
#include "core/shown_text.h"
#include "core/unicode.h"

namespace core {

namespace {

// Merges several lambdas into one callable so that std::visit can pick a branch by the Ask
// alternative's type. Each visit below lists one lambda per alternative, so adding an alternative
// to Ask stops those visits from compiling until it is handled.
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// A member of the site's transaction object counts only when it is text.
const std::string* text_member(const JsonValue* object, std::string_view name) {
  // A missing transaction object (params[0] not an object) reads as having no members, so callers
  // need not test for it first.
  if (object == nullptr) return nullptr;
  // A member that is present but not a string (a number, null, an object) yields nullptr, just
  // like an absent member, so the caller ignores it.
  const JsonValue* member = object->find(name);
  return member == nullptr ? nullptr : member->as_string();
}

// The params member at `index` when it is text; the empty text otherwise.
std::string_view text_param(const JsonValue& params, std::size_t index) {
  // A missing array, a short array and a non-text item all give the empty view. For personal_sign
  // this empty text later fails address parsing and, used as the message, is refused as empty.
  const auto* items = params.as_array();
  if (items == nullptr || items->size() <= index) return {};
  const std::string* text = (*items)[index].as_string();
  return text == nullptr ? std::string_view{} : std::string_view{*text};
}

bool hex_prefixed(std::string_view text) {
  // Case-insensitive on the 'x', so "0X4869" is decoded as hex; any other text is signed as its
  // literal bytes.
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Text a person can read as it is: valid UTF-8 without control characters but tab, line feed and
// carriage return.
bool printable_text(std::string_view text) {
  // Rejects malformed UTF-8 up front, so the loop below only steps through whole code points by
  // their decoded length.
  if (!is_valid_utf8(text)) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = decode_utf8_at(text, pos);
    if (!decoded) return false;
    const char32_t c = decoded->code_point;
    const bool allowed_control = c == U'\t' || c == U'\n' || c == U'\r';
    // Refuses the C0 controls below 0x20, DEL (0x7F) and the C1 range 0x80-0x9F, so that, for
    // example, ESC (0x1B) or U+0085 turns a message into binary data.
    if (!allowed_control && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) return false;
    pos += decoded->length;
  }
  return true;
}

// Copies each text into a JSON array as it is. The sentences and lines passed here are stored
// without escape_shown being applied again.
JsonValue strings_json(const std::vector<std::string>& texts) {
  JsonValue array = JsonValue::array();
  for (const std::string& text : texts) array.push(JsonValue::string(text));
  return array;
}

}  // namespace

// Indexes the names by the variant's active index, so their order must match the order of Ask's
// alternatives. The array is sized to the variant's count; any name left out would be an empty
// view.
std::string_view ask_kind(const Ask& ask) {
  static constexpr std::array<std::string_view, std::variant_size_v<Ask>> kNames = {
      "connect", "send_transaction", "sign_message", "sign_typed_data", "switch_chain", "watch_asset"};
  return kNames[ask.index()];
}

JsonValue ask_json(const Ask& ask) {
  // The window shows these members: the site's own texts go in escaped, the sentences and typed-data
  // lines were escaped where they were made.
  JsonValue json = JsonValue::object();
  // Every JSON form carries "kind" first, and each visitor branch adds only that alternative's
  // members.
  json.set("kind", JsonValue::string(std::string(ask_kind(ask))));
  std::visit(Overloaded{
                 [](const ConnectAsk&) {},
                 [&](const SendTransactionAsk& a) { json.set("sentences", strings_json(a.sentences)); },
                 [&](const SignMessageAsk& a) {
                   // Escaped here because the message text is the site's own; a binary message
                   // stores null so the reader can tell it apart from an empty text.
                   json.set("text", a.text ? JsonValue::string(escape_shown(*a.text)) : JsonValue::null());
                   json.set("bytes", JsonValue::number(a.bytes));
                 },
                 [&](const SignTypedDataAsk& a) {
                   json.set("lines", strings_json(a.lines));
                   json.set("chain_id", a.chain_id ? JsonValue::number(*a.chain_id) : JsonValue::null());
                 },
                 [&](const SwitchChainAsk& a) { json.set("chain_id", JsonValue::number(a.chain_id)); },
                 [&](const WatchAssetAsk& a) {
                   // The address is written as checksum text and the symbol is escaped, because
                   // the symbol is the site's text.
                   json.set("address", JsonValue::string(checksum_text(a.address)));
                   json.set("symbol", JsonValue::string(escape_shown(a.symbol)));
                 },
             },
             ask);
  return json;
}

std::optional<std::string_view> refusal_reason(std::string_view method) {
  // Exact, case-sensitive names checked one by one; "ETH_SIGN" or eth_signTypedData_v4 find no
  // entry and fall through to the other rules.
  static constexpr std::pair<std::string_view, std::string_view> kRefused[] = {
      {"eth_sign", "this wallet never signs a bare hash"},
      {"eth_signTypedData", "use eth_signTypedData_v4"},
      {"eth_signTypedData_v1", "use eth_signTypedData_v4"},
      {"eth_signTypedData_v3", "use eth_signTypedData_v4"},
      {"eth_decrypt", "not offered"},
      {"eth_getEncryptionPublicKey", "not offered"},
      {"wallet_requestPermissions", "permissions are per site and set in the wallet window"},
      {"wallet_getPermissions", "permissions are per site and set in the wallet window"},
  };
  for (const auto& [name, reason] : kRefused) {
    if (name == method) return reason;
  }
  return std::nullopt;
}

bool read_only_method(std::string_view method) {
  // Forwarded with the site's own params. eth_sendRawTransaction is among them, so an already
  // signed transaction reaches the node without any check made here.
  static constexpr std::string_view kForwarded[] = {
      "eth_chainId",          "net_version",          "eth_blockNumber",          "eth_call",
      "eth_estimateGas",      "eth_gasPrice",         "eth_maxPriorityFeePerGas", "eth_feeHistory",
      "eth_getBalance",       "eth_getCode",          "eth_getStorageAt",         "eth_getTransactionCount",
      "eth_getBlockByNumber", "eth_getBlockByHash",   "eth_getTransactionByHash", "eth_getTransactionReceipt",
      "eth_getLogs",          "web3_clientVersion",   "eth_sendRawTransaction"};
  return std::find(std::begin(kForwarded), std::end(kForwarded), method) != std::end(kForwarded);
}

Result<SiteTransaction> check_send_request(const JsonValue& params, const Address& wallet) {
  // Only a missing or empty params array is an Input error. A first item that is not an object
  // (e.g. [42]) still passes, as an empty transaction with no members.
  const auto* items = params.as_array();
  if (items == nullptr || items->empty()) {
    return fail(ErrorKind::Input, "eth_sendTransaction needs a transaction object");
  }
  // Null when params[0] is not an object. text_member then reports every member as absent.
  const JsonValue* tx = (*items)[0].is_object() ? &(*items)[0] : nullptr;
  SiteTransaction result;

  // A "from" that is not text is ignored. A textual one must parse and must equal the wallet after
  // parsing, so a different letter case of the same address passes.
  if (const std::string* from = text_member(tx, "from")) {
    const auto named = parse_address(*from);
    if (!named) return std::unexpected(named.error());
    if (*named != wallet) {
      return fail(ErrorKind::Refused, fill("the site named {} as the sender but this wallet is {}",
                                           {short_address(*named), short_address(wallet)}));
    }
  }
  // An empty "to" string counts as absent, which SiteTransaction reads as a contract creation.
  if (const std::string* to = text_member(tx, "to"); to != nullptr && !to->empty()) {
    const auto address = parse_address(*to);
    if (!address) return std::unexpected(address.error());
    result.to = *address;
  }
  if (const std::string* value = text_member(tx, "value")) {
    // The test expects "1000" to read as 4096, so a quantity here is read as hex even without a 0x
    // prefix.
    const auto amount = from_quantity(*value);
    if (!amount) return std::unexpected(amount.error());
    result.value = *amount;
  }
  // "data" wins over "input" whenever it is present, even when it is not text.
  const JsonValue* data = tx == nullptr ? nullptr : tx->find("data");
  const std::string* data_text = data != nullptr ? data->as_string() : text_member(tx, "input");
  if (data_text != nullptr) {
    auto bytes = hex_decode(*data_text);
    if (!bytes) return std::unexpected(bytes.error());
    result.data = std::move(*bytes);
  }
  if (const std::string* gas = text_member(tx, "gas")) {
    const auto limit = from_quantity(*gas);
    if (!limit) return std::unexpected(limit.error());
    // to_u64 gives no value past 64 bits ("0x10000000000000000" leaves gas absent), so the limit
    // is chosen elsewhere instead of being cut short.
    result.gas = to_u64(*limit);  // a limit beyond 64 bits is left to the engine
  }
  return result;
}

Result<MessageRequest> check_message_request(const JsonValue& params, const Address& wallet) {
  const std::string_view first = text_param(params, 0);
  const std::string_view second = text_param(params, 1);
  // Order is decided by shape: the message sits second only when the first item parses as an
  // address and the second does not. Two addresses therefore make the first item the message, and
  // the second must then be the wallet's.
  const bool first_is_address = parse_address(first).has_value();
  const bool message_second = first_is_address && !parse_address(second).has_value();
  const std::string_view text = message_second ? second : first;
  const std::string_view other = message_second ? first : second;
  // The address a site names must be this wallet's, whichever place it takes.
  if (const auto named = parse_address(other); named && *named != wallet) {
    return fail(ErrorKind::Refused, "the site named another address");
  }

  Bytes message;
  std::optional<Bytes> decoded;
  // Hex is decoded only when prefixed. A prefixed text that fails to decode (e.g. "0xzz") is
  // signed as its own four ASCII bytes, not refused.
  if (hex_prefixed(text)) {
    if (auto bytes = hex_decode(text)) decoded = std::move(*bytes);
  }
  message = decoded ? std::move(*decoded) : Bytes(text.begin(), text.end());

  if (message.empty()) return fail(ErrorKind::Refused, "an empty message");
  // Checked on the bytes after decoding. A first byte of 1 or 2 is refused at any length, and a
  // byte of 0xC0 or above only past two bytes. So "é!" (C3 A9 21) is refused, while "é" alone (C3
  // A9) is signed as text.
  if (message[0] == 1 || message[0] == 2 || (message.size() > 2 && message[0] >= 0xC0)) {
    return fail(ErrorKind::Refused, "this message is shaped like a transaction; a site must use eth_sendTransaction");
  }
  // 66 = the two prefix bytes plus two 32-byte hashes; 65- or 67-byte messages with the same
  // prefix pass as binary data.
  if (message.size() == 66 && message[0] == 0x19 && message[1] == 0x01) {
    return fail(ErrorKind::Refused, "this message is shaped like typed data; a site must use eth_signTypedData_v4");
  }
  SignMessageAsk ask;
  const std::string_view as_text(reinterpret_cast<const char*>(message.data()), message.size());
  // The bytes are shown as text only when they read as UTF-8 without stray controls. Otherwise
  // only their count is given, and the window shows them as binary.
  if (printable_text(as_text)) ask.text = std::string(as_text);
  ask.bytes = message.size();
  return MessageRequest{std::move(message), Ask{std::move(ask)}};
}

Result<JsonValue> parse_typed_data_text(std::string_view text) {
  // One level below the signer's request line, whose nesting is bounded too: what is accepted here
  // must reach the signer.
  return parse_json(text, kJsonRequestDepth - 1, kMaxSiteValues);
}

Result<TypedDataRequest> check_typed_data_request(const JsonValue& params, const Address& wallet,
                                                  std::uint64_t chain_id) {
  const auto* items = params.as_array();
  // An absent first item and a first item that is not text both get the same Input message.
  if (items == nullptr || items->empty() || !(*items)[0].is_string()) {
    return fail(ErrorKind::Input, "eth_signTypedData_v4 needs the address");
  }
  const auto named = parse_address(*(*items)[0].as_string());
  if (!named) return std::unexpected(named.error());
  // Compared after parsing, so the site may write the wallet address in any case the parser
  // accepts.
  if (*named != wallet) return fail(ErrorKind::Refused, "the site named another address");
  if (items->size() < 2) return fail(ErrorKind::Input, "eth_signTypedData_v4 needs the typed data");

  std::optional<JsonValue> parsed;
  const JsonValue* typed_data = &(*items)[1];
  // Text is parsed once into `parsed`, and `typed_data` is pointed at it. `parsed` outlives every
  // use below and is moved into the result last.
  if (const std::string* text = typed_data->as_string()) {
    auto value = parse_typed_data_text(*text);
    // A parse failure is rewritten by typed_data_json_error: the value-bound message when the
    // bound was passed, otherwise the reader's text with its position.
    if (!value) return std::unexpected(typed_data_json_error(value.error()));
    parsed = std::move(*value);
    typed_data = &*parsed;
  }
  if (auto r = check_typed_data(*typed_data); !r) return std::unexpected(r.error());

  const std::optional<std::uint64_t> typed_chain = domain_chain_id(*typed_data);
  // No chainId is refused only when the domain type hashes a chainId field that cannot be read
  // (e.g. "abc", or a value past 64 bits). A chainId left out of the domain type is not compared,
  // and the data is valid on any chain.
  if (!typed_chain && domain_member_hashed(*typed_data, "chainId")) {
    return fail(ErrorKind::Refused, "the typed data's chainId cannot be read");
  }
  if (typed_chain && *typed_chain != chain_id) {
    return fail(ErrorKind::Refused, fill("the typed data is for chain {}; this wallet is on chain {}",
                                         {std::to_string(*typed_chain), std::to_string(chain_id)}));
  }
  // The digest is computed before the lines; either step's errors come back unchanged.
  const auto digest = typed_data_digest(*typed_data);
  if (!digest) return std::unexpected(digest.error());
  auto lines = typed_data_lines(*typed_data, kShownTypedDataLines);
  if (!lines) return std::unexpected(lines.error());
  // Lines are capped at kShownTypedDataLines. Data the window cannot show in full is refused
  // instead of being shown only in part.
  if (!lines->complete) return fail(ErrorKind::Refused, "the typed data is too long to show");
  // The Ask keeps typed_chain as read (absent when not hashed). `parsed` goes to the signer, so a
  // text is never parsed a second time.
  return TypedDataRequest{*digest, Ask{SignTypedDataAsk{std::move(lines->lines), typed_chain}}, std::move(parsed)};
}

std::string site_request_title(const Ask& ask, std::string_view raw_host) {
  // The host comes from the request and the symbol from the site: both shown escaped.
  const std::string host = escape_shown(raw_host);
  return std::visit(
      Overloaded{
          [&](const ConnectAsk&) { return fill("{} asks to see your address", {host}); },
          [&](const SendTransactionAsk&) { return fill("{} asks you to send a transaction", {host}); },
          [&](const SignMessageAsk&) { return fill("{} asks you to sign a message", {host}); },
          [&](const SignTypedDataAsk&) { return fill("{} asks you to sign typed data", {host}); },
          [&](const SwitchChainAsk& a) {
            return fill("{} asks to switch to chain {}", {host, std::to_string(a.chain_id)});
          },
          [&](const WatchAssetAsk& a) { return fill("{} asks to show the token {}", {host, escape_shown(a.symbol)}); },
      },
      ask);
}

// Binary messages and plain messages get different sentences. Transaction sentences and typed-data
// lines are returned as stored, already prepared where they were built.
std::vector<std::string> site_request_sentences(const Ask& ask) {
  return std::visit(
      Overloaded{
          [](const ConnectAsk&) {
            return std::vector<std::string>{
                "It will see your address and your balance, and can ask you to sign or send; every request is "
                "shown here first.",
                "Disconnect it any time in Settings."};
          },
          [](const SendTransactionAsk& a) { return a.sentences; },
          [](const SignMessageAsk& a) {
            // No text means the bytes were not printable; only their count is shown, never the
            // bytes.
            if (!a.text) {
              return std::vector<std::string>{fill(
                  "Binary data, {} bytes, not text: sign only if you know what it is.", {std::to_string(a.bytes)})};
            }
            return std::vector<std::string>{
                fill("Message: {}", {escape_shown(*a.text)}),
                "Signing a message costs nothing and moves nothing; a site may use it to prove you hold this "
                "address."};
          },
          [](const SignTypedDataAsk& a) { return a.lines; },
          [](const SwitchChainAsk&) { return std::vector<std::string>{"Only networks this wallet knows."}; },
          [](const WatchAssetAsk& a) {
            return std::vector<std::string>{
                fill("Contract {}; the display only, nothing is approved.", {short_address(a.address)})};
          },
      },
      ask);
}

Error typed_data_json_error(const Error& error) {
  // Distinguishes the reader's value-bound failure from any other parse failure. Both are Input,
  // but only the second carries the reader's own description, including its position.
  if (passed_value_bound(error, kMaxSiteValues)) {
    return Error{ErrorKind::Input, fill("the typed data holds more than {} values", {std::to_string(kMaxSiteValues)})};
  }
  return Error{ErrorKind::Input, fill("the typed data is not JSON: {}", {error_text(error)})};
}

}  // namespace core
