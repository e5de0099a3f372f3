#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "keys/key_signer.h"
#include "keys/vault_file.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/secure_buffer.h"

namespace signer {

// The signer's state between requests. Created empty; changed only by the wallet operations and vault
// creation; read by the signing operations. Invariants: a key is held only while a vault is held, and a
// vault only while a vault path is set. Every secret in it wipes itself when dropped or replaced.
// One thread only.
struct SignerSession {
  std::optional<keys::WalletKey> unlocked;          // the wallet's key while the wallet is unlocked
  std::optional<keys::VaultFile> vault;             // as last loaded or written, backed_up included
  std::optional<std::string> vault_path;            // set only by "open"
  std::optional<platform::SecureBuffer> fresh_phrase;  // words of the last create, until confirmed
};

// What the operations reach beyond the session: the files and the environment. Borrowed; both must
// outlive every call that is given them.
struct SignerPlatform {
  platform::FileSystem& files;
  const platform::Environment& environment;
};

// The status record (SignerStatus) that most operations answer with: address (checksum text or null),
// backed_up, fresh_phrase_pending, has_vault, kind ("phrase", "key" or null), unlocked. The address and
// kind come from the vault's public part, never from the key. Cannot fail.
[[nodiscard]] core::JsonValue build_status(const SignerSession& session);

}  // namespace signer
