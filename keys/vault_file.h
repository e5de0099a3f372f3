#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/address.h"
#include "core/bytes.h"
#include "core/error.h"
#include "platform/file_system.h"
#include "platform/secure_buffer.h"

namespace keys {

// The vault file: one wallet secret sealed under a password, beside a readable public part. Plain values;
// fields in declaration order, which is also the order of their JSON members and of the array form.

// Argon2id parameters of a vault. Only checked when the vault is opened.
struct KdfParams {
  std::string algorithm;  // "argon2id"
  std::uint32_t m_kib = 0;  // memory cost in KiB
  std::uint32_t t = 0;      // passes
  std::uint32_t p = 0;      // lanes; 1 in every vault that is made
  std::string salt;         // "0x" and lower-case hex; 16 bytes in every vault that is made

  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

struct CipherParams {
  std::string algorithm;  // "xchacha20poly1305"
  std::string nonce;      // "0x" and lower-case hex of 24 bytes

  friend bool operator==(const CipherParams&, const CipherParams&) = default;
};

// What the sealed secret is. JSON text "phrase" and "key".
enum class SecretKind : std::uint8_t { Phrase, Key };

// The part readable without the password; bound to the seal as associated data (public_aad).
struct Public {
  core::Address address;
  SecretKind kind = SecretKind::Phrase;
  std::uint64_t created_unix = 0;
  std::optional<std::uint64_t> chain_id_hint;

  friend bool operator==(const Public&, const Public&) = default;
};

struct VaultFile {
  std::uint32_t version = 1;
  KdfParams kdf;
  CipherParams cipher;
  std::string sealed;   // "0x" and lower-case hex of the ciphertext and its 16-byte tag
  Public public_part;   // the JSON member "public"
  bool backed_up = false;

  friend bool operator==(const VaultFile&, const VaultFile&) = default;
};

// The sealed plaintext. `text` is the recovery words (lower case, single spaces) or the private key's hex
// text as it was given. Lives in a wiping buffer; move-only.
struct Secret {
  SecretKind kind = SecretKind::Phrase;
  platform::SecureBuffer text;
};

// "phrase" or "key".
[[nodiscard]] std::string_view secret_kind_text(SecretKind kind);

// The file's text: pretty JSON, two spaces a level, members in declaration order, an absent chain id hint
// as null, no final line break.
[[nodiscard]] std::string vault_file_text(const VaultFile& vault);

// The associated data of the seal: the compact JSON of `public_part` built from the record (checksum
// address, kind, created_unix, chain_id_hint or null), so re-indenting the file or writing the address in
// another case does not change it.
[[nodiscard]] core::Bytes public_aad(const Public& public_part);

// The signer's writer: creates the missing folders, writes the whole text to the temporary path (the
// path's extension replaced by "json.tmp", or ".json.tmp" appended when it has none) and renames it over
// `path`, so a reader sees the old file or the new one, never a mix. Io errors with the system's text;
// after a failure the file at `path` is as it was and the temporary file is removed again.
[[nodiscard]] core::Result<void> write_vault_for_signer(platform::FileSystem& fs, const std::string& path,
                                                        const VaultFile& vault);

// The temporary path that write_vault_for_signer writes through.
[[nodiscard]] std::string vault_temp_path(const std::string& path);

}  // namespace keys
