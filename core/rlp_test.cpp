/*
 * Checks RLP byte strings, integers and lists against expected hex. The cases include the boundary
 * between the short and long header at 55 and 56 bytes, and the published ["cat", "dog"] and
 * nested-list examples.
 */
#include "core/rlp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/hex.h"

namespace {

using core::Bytes;

// Drops the first two characters of hex_encode's output, so the expected values are bare hex
// digits.
std::string hex_of(std::span<const std::uint8_t> bytes) { return core::hex_encode(bytes).substr(2); }

TEST(RlpTest, EncodesByteStrings) {
  struct Case {
    Bytes input;
    std::string header;  // hex; a single byte below 0x80 is its own encoding
  };
  const Case cases[] = {
      {{}, "80"},
      {{0x00}, ""},
      {{0x7F}, ""},
      {{0x80}, "81"},
      {Bytes(55, 0xAA), "b7"},
      {Bytes(56, 0xAA), "b838"},
      {Bytes(256, 0xAA), "b90100"},
      {Bytes(65536, 0xAA), "ba010000"},
  };
  // Each encoding must be the header followed by the input. For example, 65536 bytes need three
  // length bytes, so the prefix is 0x80 + 55 + 3 = 0xba.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    const Bytes encoded = core::rlp_encode(core::RlpItem::bytes(c.input));
    EXPECT_EQ(hex_of(encoded), c.header + hex_of(c.input));
    Bytes direct;
    core::rlp_append_bytes(c.input, direct);
    // rlp_append_bytes must give the same bytes as encoding the input as an item.
    EXPECT_EQ(direct, encoded);
  }
}

TEST(RlpTest, EncodesIntegersAndLists) {
  EXPECT_EQ(hex_of(core::rlp_encode(core::RlpItem::integer(0))), "80");
  EXPECT_EQ(hex_of(core::rlp_encode(core::RlpItem::integer(1))), "01");
  EXPECT_EQ(hex_of(core::rlp_encode(core::RlpItem::integer(128))), "8180");
  EXPECT_EQ(hex_of(core::rlp_encode(core::RlpItem::integer(0x0400))), "820400");
  EXPECT_EQ(hex_of(core::rlp_encode(core::RlpItem::integer(UINT64_MAX))), "88ffffffffffffffff");
  EXPECT_EQ(hex_of(core::rlp_encode(core::RlpItem::list({}))), "c0");

  // The published examples: ["cat", "dog"], and the set-theoretic representation of three.
  const auto text = [](std::string_view s) { return core::RlpItem::bytes(Bytes(s.begin(), s.end())); };
  EXPECT_EQ(hex_of(core::rlp_encode(core::RlpItem::list({text("cat"), text("dog")}))), "c88363617483646f67");
  using core::RlpItem;
  const RlpItem three = RlpItem::list({RlpItem::list({}), RlpItem::list({RlpItem::list({})}),
                                       RlpItem::list({RlpItem::list({}), RlpItem::list({RlpItem::list({})})})});
  EXPECT_EQ(hex_of(core::rlp_encode(three)), "c7c0c1c0c3c0c1c0");

  // A list whose payload is 56 bytes: one string of 55 bytes (56 with its header).
  const Bytes long_list = core::rlp_encode(RlpItem::list({RlpItem::bytes(Bytes(55, 0x01))}));
  // The 56-byte payload takes the long list form, 0xf8 then 0x38, ahead of the string's own short
  // header b7; that makes 2 + 1 + 55 = 58 bytes.
  EXPECT_EQ(hex_of(long_list).substr(0, 6), "f838b7");
  EXPECT_EQ(long_list.size(), 58u);
}

}  // namespace
