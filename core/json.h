#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace core {

// How a JSON number was written. Integers from -2^63 to 2^64-1 are kept exact, and whether a minus sign
// was written stays visible ("-0" is Negative with value 0). Anything with a fraction or an exponent, and
// an integer beyond that range, is Float. Such an integer also keeps its text, so that it is written back
// as it was read (a request id comes back unchanged); what reads it as a number sees the Float.
struct JsonNumber {
  enum class Form : std::uint8_t { Unsigned, Negative, Float };
  Form form = Form::Unsigned;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Negative (written with '-', value <= 0)
  double f = 0.0;       // Float: the nearest double, infinite beyond the doubles' range
  // Float only: an integer beyond 64 bits as it was written (an optional '-', then digits without a
  // leading zero); empty for every other number. The writer writes it in place of `f`.
  std::string integer_text;

  [[nodiscard]] bool is_integer() const { return form != Form::Float; }
  friend bool operator==(const JsonNumber&, const JsonNumber&) = default;
};

enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// Where a value ends in its JSON text (1-based line and column of its last byte). Line 0: the value was
// not read from text, or its reader did not keep positions.
struct JsonPosition {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const JsonPosition&, const JsonPosition&) = default;
};

struct JsonMember;

// A JSON value. Strings hold valid UTF-8 (the writer replaces anything else with U+FFFD).
// Objects keep their members in a vector:
//   - parsed with parse_json, and built with set(), the members are sorted by name (byte order), each name
//     once (the last one given wins);
//   - parsed with parse_json_document, they stand in text order, duplicates included, so that record
//     readers can refuse a member given twice; built with append(), in the order appended.
// Writers emit members in the stored order. A value type; thread-compatible.
class JsonValue {
 public:
  JsonValue() = default;  // null
  [[nodiscard]] static JsonValue null();
  [[nodiscard]] static JsonValue boolean(bool b);
  [[nodiscard]] static JsonValue number(std::uint64_t u);
  [[nodiscard]] static JsonValue number(std::int64_t i);  // a negative or zero value is written with '-' only if < 0
  [[nodiscard]] static JsonValue number(JsonNumber n);
  [[nodiscard]] static JsonValue floating(double f);
  [[nodiscard]] static JsonValue string(std::string s);
  // An empty array. Not a default argument of the next, and null() is not defined in the class: clang
  // would build the storage there while JsonMember is still incomplete.
  [[nodiscard]] static JsonValue array();
  [[nodiscard]] static JsonValue array(std::vector<JsonValue> items);
  [[nodiscard]] static JsonValue object();

  [[nodiscard]] JsonKind kind() const;
  [[nodiscard]] bool is_null() const { return kind() == JsonKind::Null; }
  [[nodiscard]] bool is_bool() const { return kind() == JsonKind::Bool; }
  [[nodiscard]] bool is_number() const { return kind() == JsonKind::Number; }
  [[nodiscard]] bool is_string() const { return kind() == JsonKind::String; }
  [[nodiscard]] bool is_array() const { return kind() == JsonKind::Array; }
  [[nodiscard]] bool is_object() const { return kind() == JsonKind::Object; }

  // Each accessor gives nullptr / nullopt when the value is of another kind.
  [[nodiscard]] std::optional<bool> as_bool() const;
  [[nodiscard]] const JsonNumber* as_number() const;
  // An integer written without '-' (Unsigned form).
  [[nodiscard]] std::optional<std::uint64_t> as_u64() const;
  // An integer that fits in i64 (either form).
  [[nodiscard]] std::optional<std::int64_t> as_i64() const;
  // Any number as a double.
  [[nodiscard]] std::optional<double> as_f64() const;
  [[nodiscard]] const std::string* as_string() const;
  [[nodiscard]] std::string* as_string();
  [[nodiscard]] const std::vector<JsonValue>* as_array() const;
  [[nodiscard]] std::vector<JsonValue>* as_array();
  [[nodiscard]] const std::vector<JsonMember>* as_object() const;
  [[nodiscard]] std::vector<JsonMember>* as_object();

  // Object lookup: the last member named `name`; nullptr when absent or when this is not an object.
  [[nodiscard]] const JsonValue* find(std::string_view name) const;
  [[nodiscard]] JsonValue* find(std::string_view name);

  // Object building. REQUIRES: is_object(). set() keeps members sorted by name and replaces an existing
  // member of that name; append() adds at the end (declaration order for records written as text).
  // Both return this object, so that calls chain; so does push().
  JsonValue& set(std::string name, JsonValue value);
  JsonValue& append(std::string name, JsonValue value);
  // Array building. REQUIRES: is_array().
  JsonValue& push(JsonValue value);

  [[nodiscard]] JsonPosition position() const { return position_; }
  void set_position(JsonPosition p) { position_ = p; }

  // Structural equality (positions ignored; member order matters).
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  using Storage = std::variant<std::monostate, bool, JsonNumber, std::string, std::vector<JsonValue>,
                               std::vector<JsonMember>>;
  Storage storage_;
  JsonPosition position_;
};

struct JsonMember {
  std::string name;
  JsonValue value;
  JsonPosition name_position;  // where the member's name ended in its text (line 0: none)
  friend bool operator==(const JsonMember& a, const JsonMember& b) {
    return a.name == b.name && a.value == b.value;
  }
};

// Nesting limits: arrays and objects nested at most this deep. The signer's request lines are limited to
// 127 ("recursion limit exceeded"); node answers and files get a larger bound (a node's call trace is
// read 65 frames deep).
inline constexpr std::size_t kJsonRequestDepth = 127;
inline constexpr std::size_t kJsonDepth = 256;

// No bound on the number of values in a text.
inline constexpr std::size_t kJsonAnyValues = static_cast<std::size_t>(-1);

// Strict JSON text: only space, tab, CR and LF may surround the value (a byte-order mark is refused);
// anything after it is "trailing characters". Failures are Json errors with the position of the fault
// (" at line L column C" in error_text); deeper nesting than `max_depth` is "recursion limit exceeded";
// more values than `max_values` (every scalar, array and object counts one, the outermost included; the
// names of members do not) is "more than {max_values} values", at the value that passed the bound.
// Never throws, whatever the input.
// parse_json: objects sorted by name, each name once (the last one wins); no positions kept.
[[nodiscard]] Result<JsonValue> parse_json(std::string_view text, std::size_t max_depth = kJsonDepth,
                                           std::size_t max_values = kJsonAnyValues);
// parse_json_document: objects in text order with every duplicate; every value carries its position.
// For record readers that must refuse a member given twice and report where a fault lies.
[[nodiscard]] Result<JsonValue> parse_json_document(std::string_view text, std::size_t max_depth = kJsonDepth,
                                                    std::size_t max_values = kJsonAnyValues);

// Whether `error` is a reader's fault for a text of more than `max_values` values, told apart from a text
// that is no JSON: what a caller answers may differ (a request too large, not a request malformed).
[[nodiscard]] bool passed_value_bound(const Error& error, std::size_t max_values);

// Where a value stands in its JSON text: the offsets of its first byte and of the byte after its last.
struct JsonSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const JsonSpan&, const JsonSpan&) = default;
};

// What check_json learns of a text without building its value.
struct JsonOutline {
  JsonKind kind = JsonKind::Null;  // of the outermost value
  // One entry for each name asked for: when the outermost value is an object with a member of that name,
  // where the value of the last such member stands (the member parse_json keeps); else none.
  std::vector<std::optional<JsonSpan>> members;
};

// Reads `text` exactly as parse_json does, with the same faults, messages and bounds, but builds nothing:
// whatever the text holds, reading it takes at most about the text's size again (the JSON library keeps
// a run of input without strings or numbers). For a text that is passed on as it stands (a node's answer
// forwarded to a website) and for picking members out of it.
[[nodiscard]] Result<JsonOutline> check_json(std::string_view text, std::span<const std::string_view> names,
                                             std::size_t max_depth = kJsonDepth,
                                             std::size_t max_values = kJsonAnyValues);

// Compact text (no spaces), members in stored order.
[[nodiscard]] std::string to_json(const JsonValue& value);
// Pretty text: two-space indent, "key": value, no final line break; empty arrays and objects as [] and {}.
[[nodiscard]] std::string to_json_pretty(const JsonValue& value);
// A JSON string literal for `text` (quotes included); invalid UTF-8 is replaced by U+FFFD.
[[nodiscard]] std::string json_quote(std::string_view text);
// A number as the writer writes it: integers in decimal, the integer_text of a Float that has one,
// finite doubles in their shortest round-trip form; a non-finite double without text is written as null.
[[nodiscard]] std::string json_number_text(const JsonNumber& n);

}  // namespace core
