/*
 * Turns a secret into a sealed vault file and an unlocked session key. create_vault derives the
 * key through key_of_secret, seals under a profile picked by light_kdf_requested, writes the file,
 * and changes the session only after the write succeeds, so any earlier failure leaves it as it
 * was.
 */
#include "signer/vault_creation.h"

#include <utility>

#include "core/address.h"
#include "core/unicode.h"
#include "keys/mnemonic.h"
#include "keys/vault_seal.h"
#include "platform/clock.h"

namespace signer {

bool light_kdf_requested(const platform::Environment& environment) {
  const auto value = environment.get(kLightKdfVariable);
  return value.has_value() && core::is_valid_utf8(*value);
}

core::Result<keys::WalletKey> key_of_secret(const keys::Secret& secret) {
  // A secret of any kind other than Key is read as a phrase, always at account index 0.
  if (secret.kind == keys::SecretKind::Key) return keys::key_from_hex(secret.text.view());
  return keys::key_from_phrase(secret.text.view(), 0);
}

core::Result<core::JsonValue> create_vault(SignerSession& session, const SignerPlatform& platform,
                                           keys::Secret secret, std::string_view password,
                                           std::optional<std::uint64_t> chain_id) {
  // `secret` is a local now: its buffer wipes itself however this returns.
  if (!session.vault_path) return core::fail(core::ErrorKind::Input, "no vault path: send open first");
  // The key is derived before any sealing, so a malformed key or phrase fails without spending
  // time on key derivation.
  auto key = key_of_secret(secret);
  if (!key) return std::unexpected(std::move(key.error()));

  // The address comes from the derived key, not from the request, so the public part names the key
  // that is actually sealed.
  const keys::Public public_part{key->address(), secret.kind, platform::now_unix(), chain_id};
  const keys::KdfParams kdf = light_kdf_requested(platform.environment)
                                  ? keys::new_kdf_params(keys::kLightKdfMemoryKib, keys::kLightKdfPasses)
                                  : keys::new_kdf_params(keys::kNormalKdfMemoryKib, keys::kNormalKdfPasses);
  auto vault = keys::seal_vault(secret, password, public_part, kdf);
  if (!vault) return std::unexpected(std::move(vault.error()));
  if (auto written = keys::write_vault_for_signer(platform.files, *session.vault_path, *vault); !written) {
    return std::unexpected(std::move(written.error()));
  }

  // Both moves happen only after a successful write, so a failed write changes neither the vault
  // nor the unlocked key.
  session.vault = std::move(*vault);
  session.unlocked = std::move(*key);  // the previous key, if any, wipes itself here
  core::JsonValue result = core::JsonValue::object();
  result.set("address", core::JsonValue::string(core::checksum_text(public_part.address)));
  return result;
}

}  // namespace signer
