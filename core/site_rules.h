#pragma once

// The rules that the engine's website bridge applies to what a website asks: which methods are refused
// outright or forwarded to the node, how the parameters of eth_sendTransaction, personal_sign and
// eth_signTypedData_v4 are read and checked, and the `Ask` that describes a request to the person with
// its title and lines. Nothing here keeps state, reads files or talks to the node.
//
// The errors are Input for parameters of the wrong shape (and the parse errors of addresses, quantities
// and hex) and Refused for what the wallet will not do; the bridge shows their error_text to the website.
// Pure functions: thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/address.h"
#include "core/bytes.h"
#include "core/error.h"
#include "core/json.h"
#include "core/u256.h"

namespace core {

// What a website asks the person to approve. The alternatives stand in this order.
struct ConnectAsk {
  friend bool operator==(const ConnectAsk&, const ConnectAsk&) = default;
};
struct SendTransactionAsk {
  std::vector<std::string> sentences;  // of the completed transaction
  friend bool operator==(const SendTransactionAsk&, const SendTransactionAsk&) = default;
};
struct SignMessageAsk {
  std::optional<std::string> text;  // present when the bytes are UTF-8 without stray control characters
  std::uint64_t bytes = 0;          // the number of message bytes
  friend bool operator==(const SignMessageAsk&, const SignMessageAsk&) = default;
};
struct SignTypedDataAsk {
  std::vector<std::string> lines;        // the summary lines
  std::optional<std::uint64_t> chain_id;  // the domain's chainId, when it is hashed and readable
  friend bool operator==(const SignTypedDataAsk&, const SignTypedDataAsk&) = default;
};
struct SwitchChainAsk {
  std::uint64_t chain_id = 0;
  friend bool operator==(const SwitchChainAsk&, const SwitchChainAsk&) = default;
};
struct WatchAssetAsk {
  Address address;
  std::string symbol;
  friend bool operator==(const WatchAssetAsk&, const WatchAssetAsk&) = default;
};
using Ask = std::variant<ConnectAsk, SendTransactionAsk, SignMessageAsk, SignTypedDataAsk, SwitchChainAsk,
                         WatchAssetAsk>;

// The kind's name: "connect", "send_transaction", "sign_message", "sign_typed_data", "switch_chain",
// "watch_asset".
[[nodiscard]] std::string_view ask_kind(const Ask& ask);
// The JSON form kept with a pending request: "kind" and the kind's members under their names (sorted);
// "text" and the typed data's "chain_id" are null when absent, "address" is checksum text. A message's
// "text" and a token's "symbol" are the site's texts as escape_shown writes them.
[[nodiscard]] JsonValue ask_json(const Ask& ask);

// The reason a method is refused outright, before any other rule; nothing for every other method.
// Exact, case-sensitive names.
[[nodiscard]] std::optional<std::string_view> refusal_reason(std::string_view method);
// Whether the bridge forwards `method` to the node with the website's parameters unchanged.
[[nodiscard]] bool read_only_method(std::string_view method);

// What a website's eth_sendTransaction names; nonce, fees and chain come from the engine.
struct SiteTransaction {
  std::optional<Address> to;  // absent: a contract creation
  U256 value;
  Bytes data;
  std::optional<std::uint64_t> gas;  // absent: the engine chooses the limit
  friend bool operator==(const SiteTransaction&, const SiteTransaction&) = default;
};

// Reads the parameters of eth_sendTransaction for the wallet `wallet`. Only string members of the first
// parameter count. Input "eth_sendTransaction needs a transaction object"; Refused "the site named {} as
// the sender but this wallet is {}" (short forms); the errors of parse_address, from_quantity, hex_decode.
[[nodiscard]] Result<SiteTransaction> check_send_request(const JsonValue& params, const Address& wallet);

struct MessageRequest {
  Bytes message;  // the bytes to sign, unchanged
  Ask ask;        // a SignMessageAsk
};
// Reads the parameters of personal_sign: [message, address] or [address, message]. The address a site
// names must be the wallet's: Refused "the site named another address". Refused "an empty message", and
// messages shaped like a transaction or like typed data are refused with the method to use instead.
[[nodiscard]] Result<MessageRequest> check_message_request(const JsonValue& params, const Address& wallet);

// What one website request may hold, in JSON values (every scalar, array and object): its whole body, a
// batch's included, and typed data inside it given as text, each on its own. Above what real requests
// hold: a batch of 100 log queries holds about 1,900, a transaction naming 100 contracts with 40 storage
// keys each about 4,300, an exchange's bulk order of 128 listings signed at once as typed data about
// 5,200. Built, a request of 8192 values takes at most about 1.7 MB, whatever they are (a power of two:
// an array read up to the bound has grown to exactly it), so the bridge's 128 connections with their 1
// MiB bodies stay within about 350 MB however they are filled with values.
inline constexpr std::size_t kMaxSiteValues = 8192;

struct TypedDataRequest {
  Hash32 digest;  // the EIP-712 signing digest
  Ask ask;        // a SignTypedDataAsk
  // The typed data read from its text, when the site gave it as text: what the signer is given, so that
  // it is read once.
  std::optional<JsonValue> read_from_text;
};
// Typed data given as JSON text, read as check_typed_data_request reads it (same reader, same nesting
// bound, at most kMaxSiteValues values), so that what passed the check is what the signer is given.
[[nodiscard]] Result<JsonValue> parse_typed_data_text(std::string_view text);

// Reads the parameters of eth_signTypedData_v4 ([address, typed data as an object or as JSON text]) for
// the wallet `wallet` on chain `chain_id`. Input "eth_signTypedData_v4 needs the address", "... needs the
// typed data", "the typed data is not JSON: {}", "the typed data holds more than {kMaxSiteValues} values";
// Refused "the site named another address", "the typed
// data's chainId cannot be read", "the typed data is for chain {}; this wallet is on chain {}", "the
// typed data is too long to show"; the errors of parse_address and of the typed-data checks and digest.
[[nodiscard]] Result<TypedDataRequest> check_typed_data_request(const JsonValue& params, const Address& wallet,
                                                                std::uint64_t chain_id);

// The one-line title of a pending request; `host` is the website's host. The host and a token's symbol
// are set in by escape_shown.
[[nodiscard]] std::string site_request_title(const Ask& ask, std::string_view host);
// The lines shown under the title; a message's text is set in by escape_shown.
[[nodiscard]] std::vector<std::string> site_request_sentences(const Ask& ask);

// Input "the typed data is not JSON: {}" with the reader's description of `error` (its position too), or
// "the typed data holds more than {kMaxSiteValues} values" for a text past that bound.
[[nodiscard]] Error typed_data_json_error(const Error& error);

}  // namespace core
