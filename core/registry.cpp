/*
 * Builds and reads the call data of the identity registry, which has no selector: every field is a
 * 32-byte word, and an address sits right-aligned in its word. The builders join words in the
 * order the header's table gives, and claim_data runs check_proof before it builds anything.
 * decode_registry_call works the other way, picking a call kind from the data length and from
 * whether value is attached. decode_bond reads a read's answer word by word, and
 * parse_identity_key turns typed hex into a 32-byte key.
 */
#include "core/registry.h"

#include <algorithm>
#include <string>

#include "core/hex.h"

namespace core {
namespace {

constexpr std::size_t word_size = 32;
constexpr std::uint8_t proof_system_2 = 2;

void append_word(Bytes& out, std::span<const std::uint8_t> word) { out.insert(out.end(), word.begin(), word.end()); }

void append_address_word(Bytes& out, const Address& address) {
  // Left-pads with zeros to 32 bytes, so a 20-byte address gets 12 zero bytes, which is the form
  // is_address_word and address_in_word expect.
  out.insert(out.end(), word_size - address.bytes.size(), 0);
  out.insert(out.end(), address.bytes.begin(), address.bytes.end());
}

// The index counts 32-byte words, so index 2 starts at byte 64. Callers check the data length
// first, because a span shorter than (index + 1) * 32 bytes has no such word.
std::span<const std::uint8_t, word_size> word_at(std::span<const std::uint8_t> data, std::size_t index) {
  return data.subspan(index * word_size).first<word_size>();
}

Hash32 hash_word(std::span<const std::uint8_t> data, std::size_t index) {
  Hash32 out;
  std::ranges::copy(word_at(data, index), out.begin());
  return out;
}

// An address word begins with 12 zero bytes; anything else is not an address.
bool is_address_word(std::span<const std::uint8_t, word_size> word) {
  return std::all_of(word.begin(), word.begin() + 12, [](std::uint8_t b) { return b == 0; });
}

// Takes the last 20 bytes without looking at the 12 before them, so decode_bond reads an account
// word whatever its padding holds.
Address address_in_word(std::span<const std::uint8_t, word_size> word) {
  Address address;
  std::copy(word.begin() + 12, word.end(), address.bytes.begin());
  return address;
}

}  // namespace

Bytes bond_data(const Hash32& key) { return Bytes(key.begin(), key.end()); }

Bytes bond_exit_data(const Hash32& key, const Address& exit) {
  Bytes out = bond_data(key);
  append_address_word(out, exit);
  return out;
}

Bytes set_signer_data(const Hash32& key, const Hash32& signer) {
  Bytes out = bond_data(key);
  append_word(out, signer);
  return out;
}

Result<Bytes> claim_data(const Hash32& key, const Address& claimant, const Hash32& share,
                         std::span<const std::uint8_t> proof) {
  // The proof is checked before any bytes are built, and a refused proof's error is passed on
  // unchanged.
  if (auto checked = check_proof(proof, claim_proof_bound); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  Bytes out;
  // Three words and then the proof, so this one reserve covers the whole output.
  out.reserve(3 * word_size + proof.size());
  append_word(out, key);
  append_address_word(out, claimant);
  append_word(out, share);
  out.insert(out.end(), proof.begin(), proof.end());
  return out;
}

Result<void> check_proof(std::span<const std::uint8_t> proof, std::size_t bound) {
  // The form test comes before the length test, so a 3000-byte proof that starts with 1 reports
  // the wire form, not its length.
  if (proof.empty() || proof[0] != proof_system_2) {
    return fail(ErrorKind::Input, "the proof is not proof system 2's wire form (u8(2) || receipt)");
  }
  // The test is strictly greater than, so a proof of exactly `bound` bytes passes.
  if (proof.size() > bound) {
    const std::string_view note =
        bound == claim_proof_bound ? " (a claim carries the Groth16 wrap, about 700 bytes, never the composite receipt)"
                                   : "";
    return fail(ErrorKind::Input, fill("the proof is {} bytes, over the bound of {}{}",
                                       {std::to_string(proof.size()), std::to_string(bound), note}));
  }
  return {};
}

RegistryCall decode_registry_call(std::span<const std::uint8_t> data, const U256& value) {
  const std::size_t length = data.size();
  // Any nonzero value, even 1 wei, counts as carrying value.
  const bool with_value = !is_zero(value);
  if (length == word_size) {
    if (with_value) return {RegistryCall::BondCall{hash_word(data, 0), std::nullopt}};
    return {RegistryCall::Read{hash_word(data, 0)}};
  }
  if (length == 2 * word_size) {
    // Without value, 64 bytes are read as a set-signer call even when the second word looks like
    // an address, and that word is kept whole as the signer.
    if (!with_value) return {RegistryCall::SetSigner{hash_word(data, 0), hash_word(data, 1)}};
    // With value, the second word must be an address word for a bond with exit; otherwise the call
    // is unknown.
    if (is_address_word(word_at(data, 1))) {
      return {RegistryCall::BondCall{hash_word(data, 0), address_in_word(word_at(data, 1))}};
    }
    return {RegistryCall::UnknownRegistryCall{length}};
  }
  if (length == 3 * word_size) {
    const auto third = word_at(data, 2);
    const bool third_zero = std::all_of(third.begin(), third.end(), [](std::uint8_t b) { return b == 0; });
    // All three conditions must hold. Data of 96 bytes that has value, a nonzero third word or a
    // badly padded claimant becomes UnknownRegistryCall.
    if (!with_value && third_zero && is_address_word(word_at(data, 1))) {
      return {RegistryCall::ClaimWithSecret{address_in_word(word_at(data, 1))}};
    }
    return {RegistryCall::UnknownRegistryCall{length}};
  }
  // The range runs from 97 bytes (a single proof byte) to max_claim_data; one byte more makes the
  // call unknown.
  if (length > 3 * word_size && length <= max_claim_data) {
    // The value is not looked at: a claim may carry any.
    if (data[3 * word_size] == proof_system_2 && is_address_word(word_at(data, 1))) {
      // The proof length is what follows the three words, so 796 bytes of data give a proof of
      // 700.
      return {RegistryCall::ClaimWithProof{address_in_word(word_at(data, 1)), length - 3 * word_size,
                                           hash_word(data, 0), hash_word(data, 2)}};
    }
  }
  return {RegistryCall::UnknownRegistryCall{length}};
}

Result<Bond> decode_bond(std::span<const std::uint8_t> answer) {
  if (answer.size() < 2 * word_size) {
    return fail(ErrorKind::Rpc, fill("the registry returned {} bytes, not a bond", {std::to_string(answer.size())}));
  }
  Bond bond;
  bond.key = hash_word(answer, 0);
  bond.account = address_in_word(word_at(answer, 1));
  // Copies word 2 into the amount byte for byte; an answer of 64 to 95 bytes leaves the default
  // amount.
  if (answer.size() >= 3 * word_size) std::ranges::copy(word_at(answer, 2), bond.amount.bytes.begin());
  // A fourth word with nonzero padding leaves exit empty. An all-zero fourth word still counts as
  // an address word and gives the zero address.
  if (answer.size() >= 4 * word_size && is_address_word(word_at(answer, 3))) {
    bond.exit = address_in_word(word_at(answer, 3));
  }
  return bond;
}

Result<Hash32> parse_identity_key(std::string_view text) {
  auto bytes = hex_decode(text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // An empty string decodes to zero bytes and is refused here with "not 0".
  if (bytes->size() != 32) {
    return fail(ErrorKind::Input, fill("an identity key has 32 bytes, not {}", {std::to_string(bytes->size())}));
  }
  Hash32 key;
  std::ranges::copy(*bytes, key.begin());
  return key;
}

}  // namespace core
