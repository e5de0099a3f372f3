#pragma once

// EIP-712 typed data: the checks a request must pass, and its signing digest.
//
// Typed data stays the JSON value the reader delivered ("types", "primaryType", "domain", "message");
// nothing is converted into records first, so the engine and the signer hash exactly what they were given.
// Objects are looked up by name; the members of "types" are visited in ascending byte order of their
// names whatever order the value stores them in.
//
// All failures are Input errors unless a function says otherwise; the errors of parse_decimal,
// from_quantity, hex_decode and parse_address pass through unchanged. Every function is pure: thread-safe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/eip712_types.h"
#include "core/error.h"
#include "core/json.h"
#include "core/u256.h"

namespace core {

// Limits on the shape of "types".
inline constexpr std::size_t kMaxTypedTypes = 256;
inline constexpr std::size_t kMaxTypedFields = 256;
inline constexpr std::size_t kMaxTypedTypeText = 128;

// The work one digest (or one call of encode_type, hash_struct or encode_data) may do: the bytes that
// Keccak processes (in whole 136-byte blocks), 32 for each value encoded and one for each member of a
// struct value looked through. Typed data whose types name each field once costs at most about 100 per
// byte of its JSON (an array of one-character items), and its type hashes about 128 per byte of "types";
// so everything a website can send in its 1 MiB request fits. A type whose fields share a name makes the
// same value be hashed once per field at every level, which grows exponentially with the nesting: past
// this bound the call fails with Input "the typed data is too large to hash".
inline constexpr std::size_t kMaxTypedHashWork = std::size_t{192} << 20;

// One field of a struct type, as written in its field object.
struct TypedField {
  std::string name;
  std::string type;
  friend bool operator==(const TypedField&, const TypedField&) = default;
};

// The whole check of a request, first failure only: the shape of the object, "types" (at most 256
// types of at most 256 fields; field names not empty; type texts of 1 to 128 bytes; a type text with a
// bracket a name followed by bracket pairs, each empty or holding digits, else "bad type {}" with the
// whole type text, in every type whether primaryType reaches it or not), "primaryType"
// naming a type, "domain" and "message" being objects, and no struct type reachable from primaryType
// that refers back to itself. Field types that name nothing are not found here; hashing finds them.
[[nodiscard]] Result<void> check_typed_data(const JsonValue& typed_data);

// keccak256(0x19 0x01 ‖ domain separator ‖ hashStruct(primaryType, message)), after check_typed_data.
// A fault in the domain is reported before one in the message.
[[nodiscard]] Result<Hash32> typed_data_digest(const JsonValue& typed_data);

// keccak256 of 0x19 0x01, the domain separator and the struct hash.
[[nodiscard]] Hash32 eip712_digest(const Hash32& domain_separator, const Hash32& struct_hash);

// hashStruct of the domain, after check_typed_data. With an "EIP712Domain" member in "types", that is
// the domain's type and every field it lists must be present; without one, the type is made of the
// standard members (name, version, chainId, verifyingContract, salt) that the domain has.
[[nodiscard]] Result<Hash32> domain_separator(const JsonValue& typed_data);

// The fields of the domain's type, in its order: the "EIP712Domain" member of "types" when there is one,
// else the standard members that the domain has (name string, version string, chainId uint256,
// verifyingContract address, salt bytes32). The errors of type_fields; none after check_typed_data.
[[nodiscard]] Result<std::vector<TypedField>> domain_fields(const JsonValue& typed_data);

// The type of a standard domain member (name string, version string, chainId uint256, verifyingContract
// address, salt bytes32); absent for any other name.
[[nodiscard]] std::optional<std::string_view> standard_domain_type(std::string_view member);

// Whether the domain member `member` goes into the domain separator: the domain has it and, when
// "types" has its own "EIP712Domain", that type lists a field of that name. Only such members are
// shown to the person or read for the chain check: what is shown must be what is signed.
[[nodiscard]] bool domain_member_hashed(const JsonValue& typed_data, std::string_view member);

// The domain's chainId as a u64, when it is hashed (domain_member_hashed) and can be read: a JSON
// number written as a non-negative integer, or text (trimmed) read as a quantity when it begins with
// "0x"/"0X" and as decimal otherwise, at most 2^64 - 1. Never an error: anything else is absent.
[[nodiscard]] std::optional<std::uint64_t> domain_chain_id(const JsonValue& typed_data);

// EIP-712 encodeType of struct type `name` over `types`: the type, then every struct type it reaches
// sorted by name, each as Name(type name,...). Errors: "unknown type {}", "field without a name",
// "field without a type".
[[nodiscard]] Result<std::string> encode_type(const JsonValue& types, std::string_view name);

// EIP-712 hashStruct of `value` as struct type `name`. "missing field {}" when the value lacks a field;
// members that are not fields are ignored. The errors of encode_data.
[[nodiscard]] Result<Hash32> hash_struct(const JsonValue& types, std::string_view name, const JsonValue& value);

// EIP-712 encodeData of one value of type text `type` as its 32-byte word. Arrays ("{}: not an array")
// hash their items' words (any count, whatever is between the brackets); struct types hash_struct;
// bool, bytes, string, address, bytes<N> and the integer types as the standard says, with their own
// errors ("bool is not true or false", "string field is not text", "address is not text", "bad type {}",
// "{}: {} bytes given", "{}: not an integer"); any other type text fails with "unsupported type {}".
[[nodiscard]] Result<Hash32> encode_data(const JsonValue& types, std::string_view type, const JsonValue& value);

// The fields of struct type `name`, in order. "unknown type {}" when `types` has no array of that name;
// the first element that read_field refuses ends the reading with its error.
[[nodiscard]] Result<std::vector<TypedField>> type_fields(const JsonValue& types, std::string_view name);
// One element of a type's array: "field without a name", "field without a type" unless it is an object
// with the string members "name" and "type".
[[nodiscard]] Result<TypedField> read_field(const JsonValue& element);

// The member of `value` that each name refers to, in the order of `names`; nullptr where the value has
// none or is not an object. A name given twice in the value yields its last member, as JsonValue::find
// does. One pass over the value's members, however many fields ask.
[[nodiscard]] std::vector<const JsonValue*> field_members(std::span<const std::string_view> names,
                                                         const JsonValue& value);

// An integer value as the integer types read it. Width and signedness of the type are not read: any
// type beginning with "uint" or "int" takes any value below 2^256, and a negative one is kept as its
// two's complement over 256 bits. Accepted: a JSON integer; a text, trimmed, that is "-" and decimal
// digits, a quantity beginning "0x"/"0X", or decimal digits. `negative` tells that the value read was
// below zero ("-0" is zero and not negative). "{}: not an integer" (the type text) for other values.
struct TypedInteger {
  U256 word;
  bool negative = false;
};
[[nodiscard]] Result<TypedInteger> read_typed_integer(std::string_view type, const JsonValue& value);

}  // namespace core
