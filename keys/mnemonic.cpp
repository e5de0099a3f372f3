#include "keys/mnemonic.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <secp256k1.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "keys/bip39_english.h"
#include "keys/signing_context.h"
#include "platform/random.h"

namespace keys {

using core::decode_utf8_at;
using core::ErrorKind;
using core::fail;
using core::fill;
using core::internal_failure;
using core::is_unicode_space;
using core::Result;

namespace {

constexpr std::uint32_t kHardened = 0x80000000U;
// Facility texts placed into our own messages.
constexpr std::string_view kInvalidChildNumber = "invalid child number";
constexpr std::string_view kCryptoError = "cryptographic error";

// The word's index in the English list, or -1.
int word_index(std::string_view word) {
  const auto it = std::lower_bound(kBip39English.begin(), kBip39English.end(), word);
  if (it == kBip39English.end() || *it != word) return -1;
  return static_cast<int>(it - kBip39English.begin());
}

// Bit `bit` (from the most significant of byte 0) of `bytes`.
unsigned bit_at(const platform::SecureBuffer& bytes, std::size_t bit) {
  return (static_cast<unsigned>(bytes[bit / 8]) >> (7 - bit % 8)) & 1U;
}

void set_bit(platform::SecureBuffer& bytes, std::size_t bit) {
  bytes[bit / 8] = static_cast<std::uint8_t>(bytes[bit / 8] | (0x80U >> (bit % 8)));
}

void sha256(std::span<const std::uint8_t> data, platform::SecureBuffer& out) {
  out.resize(SHA256_DIGEST_LENGTH);
  SHA256(data.data(), data.size(), out.data());
}

// Appends `word` lower-cased with the full Unicode mapping as far as it matters here: the English list is
// ASCII, and the only non-ASCII character whose full lower-case mapping is ASCII is U+212A KELVIN SIGN
// (U+0130 maps to "i" followed by U+0307, which is not ASCII). Any other character is kept as it is: a
// word holding one matches no list word, whatever its lower-case form.
void append_lower(platform::SecureBuffer& out, std::string_view word) {
  std::size_t pos = 0;
  while (pos < word.size()) {
    const auto decoded = decode_utf8_at(word, pos);
    const std::size_t length = decoded ? decoded->length : 1;
    if (decoded && decoded->code_point == U'\u212A') {
      out.push_back('k');
    } else if (length == 1 && word[pos] >= 'A' && word[pos] <= 'Z') {
      out.push_back(static_cast<char>(word[pos] - 'A' + 'a'));
    } else {
      out.append(word.substr(pos, length));
    }
    pos += length;
  }
}

// Splits on runs of Unicode white space, lower-cases and joins with single spaces; gives the word count.
std::size_t join_lowered_words(std::string_view text, platform::SecureBuffer& out) {
  out.reserve(text.size());
  std::size_t count = 0;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  auto close_word = [&](std::size_t end) {
    if (word_start == std::string_view::npos) return;
    if (count != 0) out.push_back(' ');
    append_lower(out, text.substr(word_start, end - word_start));
    ++count;
    word_start = std::string_view::npos;
  };
  while (pos < text.size()) {
    const auto decoded = decode_utf8_at(text, pos);
    const std::size_t length = decoded ? decoded->length : 1;
    if (decoded && is_unicode_space(decoded->code_point)) {
      close_word(pos);
    } else if (word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos += length;
  }
  close_word(text.size());
  return count;
}

// True when the single-spaced lower-case `phrase` of `count` words is in the list with a right checksum.
bool is_valid_english_phrase(std::string_view phrase, std::size_t count) {
  const std::size_t total_bits = count * 11;
  const std::size_t checksum_bits = count / 3;
  const std::size_t entropy_bytes = (total_bits - checksum_bits) / 8;
  platform::SecureBuffer bits((total_bits + 7) / 8);
  std::size_t bit = 0;
  std::size_t start = 0;
  while (start <= phrase.size()) {
    std::size_t end = phrase.find(' ', start);
    if (end == std::string_view::npos) end = phrase.size();
    int index = word_index(phrase.substr(start, end - start));
    if (index < 0) return false;
    for (int b = 10; b >= 0; --b, ++bit) {
      if ((static_cast<unsigned>(index) >> b) & 1U) set_bit(bits, bit);
    }
    platform::wipe(&index, sizeof index);
    start = end + 1;
  }
  platform::SecureBuffer digest;
  sha256(bits.bytes().first(entropy_bytes), digest);
  unsigned difference = 0;
  for (std::size_t i = 0; i < checksum_bits; ++i) {
    difference |= bit_at(digest, i) ^ bit_at(bits, entropy_bytes * 8 + i);
  }
  return difference == 0;
}

// A BIP-32 path of the form m/a/b'/...; a component that cannot be a child index fails with
// "invalid child number".
Result<std::vector<std::uint32_t>> parse_derivation_path(std::string_view path) {
  if (path.empty() || path[0] != 'm') return fail(ErrorKind::Key, std::string(kInvalidChildNumber));
  std::vector<std::uint32_t> children;
  std::size_t pos = 1;
  while (pos < path.size()) {
    if (path[pos] != '/') return fail(ErrorKind::Key, std::string(kInvalidChildNumber));
    std::size_t end = path.find('/', pos + 1);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(pos + 1, end - pos - 1);
    std::uint32_t flag = 0;
    if (!component.empty() && component.back() == '\'') {
      flag = kHardened;
      component.remove_suffix(1);
    }
    if (component.empty() || component.size() > 10) return fail(ErrorKind::Key, std::string(kInvalidChildNumber));
    std::uint64_t value = 0;
    for (const char c : component) {
      if (c < '0' || c > '9') return fail(ErrorKind::Key, std::string(kInvalidChildNumber));
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value >= kHardened) return fail(ErrorKind::Key, std::string(kInvalidChildNumber));
    children.push_back(static_cast<std::uint32_t>(value) | flag);
    pos = end;
  }
  return children;
}

void hmac_sha512(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data, platform::SecureBuffer& out) {
  out.resize(64);
  unsigned int length = 0;
  if (HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length) ==
          nullptr ||
      length != 64) {
    internal_failure("HMAC-SHA512");
  }
}

// BIP-32 private derivation from `seed` along `path`; the result is the 32-byte secret key.
Result<platform::SecureBuffer> derive_bip32(std::span<const std::uint8_t> seed, const std::vector<std::uint32_t>& path) {
  const secp256k1_context* context = signing_context();
  static constexpr std::string_view kMasterKey = "Bitcoin seed";
  platform::SecureBuffer extended;  // key (32 bytes) then chain code (32 bytes)
  hmac_sha512({reinterpret_cast<const std::uint8_t*>(kMasterKey.data()), kMasterKey.size()}, seed, extended);
  if (secp256k1_ec_seckey_verify(context, extended.data()) != 1) {
    return fail(ErrorKind::Key, fill("derivation: {}", {kCryptoError}));
  }
  platform::SecureBuffer data(37);
  platform::SecureBuffer child;
  for (const std::uint32_t index : path) {
    if (index & kHardened) {
      data[0] = 0;
      std::copy_n(extended.data(), 32, data.data() + 1);
    } else {
      secp256k1_pubkey point;
      if (secp256k1_ec_pubkey_create(context, &point, extended.data()) != 1) {
        return fail(ErrorKind::Key, fill("derivation: {}", {kCryptoError}));
      }
      std::size_t length = 33;
      secp256k1_ec_pubkey_serialize(context, data.data(), &length, &point, SECP256K1_EC_COMPRESSED);
    }
    for (int i = 0; i < 4; ++i) data[33 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(index >> (24 - 8 * i));
    hmac_sha512(extended.bytes().subspan(32, 32), data.bytes(), child);
    // child key = IL + parent key (mod n); the library refuses IL >= n and a zero sum, as BIP-32 does.
    if (secp256k1_ec_seckey_tweak_add(context, extended.data(), child.data()) != 1) {
      return fail(ErrorKind::Key, fill("derivation: {}", {kCryptoError}));
    }
    std::copy_n(child.data() + 32, 32, extended.data() + 32);
  }
  platform::SecureBuffer key(extended.bytes().first(32));
  return key;
}

}  // namespace

platform::SecureBuffer new_phrase() {
  platform::SecureBuffer bits(33);  // 256 bits of entropy, then the 8-bit checksum
  platform::random_bytes(bits.bytes().first(32));
  platform::SecureBuffer digest;
  sha256(bits.bytes().first(32), digest);
  bits[32] = digest[0];
  platform::SecureBuffer phrase;
  phrase.reserve(24 * 9);
  for (std::size_t word = 0; word < 24; ++word) {
    unsigned index = 0;
    for (std::size_t b = 0; b < 11; ++b) index = index << 1 | bit_at(bits, word * 11 + b);
    if (word != 0) phrase.push_back(' ');
    phrase.append(kBip39English[index]);
    platform::wipe(&index, sizeof index);
  }
  return phrase;
}

Result<platform::SecureBuffer> normalize_phrase(std::string_view text) {
  platform::SecureBuffer phrase;
  const std::size_t count = join_lowered_words(text, phrase);
  if (count != 12 && count != 15 && count != 18 && count != 21 && count != 24) {
    return fail(ErrorKind::Input, fill("{} words: a phrase has 12, 15, 18, 21 or 24", {std::to_string(count)}));
  }
  if (!is_valid_english_phrase(phrase.view(), count)) {
    return fail(ErrorKind::Input, "the words are not a valid phrase: one is misspelt or the order is wrong");
  }
  return phrase;
}

Result<platform::SecureBuffer> derive_phrase_key(std::string_view text, std::uint32_t index) {
  auto phrase = normalize_phrase(text);
  if (!phrase) return std::unexpected(std::move(phrase.error()));
  // The path is read before the costly seed: its failure does not depend on the seed.
  auto path = parse_derivation_path("m/44'/60'/0'/0/" + std::to_string(index));
  if (!path) return fail(ErrorKind::Key, fill("derivation path: {}", {path.error().message}));

  // BIP-39 seed of the normal form with the empty passphrase: PBKDF2-HMAC-SHA512, salt "mnemonic".
  platform::SecureBuffer seed(64);
  static constexpr std::string_view kSalt = "mnemonic";
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(phrase->data()), static_cast<int>(phrase->size()),
                        reinterpret_cast<const unsigned char*>(kSalt.data()), static_cast<int>(kSalt.size()), 2048,
                        EVP_sha512(), 64, seed.data()) != 1) {
    internal_failure("PBKDF2-HMAC-SHA512");
  }
  auto key = derive_bip32(seed.bytes(), *path);
  if (!key) return std::unexpected(std::move(key.error()));
  if (secp256k1_ec_seckey_verify(signing_context(), key->data()) != 1) {
    return fail(ErrorKind::Key, "derived key: signature error");
  }
  return key;
}

Result<WalletKey> key_from_phrase(std::string_view text, std::uint32_t index) {
  auto secret = derive_phrase_key(text, index);
  if (!secret) return std::unexpected(std::move(secret.error()));
  return key_from_bytes(std::span<const std::uint8_t, 32>(secret->data(), 32));
}

}  // namespace keys
