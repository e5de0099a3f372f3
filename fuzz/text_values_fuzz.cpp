// Hex text, quantities, decimal numbers, amounts and addresses: what parses prints back to a text that
// parses to the same value, and the secret hex reader agrees with the plain one.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/address.h"
#include "core/amount.h"
#include "core/hex.h"
#include "core/u256.h"
#include "fuzz/fuzz_check.h"

// Each reader gets the same text and its own block, so a text one reader refuses still reaches the
// others; only hex also checks the refusal.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  if (const auto bytes = core::hex_decode(text)) {
    const auto again = core::hex_decode(core::hex_encode(*bytes));
    fuzz::check(again.has_value() && *again == *bytes, "hex does not round-trip");
    const auto secret = core::hex_decode_secret(text);
    fuzz::check(secret.has_value() && std::ranges::equal(secret->bytes(), *bytes),
                "the secret hex reader reads other bytes");
  } else {
    // The plain reader refused the text, so the secret one must refuse it too, with an error equal
    // under == to the plain one's.
    const auto secret = core::hex_decode_secret(text);
    fuzz::check(!secret.has_value() && secret.error() == bytes.error(), "the secret hex reader fails otherwise");
  }

  if (const auto quantity = core::parse_quantity(text)) {
    const auto again = core::parse_quantity(core::format_quantity(*quantity));
    fuzz::check(again.has_value(), "a formatted quantity does not parse");
    // Values are compared from their first nonzero byte, so leading zero bytes do not count:
    // {0x00, 0x01} and {0x01} are the same quantity. A value of all zeros leaves two empty ranges,
    // which are equal.
    const auto first = std::ranges::find_if(*quantity, [](std::uint8_t b) { return b != 0; });
    const auto second = std::ranges::find_if(*again, [](std::uint8_t b) { return b != 0; });
    fuzz::check(std::equal(first, quantity->end(), second, again->end()), "a quantity does not round-trip");
  }

  if (const auto number = core::from_quantity(text)) {
    const auto again = core::from_quantity(core::to_quantity(*number));
    fuzz::check(again.has_value() && *again == *number, "a 256-bit quantity does not round-trip");
  }

  if (const auto number = core::parse_decimal(text)) {
    const auto again = core::parse_decimal(core::to_decimal(*number));
    fuzz::check(again.has_value() && *again == *number, "a decimal number does not round-trip");
  }

  if (const auto wei = core::parse_amount(text)) {
    // The amount is written with 18 digits and read back, so it must come back to the same value.
    const auto again = core::parse_amount(core::format_amount_digits(*wei, 18));
    fuzz::check(again.has_value() && *again == *wei, "an amount does not round-trip");
    (void)core::format_amount(*wei);
  }

  if (const auto address = core::parse_address(text)) {
    // The address is written as its checksum text, and that text must parse to the same address.
    const auto again = core::parse_address(core::checksum_text(*address));
    fuzz::check(again.has_value() && *again == *address, "an address does not round-trip");
    (void)core::short_address(*address);
  }
  return 0;
}
