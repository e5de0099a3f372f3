/*
 * Turns JSON values into records and names what went wrong when they do not fit. describe_json and
 * float_text give the text for a found value, and the fail_ helpers put it into a fill template
 * and pass it to fail_json with the value's line and column. The three integer readers share one
 * range check. read_record sends an object to read_record_members and an array to
 * read_record_elements; both call each field's read callback, which writes into a record the
 * caller holds, and return the first failing Result unchanged.
 */
#include "core/json_record.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace core {

// Takes the shortest scientific text from to_chars, splits it into a run of digits and a decimal
// exponent, and places the point itself: for 123.456 the text "1.23456e+02" gives digits "123456"
// and exponent 2, so point is 3 and the result is "123.456".
std::string float_text(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  // The shortest digits that read back as `f`, then laid out without an exponent.
  char buffer[40];
  // Scientific form always contains an 'e', which the find below relies on; 40 bytes exceed the
  // longest double written this way.
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, f, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(done.ptr - buffer));
  std::string out;
  // The sign goes to the output first so the digit loop and the exponent parse see only the
  // magnitude; -0.0 becomes "-" and then "0.0".
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // std::from_chars refuses a leading '+', so it is dropped; a '-' stays and is read as a negative
  // exponent.
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // The value is 0.<digits> times ten to the power `point`.
  const long point = static_cast<long>(exponent) + 1;
  const auto count = static_cast<long>(digits.size());
  // Below one: 1e-7 has digits "1" and point -6, giving "0.", six zeros, then "1".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Float numbers go through float_text; every other number goes through json_number_text, which
// keeps "-0" for a Negative zero; strings are quoted with json_quote.
std::string describe_json(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::Null: return "unit value";
    case JsonKind::Bool: return *value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonKind::Number: {
      const JsonNumber& n = *value.as_number();
      if (n.form == JsonNumber::Form::Float) return "floating point `" + float_text(n.f) + "`";
      return "integer `" + json_number_text(n) + "`";
    }
    case JsonKind::String: return "string " + json_quote(*value.as_string());
    case JsonKind::Array: return "sequence";
    case JsonKind::Object: return "map";
  }
  // Reached only when kind() holds a value outside the six enumerators handled above.
  return "map";
}

std::unexpected<Error> fail_json_at(const JsonValue& at, std::string message) {
  return fail_json(std::move(message), at.position().line, at.position().column);
}

std::unexpected<Error> fail_as_json(const Error& error, const JsonValue& at) {
  return fail_json_at(at, error_text(error));
}

std::unexpected<Error> fail_missing_field(std::string_view name, const JsonValue& record) {
  return fail_json_at(record, fill("missing field `{}`", {name}));
}

std::unexpected<Error> fail_duplicate_field(const JsonMember& member) {
  const JsonPosition at = member.name_position.line != 0 ? member.name_position : member.value.position();
  return fail_json(fill("duplicate field `{}`", {member.name}), at.line, at.column);
}

std::unexpected<Error> fail_invalid_type(const JsonValue& found, std::string_view expected) {
  return fail_json_at(found, fill("invalid type: {}, expected {}", {describe_json(found), expected}));
}

std::unexpected<Error> fail_invalid_value(const JsonValue& found, std::string_view expected) {
  return fail_json_at(found, fill("invalid value: {}, expected {}", {describe_json(found), expected}));
}

std::unexpected<Error> fail_invalid_length(std::size_t length, std::string_view expected, const JsonValue& at) {
  return fail_json_at(at, fill("invalid length {}, expected {}", {std::to_string(length), expected}));
}

std::unexpected<Error> fail_unknown_variant(std::string_view variant, std::string_view expected,
                                            const JsonValue& at) {
  return fail_json_at(at, fill("unknown variant `{}`, expected {}", {variant, expected}));
}

namespace {

// An unsigned integer of at most `max`, named `expected` in the messages.
Result<std::uint64_t> read_unsigned(const JsonValue& value, std::uint64_t max, std::string_view expected) {
  const JsonNumber* n = value.as_number();
  if (n == nullptr || n->form == JsonNumber::Form::Float) return fail_invalid_type(value, expected);
  // A Negative form with i of zero is the text "-0"; any other negative integer is below the
  // range, so it is an invalid value rather than an invalid type.
  if (n->form == JsonNumber::Form::Negative) {
    // "-0" is an integer of value zero; a minus sign before anything else is out of range.
    if (n->i != 0) return fail_invalid_value(value, expected);
    return 0;
  }
  // E.g. 256 exceeds 255 for u8 and fails; an integer too large for 64 bits was parsed as a float
  // and already refused above as an invalid type.
  if (n->u > max) return fail_invalid_value(value, expected);
  return n->u;
}

}  // namespace

Result<std::uint64_t> read_u64(const JsonValue& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::uint32_t> read_u32(const JsonValue& value) {
  // The cast below keeps every bit, because read_unsigned refused anything above UINT32_MAX.
  auto n = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::uint32_t>(*n);
}

Result<std::uint8_t> read_u8(const JsonValue& value) {
  auto n = read_unsigned(value, std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::uint8_t>(*n);
}

Result<std::string> read_text(const JsonValue& value) {
  const std::string* text = value.as_string();
  if (text == nullptr) return fail_invalid_type(value, "a string");
  return *text;
}

// The first element that is not a string stops the reading, with the error at that element's
// position.
Result<std::vector<std::string>> read_text_list(const JsonValue& value) {
  const std::vector<JsonValue>* items = value.as_array();
  if (items == nullptr) return fail_invalid_type(value, "a sequence");
  std::vector<std::string> texts;
  texts.reserve(items->size());
  for (const JsonValue& item : *items) {
    auto text = read_text(item);
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  return texts;
}

// Too many array elements are reported with the fixed text "fewer elements in array"; a value that
// is neither object nor array gets `expected`.
Result<void> read_record(const JsonValue& value, std::span<const JsonField> fields, std::string_view expected,
                         std::string_view length_text) {
  if (const std::vector<JsonMember>* members = value.as_object()) {
    return read_record_members(value, *members, fields);
  }
  if (const std::vector<JsonValue>* items = value.as_array()) {
    return read_record_elements(value, *items, fields, length_text, "fewer elements in array");
  }
  return fail_invalid_type(value, expected);
}

Result<void> read_record_members(const JsonValue& record, std::span<const JsonMember> members,
                                 std::span<const JsonField> fields) {
  // One flag per field, indexed like `fields`, marking which fields a member has already given.
  std::vector<bool> given(fields.size(), false);
  for (const JsonMember& member : members) {
    // Linear search by exact name; a member matching no field is skipped without its value being
    // looked at.
    const auto field = std::find_if(fields.begin(), fields.end(),
                                    [&](const JsonField& f) { return f.name == member.name; });
    if (field == fields.end()) continue;
    const auto index = static_cast<std::size_t>(field - fields.begin());
    // Only a document read from text keeps a second member of the same name.
    if (given[index]) return fail_duplicate_field(member);
    given[index] = true;
    // The callback's failing Result is returned as it is, so later members are not read.
    if (auto read = field->read(member.value); !read) return read;
  }
  // Missing fields are checked only after every member, so a bad member value is reported before a
  // missing field.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!given[i] && fields[i].presence == FieldPresence::Required) {
      return fail_missing_field(fields[i].name, record);
    }
  }
  return {};
}

Result<void> read_record_elements(const JsonValue& record, std::span<const JsonValue> elements,
                                  std::span<const JsonField> fields, std::string_view too_few,
                                  std::string_view too_many) {
  // Walks the fields rather than the elements, so the field list decides what each position means.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i >= elements.size()) {
      // A defaulted field past the end leaves its record member as it was; a later field that is
      // not defaulted still fails here.
      if (fields[i].presence == FieldPresence::Defaulted) continue;
      // The position of the field that is missing, which is past the count when defaulted fields
      // before it were left off.
      return fail_invalid_length(i, too_few, record);
    }
    if (auto read = fields[i].read(elements[i]); !read) return read;
  }
  // Checked only after every field was read, so a bad element is reported before the excess count.
  if (elements.size() > fields.size()) return fail_invalid_length(elements.size(), too_many, record);
  return {};
}

}  // namespace core
