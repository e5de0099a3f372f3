/*
 * Builds the vault file's text and the seal's associated data by hand, string by string, so their
 * bytes are fixed. Small helpers append quoted, escaped strings and indented member lines.
 * vault_file_text walks the record in declaration order, and public_aad builds the compact text of
 * the public part alone. vault_temp_path derives the temporary name, and write_vault_for_signer
 * makes the parent folders, then hands the temporary path, the final path and the text to the file
 * system's replace step.
 */
#include "keys/vault_file.h"

#include <string>

#include "core/json_escape.h"

namespace keys {

using core::append_json_escaped;
using core::Bytes;
using core::checksum_text;
using core::Result;

namespace {

// Every member name and string value goes through here, so the file and the associated data use
// the same escaping.
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  append_json_escaped(out, text);
  out.push_back('"');
}

// One member line of the pretty text: indent, "name": and the value's text.
void member(std::string& out, int indent, std::string_view name, std::string_view value, bool last = false) {
  out.append(static_cast<std::size_t>(indent), ' ');
  append_quoted(out, name);
  out.append(": ");
  out.append(value);
  // The last member of an object passes last=true so that no comma comes before the closing brace;
  // the caller writes that brace itself.
  if (!last) out.push_back(',');
  out.push_back('\n');
}

// The line that opens a nested object: indent, "name": {
void open_object(std::string& out, std::string_view name) {
  // Only top-level members open objects, so the indent is fixed at two spaces and their members
  // use four.
  out.append("  ");
  append_quoted(out, name);
  out.append(": {\n");
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

// An absent value becomes the literal null, so a hint of 0 and no hint give different texts.
std::string optional_number(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : std::string("null");
}

}  // namespace

// Any kind other than Phrase gives "key".
std::string_view secret_kind_text(SecretKind kind) { return kind == SecretKind::Phrase ? "phrase" : "key"; }

// Values arrive as finished text: numbers through to_string, strings through quoted, the flag as a
// bare true or false.
std::string vault_file_text(const VaultFile& vault) {
  std::string out = "{\n";
  member(out, 2, "version", std::to_string(vault.version));
  open_object(out, "kdf");
  member(out, 4, "algorithm", quoted(vault.kdf.algorithm));
  member(out, 4, "m_kib", std::to_string(vault.kdf.m_kib));
  member(out, 4, "t", std::to_string(vault.kdf.t));
  member(out, 4, "p", std::to_string(vault.kdf.p));
  member(out, 4, "salt", quoted(vault.kdf.salt), true);
  out.append("  },\n");
  open_object(out, "cipher");
  member(out, 4, "algorithm", quoted(vault.cipher.algorithm));
  member(out, 4, "nonce", quoted(vault.cipher.nonce), true);
  out.append("  },\n");
  member(out, 2, "sealed", quoted(vault.sealed));
  open_object(out, "public");
  const Public& pub = vault.public_part;
  // The address is written in checksum form from the parsed Address, so its case never depends on
  // how it was given.
  member(out, 4, "address", quoted(checksum_text(pub.address)));
  member(out, 4, "kind", quoted(secret_kind_text(pub.kind)));
  member(out, 4, "created_unix", std::to_string(pub.created_unix));
  member(out, 4, "chain_id_hint", optional_number(pub.chain_id_hint), true);
  out.append("  },\n");
  member(out, 2, "backed_up", vault.backed_up ? "true" : "false", true);
  out.push_back('}');
  return out;
}

// Same member order and escaping as the file's "public" object, but with no spaces or line breaks.
// Any change to this text changes the associated data, so seals made with the old text would no
// longer open.
Bytes public_aad(const Public& public_part) {
  std::string text = "{\"address\":" + quoted(checksum_text(public_part.address)) +
                     ",\"kind\":" + quoted(secret_kind_text(public_part.kind)) +
                     ",\"created_unix\":" + std::to_string(public_part.created_unix) +
                     ",\"chain_id_hint\":" + optional_number(public_part.chain_id_hint) + "}";
  return Bytes(text.begin(), text.end());
}

std::string vault_temp_path(const std::string& path) {
  // Example "/data/.vault": slash 5, name_start 6, dot 6; 6 < 7, so ".json.tmp" is appended. For
  // "/data/my.wallet/vault" the dot (8) lies before name_start (16), so the suffix is appended as
  // well.
  const std::size_t slash = path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // A dot that opens the last component (".vault") starts no extension.
  if (dot == std::string::npos || dot < name_start + 1) return path + ".json.tmp";
  // Keeps everything through the last dot: "vault.tar.gz" gives "vault.tar.json.tmp", and "vault."
  // gives "vault.json.tmp".
  return path.substr(0, dot + 1) + "json.tmp";
}

Result<void> write_vault_for_signer(platform::FileSystem& fs, const std::string& path, const VaultFile& vault) {
  const std::size_t slash = path.rfind('/');
  // A path with no slash, or only a leading one such as "/vault", has no folder to make. For
  // "/data/a/b/vault.dat" the folder is "/data/a/b".
  if (slash != std::string::npos && slash != 0) {
    auto made = fs.create_directories(path.substr(0, slash));
    if (!made) return made;
  }
  // A half-written temporary file would only be mistaken for a vault: a failure removes it again.
  return fs.replace_file_through(vault_temp_path(path), path, vault_file_text(vault));
}

}  // namespace keys
