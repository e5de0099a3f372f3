#pragma once

// Reading records out of JSON values: the fixed texts that name what was found and what was expected,
// the value readers that every record shares, and the object and array forms of a record.
//
// Every failure is a Json error positioned at the offending value when that value came from
// parse_json_document (line 0 otherwise, so error_text adds no position). Example:
//
//   Result<Signature> read_signature(const JsonValue& value) {
//     Signature s;
//     const JsonField fields[] = {
//         {"r", [&](const JsonValue& v) { return store(s.r, read_hash(v)); }},
//         {"s", [&](const JsonValue& v) { return store(s.s, read_hash(v)); }},
//         {"recovery_id", [&](const JsonValue& v) { return store(s.recovery_id, read_u8(v)); }},
//     };
//     if (auto read = read_record(value, fields, "struct Signature", "struct Signature with 3 elements"); !read)
//       return std::unexpected(std::move(read.error()));
//     return s;
//   }
//
// Stateless; thread-safe.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace core {

// What a found value is, as the messages name it: "unit value", "boolean `true`", "integer `16`",
// "integer `-0`", "floating point `1.5`", "string \"abc\"" (the text as a JSON string literal),
// "sequence", "map".
[[nodiscard]] std::string describe_json(const JsonValue& value);

// A double written out in full, without exponent and with at least one decimal: 1.0 -> "1.0",
// 1e20 -> "100000000000000000000.0", 1e-7 -> "0.0000001" (shortest digits that read back the same);
// "inf", "-inf" and "NaN" for the values that are not finite.
[[nodiscard]] std::string float_text(double f);

// A Json error at `at`'s position (none when `at` carries none).
[[nodiscard]] std::unexpected<Error> fail_json_at(const JsonValue& at, std::string message);
// A failure of another routine (parse_address, hex_decode...) met while reading `at`: a Json error whose
// message is that failure's error_text.
[[nodiscard]] std::unexpected<Error> fail_as_json(const Error& error, const JsonValue& at);

// The record templates.
// "missing field `{}`", at the record's position.
[[nodiscard]] std::unexpected<Error> fail_missing_field(std::string_view name, const JsonValue& record);
// "duplicate field `{}`", where the second member's name ends.
[[nodiscard]] std::unexpected<Error> fail_duplicate_field(const JsonMember& member);
// "invalid type: {}, expected {}" with describe_json(found).
[[nodiscard]] std::unexpected<Error> fail_invalid_type(const JsonValue& found, std::string_view expected);
// "invalid value: {}, expected {}" with describe_json(found).
[[nodiscard]] std::unexpected<Error> fail_invalid_value(const JsonValue& found, std::string_view expected);
// "invalid length {}, expected {}", at `at` (the array).
[[nodiscard]] std::unexpected<Error> fail_invalid_length(std::size_t length, std::string_view expected,
                                                         const JsonValue& at);
// "unknown variant `{}`, expected {}", at `at` (the tag's value).
[[nodiscard]] std::unexpected<Error> fail_unknown_variant(std::string_view variant, std::string_view expected,
                                                          const JsonValue& at);

// Value readers. Integers: a JSON integer within the range ("-0" is zero); a negative one or one above
// the range fails with "invalid value" and a float or a non-number with "invalid type", each with the
// expected text "u64", "u32" or "u8".
[[nodiscard]] Result<std::uint64_t> read_u64(const JsonValue& value);
[[nodiscard]] Result<std::uint32_t> read_u32(const JsonValue& value);
[[nodiscard]] Result<std::uint8_t> read_u8(const JsonValue& value);
// A JSON string, else "invalid type" with "a string".
[[nodiscard]] Result<std::string> read_text(const JsonValue& value);
// A JSON array of strings (maybe empty), else "invalid type" with "a sequence" (or "a string" for an
// element).
[[nodiscard]] Result<std::vector<std::string>> read_text_list(const JsonValue& value);

// Moves a value that was read into its place in the record under construction:
//   return store(tx.nonce, read_u64(v));
template <typename T, typename U>
[[nodiscard]] Result<void> store(T& target, Result<U> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  target = std::move(*read);
  return {};
}

// Whether a record's member may be left out.
enum class FieldPresence : std::uint8_t {
  Required,  // in both forms
  Optional,  // may be absent from an object (the record keeps what it held); an array must still give it
  Defaulted, // may be absent from an object, and an array may end before it
};

// One member of a record: its name and how its value is read into the record under construction.
struct JsonField {
  std::string_view name;
  std::function<Result<void>(const JsonValue&)> read;
  FieldPresence presence = FieldPresence::Required;
};

// A record from an object or an array; anything else fails with "invalid type: {}, expected {}" and
// `expected` ("struct Signature").
//   Object: members in the order they stand; a member named like a field (byte for byte) is read by it,
//   a second one fails with "duplicate field `{}`", any other member is skipped; the first failure stops
//   the reading; then the first required field (in declaration order) that was not given fails with
//   "missing field `{}`".
//   Array: element i is field i, in declaration order; too few elements fail with
//   "invalid length {}, expected {}" (the position of the first missing field that an array must give,
//   which is the count unless defaulted fields before it were left off, and `length_text`:
//   "struct Signature with 3 elements"),
//   too many, after every field was read, with the whole count and "fewer elements in array".
[[nodiscard]] Result<void> read_record(const JsonValue& value, std::span<const JsonField> fields,
                                       std::string_view expected, std::string_view length_text);
// The object form on a run of members; `record` is the object, for the position of "missing field".
[[nodiscard]] Result<void> read_record_members(const JsonValue& record, std::span<const JsonMember> members,
                                               std::span<const JsonField> fields);
// The array form on a run of elements, with the texts for too few and too many; `record` is the array,
// for the position of "invalid length".
[[nodiscard]] Result<void> read_record_elements(const JsonValue& record, std::span<const JsonValue> elements,
                                                std::span<const JsonField> fields, std::string_view too_few,
                                                std::string_view too_many);

}  // namespace core
