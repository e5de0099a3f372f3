#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "keys/vault_file.h"
#include "platform/file_system.h"

namespace keys {

// Reading vault files. Thread-safe.

// The vault from its JSON text. A record may be an object (members in any order, unknown ones skipped) or
// an array of its values in declaration order; `backed_up` may be left out (false), and so may
// `chain_id_hint` from an object (none). Json errors with the position of the fault:
// "missing field `{}`", "duplicate field `{}`", "invalid length {}, expected struct VaultFile with 6
// elements" (and the like for the inner records), "invalid type: {}, expected {}", "unknown variant `{}`,
// expected `phrase` or `key`", "trailing characters" (after the text's value, or a seventh array value),
// the address parser's text, and the JSON reader's own. No value is checked: another version, or an
// unknown kdf or cipher, is refused only when the vault is opened.
[[nodiscard]] core::Result<VaultFile> parse_vault_file(std::string_view text);

// The largest vault file read; a real one holds well under a kilobyte.
inline constexpr std::size_t kMaxVaultFileBytes = std::size_t{1} << 20;

// Reads the vault file at `path`: an Io error when it cannot be read or its bytes are not UTF-8, Io "the
// vault file is not a regular file" for a folder, a FIFO or a device (found at once, nothing read), Io
// "the vault file is too large" past kMaxVaultFileBytes; else the errors of parse_vault_file.
[[nodiscard]] core::Result<VaultFile> load_vault(platform::FileSystem& fs, const std::string& path);

}  // namespace keys
