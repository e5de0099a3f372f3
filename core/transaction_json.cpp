/*
 * Converts transactions, signatures and the two envelope records to and from JsonValue trees.
 * Writers route every member through put, so one builder per record yields both outputs: the
 * name-sorted objects of the serialize_* functions and the declaration-ordered pretty text of the
 * *_text functions. Value readers accept only a JSON string, pass it to a text routine and turn
 * that routine's failure into a Json error at the value. Record readers list JsonField entries
 * whose lambdas store into a local record that the record-reading routines fill. The *_from_text
 * functions parse a document first, so faults carry a position.
 */
#include "core/transaction_json.h"

#include <array>
#include <utility>
#include <vector>

#include "core/hex.h"
#include "core/json_record.h"

namespace core {

// Written as to_quantity's text; deserialize_u256 reads it back through its 0x branch.
JsonValue serialize_u256(const U256& value) { return JsonValue::string(to_quantity(value)); }

// Written as checksum text, so an address read in lower or upper case comes back mixed-case.
JsonValue serialize_address(const Address& address) { return JsonValue::string(checksum_text(address)); }

JsonValue serialize_hex_bytes(std::span<const std::uint8_t> bytes) { return JsonValue::string(hex_encode(bytes)); }

JsonValue serialize_hash32(const Hash32& hash) { return JsonValue::string(hex_encode(hash)); }

namespace {

// The engine and the signer sort members by name; the command-line wallet's texts keep declaration order.
enum class Order : std::uint8_t { Sorted, Declared };

// Sorted relies on set, which the tests show leaves members ordered by name whatever the call
// order. Declared uses append, so members appear in the order of the put calls below. The readers
// accept both orders.
void put(JsonValue& object, Order order, std::string name, JsonValue value) {
  if (order == Order::Sorted) {
    object.set(std::move(name), std::move(value));
  } else {
    object.append(std::move(name), std::move(value));
  }
}

JsonValue serialize_to(const std::optional<Address>& to) {
  return to ? serialize_address(*to) : JsonValue::null();  // null: a contract creation
}

// Takes the texts by value so each string can be moved into its item. An empty list gives an empty
// array.
JsonValue text_list(std::vector<std::string> texts) {
  std::vector<JsonValue> items;
  items.reserve(texts.size());
  for (std::string& text : texts) items.push_back(JsonValue::string(std::move(text)));
  return JsonValue::array(std::move(items));
}

// The put calls follow each variant's declaration order with type first. fields_of below lists the
// same members in the same order, and that order is what the array form reads, so the two lists
// must change together.
JsonValue transaction_object(const Transaction& tx, Order order) {
  JsonValue object = JsonValue::object();
  if (const auto* legacy = std::get_if<LegacyTx>(&tx)) {
    put(object, order, "type", JsonValue::string("legacy"));
    put(object, order, "chain_id", JsonValue::number(legacy->chain_id));
    put(object, order, "nonce", JsonValue::number(legacy->nonce));
    put(object, order, "gas_price", serialize_u256(legacy->gas_price));
    put(object, order, "gas_limit", JsonValue::number(legacy->gas_limit));
    put(object, order, "to", serialize_to(legacy->to));
    put(object, order, "value", serialize_u256(legacy->value));
    put(object, order, "data", serialize_hex_bytes(legacy->data));
    return object;
  }
  // Every transaction that is not a LegacyTx is taken as an Eip1559Tx here.
  const auto& fee_market = std::get<Eip1559Tx>(tx);
  put(object, order, "type", JsonValue::string("eip1559"));
  put(object, order, "chain_id", JsonValue::number(fee_market.chain_id));
  put(object, order, "nonce", JsonValue::number(fee_market.nonce));
  put(object, order, "max_priority_fee_per_gas", serialize_u256(fee_market.max_priority_fee_per_gas));
  put(object, order, "max_fee_per_gas", serialize_u256(fee_market.max_fee_per_gas));
  put(object, order, "gas_limit", JsonValue::number(fee_market.gas_limit));
  put(object, order, "to", serialize_to(fee_market.to));
  put(object, order, "value", serialize_u256(fee_market.value));
  put(object, order, "data", serialize_hex_bytes(fee_market.data));
  return object;
}

JsonValue signature_object(const Signature& signature, Order order) {
  JsonValue object = JsonValue::object();
  put(object, order, "r", serialize_hash32(signature.r));
  put(object, order, "s", serialize_hash32(signature.s));
  // recovery_id is widened to std::uint64_t before it becomes a number.
  put(object, order, "recovery_id", JsonValue::number(std::uint64_t{signature.recovery_id}));
  return object;
}

// The nested transaction uses the envelope's order, so declared text also puts type first inside
// it.
JsonValue unsigned_envelope_object(const UnsignedEnvelope& envelope, Order order) {
  JsonValue object = JsonValue::object();
  put(object, order, "version", JsonValue::number(std::uint64_t{envelope.version}));
  put(object, order, "network", JsonValue::string(envelope.network));
  put(object, order, "chain_id", JsonValue::number(envelope.chain_id));
  put(object, order, "from", serialize_address(envelope.from));
  put(object, order, "transaction", transaction_object(envelope.transaction, order));
  put(object, order, "sentences", text_list(envelope.sentences));
  put(object, order, "created_unix", JsonValue::number(envelope.created_unix));
  return object;
}

// Takes the envelope by value so its sentences can be moved into the list. signed_envelope_text
// passes a const reference, so that call copies the envelope first.
JsonValue signed_envelope_object(SignedEnvelope envelope, Order order) {
  JsonValue object = JsonValue::object();
  put(object, order, "version", JsonValue::number(std::uint64_t{envelope.version}));
  put(object, order, "chain_id", JsonValue::number(envelope.chain_id));
  put(object, order, "from", serialize_address(envelope.from));
  put(object, order, "signature", signature_object(envelope.signature, order));
  put(object, order, "raw", serialize_hex_bytes(envelope.raw));
  put(object, order, "hash", serialize_hash32(envelope.hash));
  put(object, order, "sentences", text_list(std::move(envelope.sentences)));
  return object;
}

}  // namespace

JsonValue serialize_transaction(const Transaction& tx) { return transaction_object(tx, Order::Sorted); }

// Builds the signature object in sorted order and stores it under signature. Both
// serialize_signed_tx and the tests' holder objects rely on this.
void serialize_signature(const Signature& signature, JsonValue& object) {
  object.set("signature", signature_object(signature, Order::Sorted));
}

// The three set calls can come in any order. Because set keeps members sorted, the output always
// reads hash, raw, signature.
JsonValue serialize_signed_tx(const SignedTx& signed_tx) {
  JsonValue object = JsonValue::object();
  serialize_signature(signed_tx.signature, object);
  object.set("raw", serialize_hex_bytes(signed_tx.raw));
  object.set("hash", serialize_hash32(signed_tx.hash));
  return object;
}

JsonValue serialize_unsigned_envelope(const UnsignedEnvelope& envelope) {
  return unsigned_envelope_object(envelope, Order::Sorted);
}

JsonValue serialize_signed_envelope(SignedEnvelope envelope) {
  return signed_envelope_object(std::move(envelope), Order::Sorted);
}

// The declared-order tree is turned straight into pretty text and is never returned as a
// JsonValue.
std::string unsigned_envelope_text(const UnsignedEnvelope& envelope) {
  return to_json_pretty(unsigned_envelope_object(envelope, Order::Declared));
}

std::string signed_envelope_text(const SignedEnvelope& envelope) {
  return to_json_pretty(signed_envelope_object(envelope, Order::Declared));
}

namespace {

// The string of a value form, else "invalid type" with "a string".
Result<std::string_view> string_form(const JsonValue& value) {
  // Any non-string value, null included, fails here before a text routine sees it.
  const std::string* text = value.as_string();
  if (text == nullptr) return fail_invalid_type(value, "a string");
  return std::string_view(*text);
}

// A routine's result, its failure turned into a Json error at `value`.
template <typename T>
Result<T> as_json_result(Result<T> result, const JsonValue& value) {
  // Success passes through untouched. Only a failure is re-wrapped, so the text routines' messages
  // reach the caller as Json errors placed at value.
  if (!result) return fail_as_json(result.error(), value);
  return result;
}

}  // namespace

Result<U256> deserialize_u256(const JsonValue& value) {
  const auto text = string_form(value);
  if (!text) return std::unexpected(text.error());
  // The choice looks at the text as given, before the routines trim it.
  const bool quantity = text->size() >= 2 && (*text)[0] == '0' && ((*text)[1] == 'x' || (*text)[1] == 'X');
  // Example: " 0x10" starts with a space, so it goes to parse_decimal and fails as not a decimal
  // number. "0X10" goes to from_quantity and reads as 16.
  return as_json_result(quantity ? from_quantity(*text) : parse_decimal(*text), value);
}

Result<Address> deserialize_address(const JsonValue& value) {
  const auto text = string_form(value);
  if (!text) return std::unexpected(text.error());
  return as_json_result(parse_address(*text), value);
}

Result<std::optional<Address>> deserialize_optional_address(const JsonValue& value) {
  // null is checked first. An absent member never reaches this function: the record's Optional
  // presence leaves the field empty.
  if (value.is_null()) return std::optional<Address>{};
  auto address = deserialize_address(value);
  if (!address) return std::unexpected(std::move(address.error()));
  return std::optional<Address>{*address};
}

Result<Bytes> deserialize_bytes_value(const JsonValue& value) {
  const auto text = string_form(value);
  if (!text) return std::unexpected(text.error());
  return as_json_result(hex_decode(*text), value);
}

Result<Hash32> deserialize_hash32(const JsonValue& value) {
  auto bytes = deserialize_bytes_value(value);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Length is checked only after decoding, so odd-length hex fails in hex_decode first. Sixty-two
  // digits decode to 31 bytes and fail here.
  if (bytes->size() != 32) return fail_json_at(value, "expected 32 bytes");
  Hash32 hash;
  std::copy(bytes->begin(), bytes->end(), hash.begin());
  return hash;
}

namespace {

// Each lambda writes through a reference to tx, so the array may be used only while tx lives, as
// read_variant does. Entries are in declaration order, which is the order the array form reads and
// the order in which missing members are reported. to is the only Optional entry, so only the
// object form may leave it out.
std::array<JsonField, 7> fields_of(LegacyTx& tx) {
  return {{
      {"chain_id", [&tx](const JsonValue& v) { return store(tx.chain_id, read_u64(v)); }},
      {"nonce", [&tx](const JsonValue& v) { return store(tx.nonce, read_u64(v)); }},
      {"gas_price", [&tx](const JsonValue& v) { return store(tx.gas_price, deserialize_u256(v)); }},
      {"gas_limit", [&tx](const JsonValue& v) { return store(tx.gas_limit, read_u64(v)); }},
      {"to", [&tx](const JsonValue& v) { return store(tx.to, deserialize_optional_address(v)); },
       FieldPresence::Optional},
      {"value", [&tx](const JsonValue& v) { return store(tx.value, deserialize_u256(v)); }},
      {"data", [&tx](const JsonValue& v) { return store(tx.data, deserialize_bytes_value(v)); }},
  }};
}

// Same layout as the legacy list, with the two fee members in place of gas_price. Its eight
// entries match the counts in read_variant's messages.
std::array<JsonField, 8> fields_of(Eip1559Tx& tx) {
  return {{
      {"chain_id", [&tx](const JsonValue& v) { return store(tx.chain_id, read_u64(v)); }},
      {"nonce", [&tx](const JsonValue& v) { return store(tx.nonce, read_u64(v)); }},
      {"max_priority_fee_per_gas",
       [&tx](const JsonValue& v) { return store(tx.max_priority_fee_per_gas, deserialize_u256(v)); }},
      {"max_fee_per_gas", [&tx](const JsonValue& v) { return store(tx.max_fee_per_gas, deserialize_u256(v)); }},
      {"gas_limit", [&tx](const JsonValue& v) { return store(tx.gas_limit, read_u64(v)); }},
      {"to", [&tx](const JsonValue& v) { return store(tx.to, deserialize_optional_address(v)); },
       FieldPresence::Optional},
      {"value", [&tx](const JsonValue& v) { return store(tx.value, deserialize_u256(v)); }},
      {"data", [&tx](const JsonValue& v) { return store(tx.data, deserialize_bytes_value(v)); }},
  }};
}

enum class Variant : std::uint8_t { Legacy, Eip1559 };

// Only the exact lower-case names match. "Legacy" is an unknown variant, and a non-string is an
// invalid type.
Result<Variant> judge_tag(const JsonValue& tag) {
  const std::string* name = tag.as_string();
  if (name == nullptr) return fail_invalid_type(tag, "variant identifier");
  if (*name == "legacy") return Variant::Legacy;
  if (*name == "eip1559") return Variant::Eip1559;
  return fail_unknown_variant(*name, "`legacy` or `eip1559`", tag);
}

// What follows the tag: an object's members (the tag among them, skipped as unknown to the variant's
// record) or an array's remaining elements.
struct SetAside {
  // The whole transaction value, passed to the record readers as the record alongside the members
  // or elements to read.
  const JsonValue& record;
  // Filled only for the object form; the array form leaves it empty.
  std::span<const JsonMember> members;
  // Filled only for the array form: the elements after the tag.
  std::span<const JsonValue> elements;
  bool from_array;
};

template <typename Tx>
Result<Transaction> read_variant(const SetAside& rest, std::string_view too_few, std::string_view too_many) {
  // Default-constructed, so a member the object form leaves out under Optional presence keeps its
  // default.
  Tx tx;
  const auto fields = fields_of(tx);
  // too_few and too_many matter only for the array form. The object form reports a missing member
  // by name instead.
  const auto read = rest.from_array ? read_record_elements(rest.record, rest.elements, fields, too_few, too_many)
                                    : read_record_members(rest.record, rest.members, fields);
  if (!read) return std::unexpected(read.error());
  // tx is moved into the variant only after every field was read. On failure the partly filled tx
  // is dropped.
  return Transaction{std::move(tx)};
}

Result<Transaction> read_variant(Variant variant, const SetAside& rest) {
  if (variant == Variant::Legacy) {
    // Counts exclude the tag: ["legacy"] with its seven members is eight elements in all.
    return read_variant<LegacyTx>(rest, "struct LegacyTx with 7 elements", "7 elements in sequence");
  }
  return read_variant<Eip1559Tx>(rest, "struct Eip1559Tx with 8 elements", "8 elements in sequence");
}

}  // namespace

Result<Transaction> deserialize_transaction(const JsonValue& value) {
  if (const std::vector<JsonMember>* members = value.as_object()) {
    // The tag is judged where it stands; the other members wait until the whole object was scanned, so
    // a fault of the tag comes before any fault of theirs.
    std::optional<Variant> variant;
    // Scans every member but stores only the first type. A second one fails as a duplicate before
    // it is judged, so in document text {"type":"legacy",...,"type":"x"} reports the duplicate,
    // not the unknown name.
    for (const JsonMember& member : *members) {
      if (member.name != "type") continue;
      if (variant) return fail_duplicate_field(member);
      auto judged = judge_tag(member.value);
      if (!judged) return std::unexpected(std::move(judged.error()));
      variant = *judged;
    }
    // An object with no type member fails before any other member is read, e.g. {"chain_id":1}.
    if (!variant) return fail_missing_field("type", value);
    // The full member list is passed on, tag included. The variant's fields do not name type, so
    // it is skipped like any unknown member.
    return read_variant(*variant, SetAside{value, *members, {}, false});
  }
  if (const std::vector<JsonValue>* items = value.as_array()) {
    // An empty array has no tag to judge and is reported as a missing type.
    if (items->empty()) return fail_missing_field("type", value);
    auto judged = judge_tag(items->front());
    if (!judged) return std::unexpected(std::move(judged.error()));
    // subspan(1) drops the tag, so the element counts in the messages refer to the members alone.
    return read_variant(*judged, SetAside{value, {}, std::span(*items).subspan(1), true});
  }
  // Any other JSON kind, such as a bare string, number, boolean or null, is refused here.
  return fail_invalid_type(value, "internally tagged enum Transaction");
}

Result<Signature> deserialize_signature(const JsonValue& value) {
  Signature signature;
  // The lambdas write into signature by reference. read_record gets two texts: the first appears
  // in the wrong-type message, the second in the too-few-elements message.
  const JsonField fields[] = {
      {"r", [&](const JsonValue& v) { return store(signature.r, deserialize_hash32(v)); }},
      {"s", [&](const JsonValue& v) { return store(signature.s, deserialize_hash32(v)); }},
      {"recovery_id", [&](const JsonValue& v) { return store(signature.recovery_id, read_u8(v)); }},
  };
  const auto read = read_record(value, fields, "struct Signature", "struct Signature with 3 elements");
  if (!read) return std::unexpected(read.error());
  return signature;
}

Result<UnsignedEnvelope> deserialize_unsigned_envelope(const JsonValue& value) {
  // Seven fields in declaration order. A missing member is named by the first absent entry in this
  // list, so a record lacking both network and created_unix reports network.
  UnsignedEnvelope envelope;
  const JsonField fields[] = {
      {"version", [&](const JsonValue& v) { return store(envelope.version, read_u32(v)); }},
      {"network", [&](const JsonValue& v) { return store(envelope.network, read_text(v)); }},
      {"chain_id", [&](const JsonValue& v) { return store(envelope.chain_id, read_u64(v)); }},
      {"from", [&](const JsonValue& v) { return store(envelope.from, deserialize_address(v)); }},
      {"transaction", [&](const JsonValue& v) { return store(envelope.transaction, deserialize_transaction(v)); }},
      {"sentences", [&](const JsonValue& v) { return store(envelope.sentences, read_text_list(v)); }},
      {"created_unix", [&](const JsonValue& v) { return store(envelope.created_unix, read_u64(v)); }},
  };
  const auto read = read_record(value, fields, "struct UnsignedEnvelope", "struct UnsignedEnvelope with 7 elements");
  if (!read) return std::unexpected(read.error());
  return envelope;
}

Result<SignedEnvelope> deserialize_signed_envelope(const JsonValue& value) {
  // Same scheme as the unsigned envelope. signature and hash go through their own record and value
  // readers, so their faults surface with those readers' messages.
  SignedEnvelope envelope;
  const JsonField fields[] = {
      {"version", [&](const JsonValue& v) { return store(envelope.version, read_u32(v)); }},
      {"chain_id", [&](const JsonValue& v) { return store(envelope.chain_id, read_u64(v)); }},
      {"from", [&](const JsonValue& v) { return store(envelope.from, deserialize_address(v)); }},
      {"signature", [&](const JsonValue& v) { return store(envelope.signature, deserialize_signature(v)); }},
      {"raw", [&](const JsonValue& v) { return store(envelope.raw, deserialize_bytes_value(v)); }},
      {"hash", [&](const JsonValue& v) { return store(envelope.hash, deserialize_hash32(v)); }},
      {"sentences", [&](const JsonValue& v) { return store(envelope.sentences, read_text_list(v)); }},
  };
  const auto read = read_record(value, fields, "struct SignedEnvelope", "struct SignedEnvelope with 7 elements");
  if (!read) return std::unexpected(read.error());
  return envelope;
}

namespace {

// A parse failure is returned as it is. Otherwise reader runs on the document, whose values carry
// positions for the reader's errors.
template <typename T>
Result<T> from_text(std::string_view text, Result<T> (*reader)(const JsonValue&)) {
  const auto document = parse_json_document(text);
  if (!document) return std::unexpected(document.error());
  return reader(*document);
}

}  // namespace

Result<Transaction> transaction_from_text(std::string_view text) {
  return from_text(text, &deserialize_transaction);
}

Result<Signature> signature_from_text(std::string_view text) { return from_text(text, &deserialize_signature); }

Result<UnsignedEnvelope> unsigned_envelope_from_text(std::string_view text) {
  return from_text(text, &deserialize_unsigned_envelope);
}

Result<SignedEnvelope> signed_envelope_from_text(std::string_view text) {
  return from_text(text, &deserialize_signed_envelope);
}

}  // namespace core
