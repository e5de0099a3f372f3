#pragma once

// The JSON forms of transactions, signatures and envelopes: how each value is written and read, the two
// member orders of the writers, and the readers' rules and messages.
//
// Writers never fail. The serialize_* functions build objects with their members sorted by name (the
// engine and the signer send these); the *_text functions write a record directly as pretty text with its
// members in declaration order, `type` first in a transaction (the command-line wallet's envelopes).
// Every reader takes both orders, the object form and the array form (members in declaration order).
//
// Readers return Json errors. Given a value from parse_json they report no position (and a member given
// twice has already been reduced to the last one); given a value from parse_json_document they refuse a
// member given twice ("duplicate field `{}`") and place each fault at the offending value. The failures
// of parse_decimal, from_quantity, hex_decode and parse_address come back as Json errors with those
// routines' texts.
//
// Stateless; thread-safe.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/address.h"
#include "core/bytes.h"
#include "core/envelope.h"
#include "core/error.h"
#include "core/json.h"
#include "core/transaction.h"
#include "core/u256.h"

namespace core {

// Value forms.
// "0x" and lower-case hex without leading zeros ("0x0" for zero).
[[nodiscard]] JsonValue serialize_u256(const U256& value);
// The EIP-55 checksum text.
[[nodiscard]] JsonValue serialize_address(const Address& address);
// "0x" and two lower-case hex digits a byte; "0x" when empty.
[[nodiscard]] JsonValue serialize_hex_bytes(std::span<const std::uint8_t> bytes);
// "0x" and 64 lower-case hex digits.
[[nodiscard]] JsonValue serialize_hash32(const Hash32& hash);

// Records, members sorted by name.
[[nodiscard]] JsonValue serialize_transaction(const Transaction& tx);
// Adds the member "signature" holding the signature's object to `object`. REQUIRES: object.is_object().
void serialize_signature(const Signature& signature, JsonValue& object);
[[nodiscard]] JsonValue serialize_signed_tx(const SignedTx& signed_tx);
[[nodiscard]] JsonValue serialize_unsigned_envelope(const UnsignedEnvelope& envelope);
[[nodiscard]] JsonValue serialize_signed_envelope(SignedEnvelope envelope);

// Records as pretty text (two-space indent), members in declaration order.
[[nodiscard]] std::string unsigned_envelope_text(const UnsignedEnvelope& envelope);
[[nodiscard]] std::string signed_envelope_text(const SignedEnvelope& envelope);

// Value readers; each refuses anything but a JSON string with "invalid type: {}, expected a string".
// A string whose first two bytes are "0x" or "0X" is read by from_quantity, any other by parse_decimal.
[[nodiscard]] Result<U256> deserialize_u256(const JsonValue& value);
// parse_address.
[[nodiscard]] Result<Address> deserialize_address(const JsonValue& value);
// null is none, anything else as deserialize_address (an absent member is none too: the record's rule).
[[nodiscard]] Result<std::optional<Address>> deserialize_optional_address(const JsonValue& value);
// hex_decode, then exactly 32 bytes ("expected 32 bytes").
[[nodiscard]] Result<Hash32> deserialize_hash32(const JsonValue& value);
// hex_decode; "" and "0x" are no bytes.
[[nodiscard]] Result<Bytes> deserialize_bytes_value(const JsonValue& value);

// Record readers.
// A tagged union on "type" ("legacy" or "eip1559"): the tag is judged where it stands, before any other
// member is read; the array form is the tag followed by the variant's members.
[[nodiscard]] Result<Transaction> deserialize_transaction(const JsonValue& value);
[[nodiscard]] Result<Signature> deserialize_signature(const JsonValue& value);
[[nodiscard]] Result<UnsignedEnvelope> deserialize_unsigned_envelope(const JsonValue& value);
[[nodiscard]] Result<SignedEnvelope> deserialize_signed_envelope(const JsonValue& value);

// Records read from JSON text (parse_json_document, then the reader above): syntax faults and record
// faults alike carry their position.
[[nodiscard]] Result<Transaction> transaction_from_text(std::string_view text);
[[nodiscard]] Result<Signature> signature_from_text(std::string_view text);
[[nodiscard]] Result<UnsignedEnvelope> unsigned_envelope_from_text(std::string_view text);
[[nodiscard]] Result<SignedEnvelope> signed_envelope_from_text(std::string_view text);

}  // namespace core
