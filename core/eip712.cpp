/*
 * Computes the hashes of signed typed data: the domain separator, the hash of each struct and the
 * final digest over both. check_typed_data checks the JSON shape and rejects type cycles first.
 * domain_hash and typed_data_digest then build a TypedTypes table over "types" and drive a Hasher,
 * which writes a struct's type text, hashes it once per type, and turns each field into a 32-byte
 * word through encode_data, recursing into arrays and struct types. A single counter of work spent
 * is passed to every Hasher of one digest, so the domain and the message together stay under
 * kMaxTypedHashWork. When "types" has no domain type, one is implied from the standard members the
 * domain carries.
 */
#include "core/eip712.h"

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <span>
#include <utility>

#include "core/address.h"
#include "core/eip712_types.h"
#include "core/hex.h"
#include "core/keccak.h"
#include "core/unicode.h"

namespace core {

namespace {

constexpr std::string_view kDomainType = "EIP712Domain";

// A prefix longer than the text is harmless: substr stops at the text's end, and the shorter
// result never equals the prefix.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Shorthand for an Input error whose text comes from fill(format, args).
std::unexpected<Error> input(std::string_view format, std::initializer_list<std::string_view> args) {
  return fail(ErrorKind::Input, fill(format, args));
}

// Checks only the shape and size of "types": an object of at most kMaxTypedTypes members, each an
// array of at most kMaxTypedFields objects with a non-empty string name and a string type of 1 to
// kMaxTypedTypeText characters that passes is_type_text.
Result<void> check_types(const JsonValue& types) {
  const auto* members = types.as_object();
  if (members == nullptr) return fail(ErrorKind::Input, "types must be an object of type arrays");
  if (members->size() > kMaxTypedTypes) return fail(ErrorKind::Input, "too many types");
  TypedTypes table(types);
  for (std::size_t id = 0; id < table.size(); ++id) {
    const std::string_view type_name = table.name(static_cast<int>(id));
    const auto* items = table.value(static_cast<int>(id)).as_array();
    if (items == nullptr) return input("type {} must be an array of fields", {type_name});
    if (items->size() > kMaxTypedFields) return input("type {} has too many fields", {type_name});
    for (const JsonValue& item : *items) {
      if (!item.is_object()) return input("a field of {} is not an object", {type_name});
      const JsonValue* name = item.find("name");
      if (name == nullptr || !name->is_string()) return input("a field of {} has no name", {type_name});
      const JsonValue* type = item.find("type");
      if (type == nullptr || !type->is_string()) {
        // The name is already known to be a string here, so the error can quote it.
        return input("field {} of {} has no type", {*name->as_string(), type_name});
      }
      const std::size_t type_size = type->as_string()->size();
      if (name->as_string()->empty() || type_size == 0 || type_size > kMaxTypedTypeText) {
        return input("field {} of {} has a bad name or type", {*name->as_string(), type_name});
      }
      if (!is_type_text(*type->as_string())) return input("bad type {}", {*type->as_string()});
    }
  }
  return {};
}

// The count of a bytes<N> type: an optional "+", then ASCII digits, at most 2^64 - 1.
std::optional<std::uint64_t> bytes_count(std::string_view digits) {
  // "+32" and "32" both give 32, while "" and "+" give nothing.
  if (starts_with(digits, "+")) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t count = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects before multiplying: with count 1844674407370955161, digit 5 still fits and gives
    // 2^64 - 1, but digit 6 exceeds (UINT64_MAX - 6) / 10 = 1844674407370955160.
    if (count > (UINT64_MAX - digit) / 10) return std::nullopt;
    count = count * 10 + digit;
  }
  return count;
}

Hash32 word_of(const U256& value) { return value.bytes; }

// The hashing of one digest: each struct's type hash is made once, and the work is counted against
// kMaxTypedHashWork. One thread only.
class Hasher {
 public:
  // Holds one type-hash slot per table id, filled lazily by type_hash. The table and the spent
  // counter are held by reference and must outlive the Hasher.
  Hasher(TypedTypes& table, std::size_t& spent) : table_(table), spent_(spent), type_hashes_(table.size()) {}

  // The type text is the type itself, then every struct type it reaches, each once and sorted by
  // name. For example, Mail with two Person fields gives "Mail(Person from,Person to)Person(string
  // name,address wallet)".
  Result<std::string> encode_type(int id) {
    std::vector<int> names;
    std::vector<bool> listed(table_.size(), false);
    if (auto r = dependencies(id, names, listed); !r) return std::unexpected(r.error());
    // Sorting starts past the first entry so the requested type stays in front, and only its
    // dependencies are ordered by name.
    std::sort(names.begin() + 1, names.end(),
              [this](int a, int b) { return table_.name(a) < table_.name(b); });
    std::string text;
    for (const int name : names) {
      text += table_.name(name);
      text += '(';
      const auto fields = table_.fields(name);  // read without fault by dependencies()
      bool first = true;
      for (const TypedTypes::Field& field : **fields) {
        if (!first) text += ',';
        first = false;
        text += field.type;
        text += ' ';
        text += field.name;
      }
      text += ')';
    }
    return text;
  }

  // Hashes the type hash followed by one word per declared field, in declaration order. Members of
  // value that are not fields are ignored, and a missing field is an error.
  Result<Hash32> hash_struct(int id, const JsonValue& value) {
    const auto type_hash = this->type_hash(id);
    if (!type_hash) return std::unexpected(type_hash.error());
    const auto fields = table_.fields(id);
    if (!fields) return std::unexpected(fields.error());
    // One word for the type hash plus one per field, so 2 fields reserve 96 bytes.
    const std::size_t buffer_size = 32 * ((*fields)->size() + 1);
    if (const auto* members = value.as_object()) {
      // Charges for the scan of the value's members in field_members, so a value with many unused
      // members still counts against the budget.
      if (auto r = spend(members->size()); !r) return std::unexpected(r.error());
    }
    std::vector<std::string_view> names;
    names.reserve((*fields)->size());
    for (const TypedTypes::Field& field : **fields) names.push_back(field.name);
    const std::vector<const JsonValue*> found = field_members(names, value);

    Bytes buffer;
    buffer.reserve(buffer_size);
    buffer.insert(buffer.end(), type_hash->begin(), type_hash->end());
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (found[i] == nullptr) return input("missing field {}", {names[i]});
      const auto word = encode_data((**fields)[i].type, *found[i]);
      if (!word) return std::unexpected(word.error());
      buffer.insert(buffer.end(), word->begin(), word->end());
    }
    return hash(buffer);
  }

  // Charges one word per call. An array type hashes the joined words of its elements, so an empty
  // array hashes no bytes. A name in the table recurses as a struct, and anything else is an
  // atomic type.
  Result<Hash32> encode_data(std::string_view type, const JsonValue& value) {
    if (auto r = spend(32); !r) return std::unexpected(r.error());
    if (auto element = array_element_type(type)) {
      const auto* items = value.as_array();
      if (items == nullptr) return input("{}: not an array", {type});
      Bytes buffer;
      buffer.reserve(32 * items->size());
      for (const JsonValue& item : *items) {
        const auto word = encode_data(*element, item);
        if (!word) return std::unexpected(word.error());
        buffer.insert(buffer.end(), word->begin(), word->end());
      }
      return hash(buffer);
    }
    if (const int id = table_.id_of(type); id >= 0) return hash_struct(id, value);
    return encode_atomic(type, value);
  }

 private:
  // Keccak works on whole blocks of 136 bytes: a million tiny hashes cost what they take.
  Result<Hash32> hash(std::span<const std::uint8_t> bytes) {
    // Cost is rounded up to whole 136-byte blocks plus one: 32 bytes cost 136, 136 bytes cost 272
    // and 200 bytes cost 272.
    if (auto r = spend((bytes.size() / 136 + 1) * 136); !r) return std::unexpected(r.error());
    return keccak256(bytes);
  }

  Result<void> spend(std::size_t bytes) {
    // Written as bytes > max - spent so that no sum can overflow. It keeps spent_ at or below
    // kMaxTypedHashWork.
    if (bytes > kMaxTypedHashWork - spent_) return fail(ErrorKind::Input, "the typed data is too large to hash");
    spent_ += bytes;
    return {};
  }

  // Depth-first walk that adds id and every struct type reachable through field bases, in
  // first-visit order. listed marks each id once, so a type reached twice is written once, and a
  // cycle ends the walk instead of looping.
  Result<void> dependencies(int id, std::vector<int>& names, std::vector<bool>& listed) {
    if (listed[static_cast<std::size_t>(id)]) return {};
    listed[static_cast<std::size_t>(id)] = true;
    names.push_back(id);
    const auto fields = table_.fields(id);
    if (!fields) return std::unexpected(fields.error());
    for (const TypedTypes::Field& field : **fields) {
      // A negative base names no table entry, so that field adds no dependency.
      if (field.base < 0) continue;
      if (auto r = dependencies(field.base, names, listed); !r) return r;
    }
    return {};
  }

  Result<Hash32> type_hash(int id) {
    // The cache lives in this Hasher, so the domain's Hasher and the message's Hasher each compute
    // their own type hashes.
    std::optional<Hash32>& cached = type_hashes_[static_cast<std::size_t>(id)];
    if (!cached) {
      const auto text = encode_type(id);
      if (!text) return std::unexpected(text.error());
      const auto hashed = hash(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
      if (!hashed) return hashed;
      cached = *hashed;
    }
    return *cached;
  }

  Result<Hash32> encode_atomic(std::string_view type, const JsonValue& value) {
    // The word starts zeroed, so the padding of bool and address stays zero.
    Hash32 word{};
    if (type == "bool") {
      const auto flag = value.as_bool();
      if (!flag) return fail(ErrorKind::Input, "bool is not true or false");
      // true sets only the last byte to 1, and false leaves the word all zero.
      word[31] = *flag ? 1 : 0;
      return word;
    }
    if (type == "bytes") {
      const std::string* text = value.as_string();
      if (text == nullptr) return hash({});
      if (auto r = spend(text->size()); !r) return std::unexpected(r.error());  // the decoding
      const auto bytes = hex_decode(*text);
      if (!bytes) return std::unexpected(bytes.error());
      return hash(*bytes);
    }
    if (type == "string") {
      const std::string* text = value.as_string();
      if (text == nullptr) return fail(ErrorKind::Input, "string field is not text");
      // The text is hashed as its raw bytes, with nothing changed.
      return hash(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
    }
    if (type == "address") {
      const std::string* text = value.as_string();
      if (text == nullptr) return fail(ErrorKind::Input, "address is not text");
      const auto address = parse_address(*text);
      if (!address) return std::unexpected(address.error());
      // The address fills bytes 12 to 31, leaving 12 zero bytes in front.
      std::copy(address->bytes.begin(), address->bytes.end(), word.begin() + 12);
      return word;
    }
    // A length over 5 leaves plain "bytes" to the branch above, so "bytes4" reads a count of 4.
    if (type.size() > 5 && starts_with(type, "bytes")) {
      const auto count = bytes_count(type.substr(5));
      if (!count) return input("bad type {}", {type});
      Bytes bytes;
      if (const std::string* text = value.as_string()) {
        auto decoded = hex_decode(*text);
        if (!decoded) return std::unexpected(decoded.error());
        bytes = std::move(*decoded);
      }
      // The decoded length must equal the count exactly: "bytes4" given "0x1234" fails with 2
      // bytes given.
      if (bytes.size() != *count) return input("{}: {} bytes given", {type, std::to_string(bytes.size())});
      // A word holds 32 bytes: a longer count has no encoding.
      if (*count > word.size()) return input("bad type {}", {type});
      // Fixed bytes are left-aligned: bytes4 0x01020304 fills the first four bytes and leaves 28
      // zeros after them.
      std::copy(bytes.begin(), bytes.end(), word.begin());
      return word;
    }
    // Both prefixes go to read_typed_integer, and its word is used unchanged.
    if (starts_with(type, "uint") || starts_with(type, "int")) {
      const auto integer = read_typed_integer(type, value);
      if (!integer) return std::unexpected(integer.error());
      return word_of(integer->word);
    }
    return input("unsupported type {}", {type});
  }

  TypedTypes& table_;
  std::size_t& spent_;
  std::vector<std::optional<Hash32>> type_hashes_;
};

// The standard members of a domain and their types, in the order of the domain's type.
constexpr std::pair<std::string_view, std::string_view> kDomainMembers[] = {
    {"name", "string"},
    {"version", "string"},
    {"chainId", "uint256"},
    {"verifyingContract", "address"},
    {"salt", "bytes32"}};

// The domain's type when "types" has none: the standard members that the domain has, in their order.
std::unique_ptr<JsonValue> implied_domain_type(const JsonValue& domain) {
  // A domain with name and chainId gives
  // [{"name":"name","type":"string"},{"name":"chainId","type":"uint256"}]. Members outside
  // kDomainMembers are left out, and an empty domain gives an empty array.
  auto fields = std::make_unique<JsonValue>(JsonValue::array());
  for (const auto& [name, type] : kDomainMembers) {
    if (domain.find(name) == nullptr) continue;
    JsonValue field = JsonValue::object();
    field.set("name", JsonValue::string(std::string(name)));
    field.set("type", JsonValue::string(std::string(type)));
    fields->push(std::move(field));
  }
  return fields;
}

// Needs a prior successful check_typed_data, since types and domain are dereferenced without null
// checks. The spent counter belongs to the caller, which can carry it on to the message.
Result<Hash32> domain_hash(const JsonValue& typed_data, std::size_t& spent) {
  const JsonValue& types = *typed_data.find("types");
  const JsonValue& domain = *typed_data.find("domain");
  std::unique_ptr<JsonValue> implied;
  // implied stays null when types declares the domain type, so the declared fields are used.
  if (types.find(kDomainType) == nullptr) implied = implied_domain_type(domain);
  TypedTypes table(types, kDomainType, std::move(implied));
  Hasher hasher(table, spent);
  // The domain name resolves here either to the declared type or to the implied array passed to
  // the table.
  return hasher.hash_struct(table.id_of(kDomainType), domain);
}

}  // namespace

// Returns, for each name, the object's member with that name, or null. A value that is not an
// object, or an empty list of names, gives all nulls.
std::vector<const JsonValue*> field_members(std::span<const std::string_view> names, const JsonValue& value) {
  std::vector<const JsonValue*> found(names.size(), nullptr);
  const auto* members = value.as_object();
  if (members == nullptr || names.empty()) return found;
  // One pass over the members against the sorted names: a value with a million members costs one scan,
  // not one per field.
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // stable_sort keeps equal names next to each other in index order, so the range after
  // partition_point covers every copy of a name.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  std::size_t missing = names.size();
  // Scanning from the back means that among duplicate members the last one wins, since a filled
  // slot is never overwritten. The loop ends as soon as every name has a member.
  for (auto it = members->rbegin(); it != members->rend() && missing > 0; ++it) {
    const std::string_view name = it->name;
    const auto lo = std::partition_point(order.begin(), order.end(), [&](std::size_t k) { return names[k] < name; });
    // A name listed twice gets the same member in both slots.
    for (auto k = lo; k != order.end() && names[*k] == name; ++k) {
      if (found[*k] == nullptr) {
        found[*k] = &it->value;
        --missing;
      }
    }
  }
  return found;
}

// Checks run in order: the types come first, then primaryType is looked up in them, and the cycle
// search runs only after every field is known to be well formed.
Result<void> check_typed_data(const JsonValue& typed_data) {
  if (!typed_data.is_object()) return fail(ErrorKind::Input, "typed data must be an object");
  const JsonValue* types = typed_data.find("types");
  if (types == nullptr) return fail(ErrorKind::Input, "typed data has no types");
  if (auto r = check_types(*types); !r) return r;
  const JsonValue* primary = typed_data.find("primaryType");
  if (primary == nullptr || !primary->is_string()) return fail(ErrorKind::Input, "typed data has no primaryType");
  if (types->find(*primary->as_string()) == nullptr) {
    return input("primaryType {} is not in types", {*primary->as_string()});
  }
  const JsonValue* domain = typed_data.find("domain");
  if (domain == nullptr || !domain->is_object()) return fail(ErrorKind::Input, "domain must be an object");
  const JsonValue* message = typed_data.find("message");
  if (message == nullptr || !message->is_object()) return fail(ErrorKind::Input, "message must be an object");
  TypedTypes table(*types);
  // The search starts at the primary type, so only cycles reachable from it are reported.
  if (const auto cycle = find_type_cycle(table, table.id_of(*primary->as_string()))) {
    return input("types {} and {} refer to each other; typed data must not be recursive",
                 {cycle->type, cycle->refers_to});
  }
  return {};
}

Result<Hash32> domain_separator(const JsonValue& typed_data) {
  if (auto r = check_typed_data(typed_data); !r) return std::unexpected(r.error());
  // A fresh budget covers the domain separator alone.
  std::size_t spent = 0;
  return domain_hash(typed_data, spent);
}

Result<Hash32> typed_data_digest(const JsonValue& typed_data) {
  if (auto r = check_typed_data(typed_data); !r) return std::unexpected(r.error());
  std::size_t spent = 0;
  // The same counter passes through the domain and the message, so both share kMaxTypedHashWork.
  const auto separator = domain_hash(typed_data, spent);
  if (!separator) return separator;
  // This table is built from "types" alone, without the implied domain type.
  TypedTypes table(*typed_data.find("types"));
  Hasher hasher(table, spent);
  const auto message =
      hasher.hash_struct(table.id_of(*typed_data.find("primaryType")->as_string()), *typed_data.find("message"));
  if (!message) return message;
  return eip712_digest(*separator, *message);
}

Hash32 eip712_digest(const Hash32& domain_separator, const Hash32& struct_hash) {
  // 66 bytes: 0x19 0x01 at bytes 0 to 1, the separator at bytes 2 to 33 and the struct hash at
  // bytes 34 to 65, all hashed once.
  std::array<std::uint8_t, 66> message{0x19, 0x01};
  std::ranges::copy(domain_separator, message.begin() + 2);
  std::ranges::copy(struct_hash, message.begin() + 34);
  return keccak256(message);
}

// Gives the declared fields when types has the domain type. Otherwise it gives the present
// standard members in kDomainMembers order, matching implied_domain_type.
Result<std::vector<TypedField>> domain_fields(const JsonValue& typed_data) {
  const JsonValue* types = typed_data.find("types");
  const JsonValue* domain = typed_data.find("domain");
  if (types == nullptr || domain == nullptr) return fail(ErrorKind::Input, "typed data has no domain type");
  if (types->find(kDomainType) != nullptr) return type_fields(*types, kDomainType);
  std::vector<TypedField> fields;
  for (const auto& [name, type] : kDomainMembers) {
    if (domain->find(name) != nullptr) fields.push_back(TypedField{std::string(name), std::string(type)});
  }
  return fields;
}

// "chainId" gives "uint256", and any name outside kDomainMembers gives nullopt.
std::optional<std::string_view> standard_domain_type(std::string_view member) {
  for (const auto& [name, type] : kDomainMembers) {
    if (name == member) return type;
  }
  return std::nullopt;
}

// A member counts as hashed when the domain has it and the declared domain type lists it by name,
// or when no domain type is declared. A declared domain type that is not an array gives false.
bool domain_member_hashed(const JsonValue& typed_data, std::string_view member) {
  const JsonValue* domain = typed_data.find("domain");
  if (domain == nullptr || domain->find(member) == nullptr) return false;
  const JsonValue* types = typed_data.find("types");
  const JsonValue* domain_type = types == nullptr ? nullptr : types->find(kDomainType);
  if (domain_type == nullptr) return true;
  const auto* fields = domain_type->as_array();
  if (fields == nullptr) return false;
  return std::any_of(fields->begin(), fields->end(), [&](const JsonValue& field) {
    const JsonValue* name = field.find("name");
    return name != nullptr && name->is_string() && *name->as_string() == member;
  });
}

// JSON numbers must be unsigned integers. Text is trimmed and read as hex after 0x or 0X, else as
// decimal, so "0x1" gives 1 and " 137 " gives 137. to_u64 decides whether the value fits.
std::optional<std::uint64_t> domain_chain_id(const JsonValue& typed_data) {
  if (!domain_member_hashed(typed_data, "chainId")) return std::nullopt;
  // domain_member_hashed has already shown that the domain and chainId exist.
  const JsonValue& chain_id = *typed_data.find("domain")->find("chainId");
  if (const JsonNumber* number = chain_id.as_number()) {
    if (number->form != JsonNumber::Form::Unsigned) return std::nullopt;  // "-0" and fractions included
    return number->u;
  }
  const std::string* text = chain_id.as_string();
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*text);
  const bool hex = trimmed.size() >= 2 && (starts_with(trimmed, "0x") || starts_with(trimmed, "0X"));
  const auto value = hex ? from_quantity(trimmed) : parse_decimal(trimmed);
  if (!value) return std::nullopt;
  return to_u64(*value);
}

// Each of these calls builds its own table and a fresh budget and runs without check_typed_data or
// an implied domain type.
Result<std::string> encode_type(const JsonValue& types, std::string_view name) {
  TypedTypes table(types);
  const int id = table.id_of(name);
  if (id < 0) return input("unknown type {}", {name});
  std::size_t spent = 0;
  Hasher hasher(table, spent);
  return hasher.encode_type(id);
}

Result<Hash32> hash_struct(const JsonValue& types, std::string_view name, const JsonValue& value) {
  TypedTypes table(types);
  const int id = table.id_of(name);
  if (id < 0) return input("unknown type {}", {name});
  std::size_t spent = 0;
  Hasher hasher(table, spent);
  return hasher.hash_struct(id, value);
}

Result<Hash32> encode_data(const JsonValue& types, std::string_view type, const JsonValue& value) {
  TypedTypes table(types);
  std::size_t spent = 0;
  Hasher hasher(table, spent);
  return hasher.encode_data(type, value);
}

// Reads the fields in order through read_field. A type that is unknown or not an array is an
// error, and the first bad field stops the read.
Result<std::vector<TypedField>> type_fields(const JsonValue& types, std::string_view name) {
  const JsonValue* member = types.find(name);
  const auto* items = member == nullptr ? nullptr : member->as_array();
  if (items == nullptr) return input("unknown type {}", {name});
  std::vector<TypedField> fields;
  fields.reserve(items->size());
  for (const JsonValue& item : *items) {
    auto field = read_field(item);
    if (!field) return std::unexpected(field.error());
    fields.push_back(std::move(*field));
  }
  return fields;
}

// Checks only that name and type are strings, so empty strings pass here.
Result<TypedField> read_field(const JsonValue& element) {
  const JsonValue* name = element.find("name");
  if (name == nullptr || !name->is_string()) return fail(ErrorKind::Input, "field without a name");
  const JsonValue* type = element.find("type");
  if (type == nullptr || !type->is_string()) return fail(ErrorKind::Input, "field without a type");
  return TypedField{*name->as_string(), *type->as_string()};
}

// Non-negative values are returned as they are, and negatives as 0 minus their magnitude with the
// flag set, so -1 becomes 32 bytes of 0xff. Fractions are rejected.
Result<TypedInteger> read_typed_integer(std::string_view type, const JsonValue& value) {
  if (const JsonNumber* number = value.as_number()) {
    switch (number->form) {
      case JsonNumber::Form::Unsigned:
        return TypedInteger{from_u64(number->u), false};
      case JsonNumber::Form::Negative: {
        // Negative zero becomes plain zero with the flag unset.
        if (number->i == 0) return TypedInteger{};
        // |i| without overflow at -2^63.
        const std::uint64_t magnitude = static_cast<std::uint64_t>(-(number->i + 1)) + 1;
        return TypedInteger{wrapping_sub(U256{}, from_u64(magnitude)), true};
      }
      case JsonNumber::Form::Float:
        break;
    }
    return input("{}: not an integer", {type});
  }
  const std::string* text = value.as_string();
  if (text == nullptr) return input("{}: not an integer", {type});
  // Text is trimmed first. After a "-" only decimal is read, so "-0" gives plain zero and "-0x10"
  // goes to parse_decimal.
  const std::string_view trimmed = trim_unicode(*text);
  if (starts_with(trimmed, "-")) {
    const auto magnitude = parse_decimal(trimmed.substr(1));
    if (!magnitude) return std::unexpected(magnitude.error());
    if (is_zero(*magnitude)) return TypedInteger{};
    return TypedInteger{wrapping_sub(U256{}, *magnitude), true};
  }
  const bool hex = trimmed.size() >= 2 && (starts_with(trimmed, "0x") || starts_with(trimmed, "0X"));
  const auto word = hex ? from_quantity(trimmed) : parse_decimal(trimmed);
  if (!word) return std::unexpected(word.error());
  return TypedInteger{*word, false};
}

}  // namespace core
