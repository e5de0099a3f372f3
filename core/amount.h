#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/address.h"
#include "core/bytes.h"
#include "core/error.h"
#include "core/u256.h"

namespace core {

// Amounts of the native token are U256 counts of wei (10^-18 CVN); these functions apply the 18 decimals
// and make the short texts that sentences, reports and screens show. All are pure and thread-safe.

// The amount in CVN with at most `digits` fraction digits, cut (never rounded), without trailing fraction
// zeros, without a lone ".", without separators: 1.23456789 CVN with 4 digits is "1.2345".
[[nodiscard]] std::string format_amount_digits(const U256& wei, std::size_t digits);

// The form sentences use: 4 fraction digits, or all 18 when a non-zero amount would show as "0".
[[nodiscard]] std::string format_amount(const U256& wei);

// Decimal CVN text as a person types it: trimmed of Unicode white space, an optional "." and at most 18
// fraction digits; ".5" and "5." are accepted. All failures are Input errors:
//   "no amount"                       the trimmed text is empty
//   "CVN has 18 decimals; {} given"   more than 18 fraction bytes (checked before their characters)
//   "not an amount: {}"               a fraction byte that is not a digit (shows the text as given)
//   the errors of parse_decimal       for the whole part
//   "amount too large"                the amount does not fit 256 bits
[[nodiscard]] Result<U256> parse_amount(std::string_view text);

// "0x", the first four hex digits, "…" (U+2026) and the last four, in lower case.
[[nodiscard]] std::string short_hash(const Hash32& hash);

// "{} CVN" with format_amount for the native token (the zero address); otherwise
// "{} units of the token at {}" with the raw decimal count (no decimals applied) and the short address.
[[nodiscard]] std::string token_amount_text(const Address& token, const U256& amount);

}  // namespace core
