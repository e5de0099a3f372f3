/*
 * Checks the recovery-word code against fixed expectations: the word table by its digest, one
 * standard phrase by the address of its index-0 key, fresh phrases by shape and by passing
 * normalize_phrase unchanged, and the normaliser by case, Unicode spacing, two special capitals
 * and each input error. Error cases also go through derive_phrase_key and key_from_phrase, and the
 * child index is probed on both sides of 2^31.
 */
#include "keys/mnemonic.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <set>
#include <string>

#include "keys/bip39_english.h"

namespace keys {

using core::ErrorKind;

namespace {

// All words but the last are index 0, so the 128 entropy bits are zero and the last word's low 4
// bits (12 / 3) carry the checksum; with "abandon" there they are zero, which the checksum case
// below refuses.
constexpr std::string_view kAbandonAbout =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// A valid 12-word phrase (made by python3-mnemonic) with a "k" and an "i" to play with.
constexpr std::string_view kKickPhrase =
    "treat kick pool vehicle unhappy latin vintage hint depend weather bamboo agent";

// Joins `count` copies with single spaces, e.g. ("abandon", 3) gives "abandon abandon abandon"; a
// count of 0 gives the empty string.
std::string repeat_words(std::string_view word, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? " " : "") + std::string(word);
  return out;
}

// Rebuilds the list as one newline-ended word per line and compares its SHA-256 in lower-case hex;
// any changed, missing or reordered word changes the digest, which also guards the order
// word_index's binary search needs.
TEST(Bip39EnglishTest, TableIsThePublishedList) {
  std::string file;
  for (const std::string_view word : kBip39English) file += std::string(word) + "\n";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(file.data()), file.size(), digest);
  std::string hex;
  for (const unsigned char b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  EXPECT_EQ(hex, "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
}

TEST(MnemonicTest, StandardPhraseGivesItsPublishedAddress) {
  auto key = key_from_phrase(kAbandonAbout, 0);
  ASSERT_TRUE(key.has_value()) << key.error().message;
  EXPECT_EQ(checksum_text(key->address()), "0x9858EfFD232B4033E47d90003D41EC34EcaEda94");
}

// 23 spaces means 24 single-spaced words, an unchanged normal form means the checksum is right and
// nothing needed lower-casing, and four entries in `seen` means no draw repeated.
TEST(MnemonicTest, NewPhraseHas24CanonicalWordsAndIsFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    const platform::SecureBuffer phrase = new_phrase();
    int spaces = 0;
    for (const char c : phrase.view()) spaces += c == ' ';
    EXPECT_EQ(spaces, 23);
    auto normal = normalize_phrase(phrase.view());
    ASSERT_TRUE(normal.has_value()) << normal.error().message;
    EXPECT_EQ(normal->view(), phrase.view());
    seen.insert(std::string(phrase.view()));
  }
  EXPECT_EQ(seen.size(), 4U);
}

TEST(MnemonicTest, NormalisesCaseAndUnicodeSpacing) {
  // No-break space U+00A0 and ideographic space U+3000 split words like tab and CR LF; runs of
  // them and the leading and trailing white space leave no empty words.
  const std::string messy =
      " \t\nABANDON   Abandon\tabandon\r\nabandon\u00A0abandon\u3000abandon abandon abandon abandon abandon "
      "abandon AbOuT \n";
  auto normal = normalize_phrase(messy);
  ASSERT_TRUE(normal.has_value()) << normal.error().message;
  EXPECT_EQ(normal->view(), kAbandonAbout);
}

TEST(MnemonicTest, LowerCasesWithTheFullUnicodeMapping) {
  // KELVIN SIGN lower-cases to "k"; CAPITAL I WITH DOT ABOVE lower-cases to "i" and a combining dot.
  std::string kelvin(kKickPhrase);
  // Replaces only the first letter of "kick" with the three-byte KELVIN SIGN, which append_lower
  // turns back into "k".
  kelvin.replace(kelvin.find("kick"), 1, "\u212A");
  auto normal = normalize_phrase(kelvin);
  ASSERT_TRUE(normal.has_value()) << normal.error().message;
  EXPECT_EQ(normal->view(), kKickPhrase);

  std::string dotted(kKickPhrase);
  // Replaces the "i" of "hint": U+0130 is kept as it is, so the word count stays 12 but the word
  // is not in the list, giving the validity error rather than a count error.
  dotted.replace(dotted.find("hint") + 1, 1, "\u0130");
  auto refused = normalize_phrase(dotted);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "the words are not a valid phrase: one is misspelt or the order is wrong");
}

TEST(MnemonicTest, RefusesWrongCountsUnknownWordsAndBadChecksums) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string invalid = "the words are not a valid phrase: one is misspelt or the order is wrong";
  // An empty message marks text that must be accepted; every other case must fail as Input with
  // exactly that message.
  const Case cases[] = {
      {"", "0 words: a phrase has 12, 15, 18, 21 or 24"},
      {" \t\u3000 ", "0 words: a phrase has 12, 15, 18, 21 or 24"},
      {repeat_words("abandon", 11), "11 words: a phrase has 12, 15, 18, 21 or 24"},
      {repeat_words("abandon", 13), "13 words: a phrase has 12, 15, 18, 21 or 24"},
      {repeat_words("abandon", 25), "25 words: a phrase has 12, 15, 18, 21 or 24"},
      {repeat_words("abandon", 12), invalid},                          // checksum
      {repeat_words("abandon", 11) + " abouT", ""},                    // case only: fine
      {repeat_words("abandon", 11) + " abou", invalid},                // not in the list
      {repeat_words("abandon", 11) + " about\u200B", invalid},         // zero width space is no white space
      {"about " + repeat_words("abandon", 11), invalid},               // order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = normalize_phrase(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Input);
    EXPECT_EQ(result.error().message, c.message);
    // The same errors come out of the key derivation, unchanged.
    auto key = derive_phrase_key(c.text, 0);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), result.error());
  }
}

TEST(MnemonicTest, SpellingOfTheWordsNeverChangesTheKey) {
  auto plain = key_from_phrase(kAbandonAbout, 0);
  auto shouted = key_from_phrase("  ABANDON abandon\tabandon abandon abandon abandon abandon abandon abandon "
                                 "abandon abandon ABOUT\n",
                                 0);
  ASSERT_TRUE(plain.has_value() && shouted.has_value());
  EXPECT_EQ(plain->address(), shouted->address());
}

TEST(MnemonicTest, ChildIndexMustBeNonHardened) {
  auto first = derive_phrase_key(kAbandonAbout, 0);
  auto last = derive_phrase_key(kAbandonAbout, 2147483647U);
  ASSERT_TRUE(first.has_value() && last.has_value());
  EXPECT_FALSE(first->view() == last->view());

  // 2^31 is ten digits, passes the length limit and then fails value >= kHardened; 0xFFFFFFFF
  // (4294967295) fails the same way through key_from_phrase.
  auto refused = derive_phrase_key(kAbandonAbout, 2147483648U);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::Key);
  EXPECT_EQ(refused.error().message, "derivation path: invalid child number");
  auto refused_key = key_from_phrase(kAbandonAbout, 0xFFFFFFFFU);
  ASSERT_FALSE(refused_key.has_value());
  EXPECT_EQ(refused_key.error().message, "derivation path: invalid child number");
}

}  // namespace
}  // namespace keys
