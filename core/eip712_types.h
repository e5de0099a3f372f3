#pragma once

// The struct types of EIP-712 typed data, resolved once: each member of "types" gets a small id (its
// rank in byte order of the names), so that the cycle search and the hashing compare integers instead
// of strings, and a name given twice means what JsonValue::find gives (the last one).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace core {

// Whether a type text that holds a bracket is a type: a name (not empty, no bracket) followed by one or
// more pairs "[" "]", each empty or holding ASCII digits, and nothing after the last pair. Then the base
// (type_base) and the name of the innermost element type (array_element_type, applied until no "["
// remains) are the same text, so the type hash, the value's hash and the lines follow the same struct
// type. A text without "[" and "]" is left to the other checks: true.
[[nodiscard]] bool is_type_text(std::string_view type);

// The text of a type before its first "[" (all of it when it has none).
[[nodiscard]] std::string_view type_base(std::string_view type);
// The element type of an array type text: the text before the first "[" joined with the text after the
// first "]" that follows it (without such a "]", the text before the "["). Absent when there is no "[".
[[nodiscard]] std::optional<std::string> array_element_type(std::string_view type);

// The members of one "types" object. Fields are read on first use, so a malformed type fails only when
// something asks for it. Borrows `types`: the JSON value must outlive the table. One thread only.
class TypedTypes {
 public:
  struct Field {
    std::string_view name;
    std::string_view type;
    int base;  // the id of the type named by type_base(type), or -1 when "types" has no such member
  };

  // `extra`, when not null, is one more member named `extra_name` (replacing one of that name).
  explicit TypedTypes(const JsonValue& types, std::string_view extra_name = {},
                      std::unique_ptr<JsonValue> extra = nullptr);
  TypedTypes(const TypedTypes&) = delete;
  TypedTypes& operator=(const TypedTypes&) = delete;

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  // REQUIRES: 0 <= id < size().
  [[nodiscard]] std::string_view name(int id) const { return entry(id).name; }
  [[nodiscard]] const JsonValue& value(int id) const { return *entry(id).value; }
  // -1 when there is no member of that name.
  [[nodiscard]] int id_of(std::string_view name) const;

  // The fields of type `id`, in order. Input "unknown type {}" when its member is not an array, "field
  // without a name", "field without a type" for the first element that is no field object.
  [[nodiscard]] Result<const std::vector<Field>*> fields(int id);

 private:
  struct Entry {
    std::string_view name;
    const JsonValue* value;
    std::optional<Result<std::vector<Field>>> fields;
  };
  const Entry& entry(int id) const { return entries_[static_cast<std::size_t>(id)]; }
  Result<std::vector<Field>> read(const Entry& entry) const;

  std::unique_ptr<JsonValue> extra_;
  std::vector<Entry> entries_;  // sorted by name, each name once
};

// Two struct types that refer to each other.
struct TypeCycle {
  std::string_view type;       // the type whose field closes the cycle
  std::string_view refers_to;  // the base of that field's type
};

// The first cycle among the types reachable from `primary`: the types are taken from a work list (the
// last added first), and for each field whose base is a struct type a depth-first search from that base
// looks for the current type. A search stops adding names to its visited list once it holds 65, so a
// cycle through more than 66 types is not found. REQUIRES: every type reachable from `primary` reads
// without fault.
[[nodiscard]] std::optional<TypeCycle> find_type_cycle(TypedTypes& types, int primary);

}  // namespace core
