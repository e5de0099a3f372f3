// The operations that manage the wallet itself: open, lock, status, create, unlock, reveal, remove,
// import_key, import_phrase, confirm_words, set_backed_up.
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/address.h"
#include "core/unicode.h"
#include "keys/mnemonic.h"
#include "keys/vault_reader.h"
#include "keys/vault_seal.h"
#include "signer/operations.h"
#include "signer/protocol.h"
#include "signer/vault_creation.h"

namespace signer {

namespace {

// The words of a phrase, split at each single space, as a JSON array of texts (for a reply, which is an
// ordinary buffer by design: the peer asked for the words).
core::JsonValue words_array(std::string_view phrase) {
  core::JsonValue words = core::JsonValue::array();
  std::size_t start = 0;
  for (;;) {
    // When no space is left, find returns npos and substr takes the rest of the text, so the last
    // word is always pushed. Two adjacent spaces give an empty word, and an empty phrase gives one
    // empty text.
    const std::size_t space = phrase.find(' ', start);
    words.push(core::JsonValue::string(std::string(phrase.substr(start, space - start))));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return words;
}

// The vault's secret under the request's "password": "no wallet" first, then the parameter, then the seal.
core::Result<keys::Secret> unseal_with_password(const SignerSession& s, const core::JsonValue& r) {
  // The vault is checked before the password is read, so a request without a wallet reports
  // no_wallet even if it also lacks a password.
  if (!s.vault) return std::unexpected(no_wallet());
  auto password = required_str(r, "password");
  if (!password) return std::unexpected(std::move(password.error()));
  return keys::unseal_vault(*s.vault, *password);
}

core::Result<void> write_session_vault(const SignerSession& session, const SignerPlatform& platform) {
  // Dereferences both optionals without checking, so callers must hold a vault and a vault path.
  // import_secret has them from a successful create_vault, and the other callers test for them
  // first.
  return keys::write_vault_for_signer(platform.files, *session.vault_path, *session.vault);
}

// The imports' common tail: a new vault, then marked backed up (an imported secret needs no
// confirmation) and written again.
core::Result<core::JsonValue> import_secret(SignerSession& session, const SignerPlatform& platform,
                                            keys::Secret secret, std::string_view password,
                                            std::optional<std::uint64_t> chain_id) {
  auto created = create_vault(session, platform, std::move(secret), password, chain_id);
  // A failed creation is returned as it is, and the session is then still as it was before the
  // call.
  if (!created) return created;
  // The flag is set in memory before the second write. If that write fails, the session keeps the
  // new wallet marked backed up while the file on disk still says false.
  session.vault->backed_up = true;
  if (auto written = write_session_vault(session, platform); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return created;
}

// Full lower-casing as far as a comparison with the pending words can tell: those words are ASCII, and
// the only non-ASCII character whose full lower-case mapping is ASCII is U+212A KELVIN SIGN ("k"). Any
// other non-ASCII character stays, and so never matches.
std::string lower_for_comparison(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  std::size_t pos = 0;
  while (pos < word.size()) {
    // An undecodable byte is copied as a single byte and the scan moves on by one, so invalid
    // UTF-8 never stalls the loop.
    const auto decoded = core::decode_utf8_at(word, pos);
    const std::size_t length = decoded ? decoded->length : 1;
    if (decoded && decoded->code_point == U'\u212A') {
      out += 'k';
    } else if (length == 1 && word[pos] >= 'A' && word[pos] <= 'Z') {
      out += static_cast<char>(word[pos] - 'A' + 'a');
    } else {
      out += word.substr(pos, length);
    }
    pos += length;
  }
  return out;
}

// index + 1 in decimal, also for the largest index, whose successor does not fit 64 bits.
std::string one_based(std::uint64_t index) {
  // Index 4 gives "5". The largest index would wrap to 0 under index + 1, so its decimal successor
  // is written out.
  if (index == std::numeric_limits<std::uint64_t>::max()) return "18446744073709551616";
  return std::to_string(index + 1);
}

}  // namespace

std::optional<std::uint64_t> optional_chain_id(const core::JsonValue& request) {
  // as_u64 decides what counts. As the tests show, text, negatives, fractions, exponents, null and
  // values past 64 bits all give nullopt, just as an absent member does.
  if (const core::JsonValue* chain_id = request.find("chain_id")) return chain_id->as_u64();
  return std::nullopt;
}

core::Result<core::JsonValue> op_open(SignerSession& s, const SignerPlatform& p, const core::JsonValue& r) {
  auto path = required_str(r, "path");
  if (!path) return std::unexpected(std::move(path.error()));
  // The file is loaded before anything in the session changes, so an unreadable or non-regular
  // file fails with the session untouched. A path with no file gives a session without a vault.
  std::string vault_path(*path);
  std::optional<keys::VaultFile> loaded;
  if (p.files.exists(vault_path)) {
    auto vault = keys::load_vault(p.files, vault_path);
    if (!vault) return std::unexpected(std::move(vault.error()));
    loaded = std::move(*vault);
  }
  s.vault = std::move(loaded);
  s.vault_path = std::move(vault_path);
  // Opening always locks, but fresh_phrase is left alone, so words from an earlier create can
  // still be confirmed after reopening.
  s.unlocked.reset();
  return build_status(s);
}

core::Result<core::JsonValue> op_lock(SignerSession& s) {
  s.unlocked.reset();
  // Locking also drops the pending words, so a later confirm_words gets no_words_to_confirm.
  s.fresh_phrase.reset();
  return build_status(s);
}

core::Result<core::JsonValue> op_status(const SignerSession& s) { return build_status(s); }

core::Result<core::JsonValue> op_create(SignerSession& s, const SignerPlatform& p, const core::JsonValue& r) {
  auto password = required_str(r, "password");
  if (!password) return std::unexpected(std::move(password.error()));
  const auto chain_id = optional_chain_id(r);
  platform::SecureBuffer words = keys::new_phrase();
  // The phrase is cloned into the secret because create_vault takes the secret over and wipes it,
  // while the words are still needed for the reply and as the pending phrase.
  auto created = create_vault(s, p, keys::Secret{keys::SecretKind::Phrase, words.clone()}, *password, chain_id);
  if (!created) return created;
  // The words are added only after a successful creation, so a failure returns neither words nor a
  // pending phrase.
  created->set("words", words_array(words.view()));
  s.fresh_phrase = std::move(words);  // a previous pending phrase wipes itself here
  return created;
}

core::Result<core::JsonValue> op_unlock(SignerSession& s, const core::JsonValue& r) {
  auto secret = unseal_with_password(s, r);
  if (!secret) return std::unexpected(std::move(secret.error()));
  auto key = key_of_secret(*secret);
  if (!key) return std::unexpected(std::move(key.error()));
  // The key derived from the secret must match the address recorded in the vault. On a mismatch,
  // s.unlocked keeps whatever it held before.
  if (key->address() != s.vault->public_part.address) {
    return core::fail(core::ErrorKind::Vault, "the key in the vault does not match its address");
  }
  s.unlocked = std::move(*key);
  return build_status(s);
}

core::Result<core::JsonValue> op_reveal(const SignerSession& s, const core::JsonValue& r) {
  auto secret = unseal_with_password(s, r);
  if (!secret) return std::unexpected(std::move(secret.error()));
  // Unlike unlock, this does not compare the derived key with the vault's address, so a vault
  // sealed under another address is still revealed.
  auto key = key_of_secret(*secret);
  if (!key) return std::unexpected(std::move(key.error()));
  const platform::SecureBuffer key_hex = keys::key_to_hex(*key);
  core::JsonValue result = core::JsonValue::object();
  result.set("key", core::JsonValue::string(std::string(key_hex.view())));
  // words is null for a key vault and holds the phrase's words for a phrase vault; the key's hex
  // is returned for both.
  result.set("words", secret->kind == keys::SecretKind::Phrase ? words_array(secret->text.view())
                                                               : core::JsonValue::null());
  return result;
}

core::Result<core::JsonValue> op_remove(SignerSession& s, const SignerPlatform& p, const core::JsonValue& r) {
  {
    // Only the password's correctness matters: the secret is wiped at once.
    auto secret = unseal_with_password(s, r);
    if (!secret) return std::unexpected(std::move(secret.error()));
  }
  // A missing file is not an error, and the session is still cleared. The path is kept, so a later
  // create or import writes to the same place.
  if (s.vault_path && p.files.exists(*s.vault_path)) {
    if (auto removed = p.files.remove_file(*s.vault_path); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
  }
  // The session is cleared only after the file is gone, so a failed removal keeps the vault and
  // the unlocked key.
  s.vault.reset();
  s.unlocked.reset();
  s.fresh_phrase.reset();
  return build_status(s);
}

core::Result<core::JsonValue> op_import_key(SignerSession& s, const SignerPlatform& p, const core::JsonValue& r) {
  auto key = required_str(r, "key");
  if (!key) return std::unexpected(std::move(key.error()));
  // The key text is trimmed and taken into a secure buffer before the password is read. A missing
  // key is therefore reported before a missing password, while the key's format is checked only
  // later, inside create_vault.
  keys::Secret secret{keys::SecretKind::Key, platform::SecureBuffer(core::trim_unicode(*key))};
  auto password = required_str(r, "password");
  if (!password) return std::unexpected(std::move(password.error()));
  return import_secret(s, p, std::move(secret), *password, optional_chain_id(r));
}

core::Result<core::JsonValue> op_import_phrase(SignerSession& s, const SignerPlatform& p,
                                               const core::JsonValue& r) {
  auto phrase = required_str(r, "phrase");
  if (!phrase) return std::unexpected(std::move(phrase.error()));
  // The phrase is normalized, and refused if malformed, before the password is looked at.
  auto words = keys::normalize_phrase(*phrase);
  if (!words) return std::unexpected(std::move(words.error()));
  keys::Secret secret{keys::SecretKind::Phrase, std::move(*words)};
  auto password = required_str(r, "password");
  if (!password) return std::unexpected(std::move(password.error()));
  return import_secret(s, p, std::move(secret), *password, optional_chain_id(r));
}

core::Result<core::JsonValue> op_confirm_words(SignerSession& s, const SignerPlatform& p,
                                               const core::JsonValue& r) {
  // Words are pending only after op_create in this session; lock and remove drop them.
  if (!s.fresh_phrase) return std::unexpected(no_words_to_confirm());
  // These views point into fresh_phrase, which stays alive until it is reset after every check has
  // passed.
  std::vector<std::string_view> words;
  {
    const std::string_view phrase = s.fresh_phrase->view();
    std::size_t start = 0;
    for (;;) {
      const std::size_t space = phrase.find(' ', start);
      words.push_back(phrase.substr(start, space - start));
      if (space == std::string_view::npos) break;
      start = space + 1;
    }
  }
  const core::JsonValue* checks_member = r.find("checks");
  const std::vector<core::JsonValue>* checks = checks_member ? checks_member->as_array() : nullptr;
  if (checks == nullptr) return core::fail(core::ErrorKind::Input, "no checks");
  // At least three checks are needed. More are accepted, and an index may repeat.
  if (checks->size() < 3) return core::fail(core::ErrorKind::Input, "three words are checked");
  for (const core::JsonValue& check : *checks) {
    const core::JsonValue* index_member = check.find("index");
    const std::optional<std::uint64_t> read_index = index_member ? index_member->as_u64() : std::nullopt;
    // Either a check that is not an object or an index that is not an unsigned integer gives
    // bad_check, before the word is read.
    if (!check.is_object() || !read_index) return std::unexpected(bad_check());
    const std::uint64_t index = read_index.value_or(0);
    auto word = required_str(check, "word");
    if (!word) return std::unexpected(std::move(word.error()));
    // For example, "  Abandon " becomes "abandon" and matches. The first wrong check ends the loop
    // and reports its one-based number.
    const std::string given = lower_for_comparison(core::trim_unicode(*word));
    // An index past the end is refused like a wrong word: with 24 words, index 24 gives "word 25
    // is not right".
    if (index >= words.size() || words[index] != given) {
      return core::fail(core::ErrorKind::Refused, core::fill("word {} is not right", {one_based(index)}));
    }
  }
  // The pending words are dropped before the write. If writing the flag then fails, they are gone
  // while the flag stays set in memory.
  s.fresh_phrase.reset();
  if (s.vault && s.vault_path) {
    s.vault->backed_up = true;
    if (auto written = write_session_vault(s, p); !written) return std::unexpected(std::move(written.error()));
  }
  return build_status(s);
}

core::Result<core::JsonValue> op_set_backed_up(SignerSession& s, const SignerPlatform& p) {
  // Without a vault or a path, nothing is written and the status is returned as a success.
  if (s.vault && s.vault_path) {
    s.vault->backed_up = true;
    if (auto written = write_session_vault(s, p); !written) return std::unexpected(std::move(written.error()));
  }
  return build_status(s);
}

}  // namespace signer
