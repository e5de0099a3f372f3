/*
 * Reads a vault file from disk into a VaultFile. load_vault reads at most kMaxVaultFileBytes from
 * a regular file and checks that it is UTF-8, then parse_vault_file turns the JSON document into
 * the record. Each struct is read by a table of JsonField entries whose lambdas convert a value
 * and store it into a local being built. read_vault_record runs that table over either an object
 * or an array of values in field order. Each reader returns the first error it gets unchanged, so
 * the caller sees that error's message and position.
 */
#include "keys/vault_reader.h"

#include <algorithm>
#include <utility>

#include "core/json.h"
#include "core/json_record.h"
#include "core/unicode.h"

namespace keys {

using core::Address;
using core::fail_as_json;
using core::fail_invalid_type;
using core::fail_invalid_value;
using core::fail_io;
using core::fail_json_at;
using core::fail_unknown_variant;
using core::FieldPresence;
using core::is_valid_utf8;
using core::JsonField;
using core::JsonMember;
using core::JsonValue;
using core::parse_address;
using core::parse_json_document;
using core::read_record;
using core::read_record_elements;
using core::read_u64;
using core::Result;

namespace {

// read_record, except that an array with a value after the last field is refused with "trailing
// characters" at that value, once the fields before it have been read.
Result<void> read_vault_record(const JsonValue& value, std::span<const JsonField> fields, std::string_view expected,
                               std::string_view length_text) {
  // Objects go straight to read_record; only arrays need the trailing-value check.
  const std::vector<JsonValue>* items = value.as_array();
  if (items == nullptr) return read_record(value, fields, expected, length_text);
  const std::span<const JsonValue> all(*items);
  // Passing at most fields.size() values lets read_record_elements report a short array's length,
  // while a long array is cut so its fields are read first. With 5 values for Public, the four
  // fields are read, then the fifth value is refused.
  const std::size_t read_count = std::min(all.size(), fields.size());
  if (auto read = read_record_elements(value, all.first(read_count), fields, length_text, length_text); !read) {
    return read;
  }
  // all[fields.size()] is the first surplus value, and the error takes its position.
  if (all.size() > fields.size()) return fail_json_at(all[fields.size()], "trailing characters");
  return {};
}

Result<bool> read_bool(const JsonValue& value) {
  const std::optional<bool> flag = value.as_bool();
  if (!flag) return fail_invalid_type(value, "a boolean");
  return *flag;
}

Result<std::optional<std::uint64_t>> read_optional_u64(const JsonValue& value) {
  // null means no hint; any other value must read as a u64.
  if (value.is_null()) return std::optional<std::uint64_t>();
  auto n = read_u64(value);
  if (!n) return std::unexpected(std::move(n.error()));
  return std::optional<std::uint64_t>(*n);
}

Result<Address> read_address(const JsonValue& value) {
  const std::string* text = value.as_string();
  if (text == nullptr) return fail_invalid_type(value, "a string");
  auto address = parse_address(*text);
  // The address's own error is turned into a Json error at this value's position.
  if (!address) return fail_as_json(address.error(), value);
  return *address;
}

Result<SecretKind> kind_named(std::string_view name, const JsonValue& at) {
  // Matching is exact: "Key" is an unknown variant.
  if (name == "phrase") return SecretKind::Phrase;
  if (name == "key") return SecretKind::Key;
  return fail_unknown_variant(name, "`phrase` or `key`", at);
}

// "phrase", "key", or the one-member object that names the variant with a null value.
Result<SecretKind> read_kind(const JsonValue& value) {
  if (const std::string* name = value.as_string()) return kind_named(*name, value);
  const std::vector<JsonMember>* members = value.as_object();
  if (members == nullptr) return fail_invalid_type(value, "string or map");
  // An empty object is refused here with "invalid value: map, expected map with a single key".
  if (members->size() != 1) return fail_invalid_value(value, "map with a single key");
  const JsonMember& only = members->front();
  // The name is checked before the value, so {"Phrase":null} reports the unknown variant, while
  // {"key":1} reports the non-null value at that value's position.
  auto kind = kind_named(only.name, value);
  if (!kind) return kind;
  if (!only.value.is_null()) return fail_invalid_type(only.value, "unit variant");
  return kind;
}

Result<KdfParams> read_kdf(const JsonValue& value) {
  KdfParams kdf;
  // The table's order is the array form's order, matching the declaration order of KdfParams.
  const JsonField fields[] = {
      {"algorithm", [&](const JsonValue& v) { return store(kdf.algorithm, read_text(v)); }},
      {"m_kib", [&](const JsonValue& v) { return store(kdf.m_kib, read_u32(v)); }},
      {"t", [&](const JsonValue& v) { return store(kdf.t, read_u32(v)); }},
      {"p", [&](const JsonValue& v) { return store(kdf.p, read_u32(v)); }},
      {"salt", [&](const JsonValue& v) { return store(kdf.salt, read_text(v)); }},
  };
  if (auto read = read_vault_record(value, fields, "struct KdfParams", "struct KdfParams with 5 elements"); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return kdf;
}

Result<CipherParams> read_cipher(const JsonValue& value) {
  CipherParams cipher;
  const JsonField fields[] = {
      {"algorithm", [&](const JsonValue& v) { return store(cipher.algorithm, read_text(v)); }},
      {"nonce", [&](const JsonValue& v) { return store(cipher.nonce, read_text(v)); }},
  };
  if (auto read = read_vault_record(value, fields, "struct CipherParams", "struct CipherParams with 2 elements");
      !read) {
    return std::unexpected(std::move(read.error()));
  }
  return cipher;
}

Result<Public> read_public(const JsonValue& value) {
  Public pub;
  const JsonField fields[] = {
      {"address", [&](const JsonValue& v) { return store(pub.address, read_address(v)); }},
      {"kind", [&](const JsonValue& v) { return store(pub.kind, read_kind(v)); }},
      {"created_unix", [&](const JsonValue& v) { return store(pub.created_unix, read_u64(v)); }},
      {"chain_id_hint", [&](const JsonValue& v) { return store(pub.chain_id_hint, read_optional_u64(v)); },
       FieldPresence::Optional},
  };
  if (auto read = read_vault_record(value, fields, "struct Public", "struct Public with 4 elements"); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return pub;
}

}  // namespace

Result<VaultFile> parse_vault_file(std::string_view text) {
  auto document = parse_json_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  VaultFile vault;
  // A missing backed_up member (Defaulted) leaves this false.
  vault.backed_up = false;
  const JsonField fields[] = {
      {"version", [&](const JsonValue& v) { return store(vault.version, read_u32(v)); }},
      {"kdf", [&](const JsonValue& v) { return store(vault.kdf, read_kdf(v)); }},
      {"cipher", [&](const JsonValue& v) { return store(vault.cipher, read_cipher(v)); }},
      {"sealed", [&](const JsonValue& v) { return store(vault.sealed, read_text(v)); }},
      {"public", [&](const JsonValue& v) { return store(vault.public_part, read_public(v)); }},
      {"backed_up", [&](const JsonValue& v) { return store(vault.backed_up, read_bool(v)); },
       FieldPresence::Defaulted},
  };
  if (auto read = read_vault_record(*document, fields, "struct VaultFile", "struct VaultFile with 6 elements");
      !read) {
    return std::unexpected(std::move(read.error()));
  }
  return vault;
}

Result<VaultFile> load_vault(platform::FileSystem& fs, const std::string& path) {
  // A FIFO would block the signer for good, and /dev/zero fill its memory: only a file of vault size.
  auto read = fs.read_regular_file(path, kMaxVaultFileBytes);
  if (!read) return std::unexpected(std::move(read.error()));
  switch (read->status) {
    case platform::ReadOutcome::Status::Read: break;
    // The other statuses become Io errors with a fixed text.
    case platform::ReadOutcome::Status::NotRegular: return fail_io("the vault file is not a regular file");
    case platform::ReadOutcome::Status::TooLarge: return fail_io("the vault file is too large");
  }
  const std::string& text = read->contents;
  // Checked before parsing, so a file that is not UTF-8 is an Io error and not a Json error.
  if (!is_valid_utf8(text)) return fail_io("the vault file is not valid UTF-8");
  return parse_vault_file(text);
}

}  // namespace keys
