/*
 * Converts between amounts held as U256 counts of wei and decimal CVN text. format_amount_digits
 * divides by 10^18 into whole and remainder, pads the remainder to 18 digits, cuts it and drops
 * trailing zeros; format_amount shows all 18 digits when 4 would read "0". parse_amount splits at
 * the first dot, checks the fraction, reads the whole part with parse_decimal, builds the
 * fraction's wei digit by digit and joins them with checked arithmetic.
 */
#include "core/amount.h"

#include <algorithm>

#include "core/hex.h"
#include "core/unicode.h"

namespace core {
namespace {

constexpr std::uint64_t wei_per_cvn = 1'000'000'000'000'000'000ULL;
constexpr std::size_t cvn_decimals = 18;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string format_amount_digits(const U256& wei, std::size_t digits) {
  const DivRem split = div_rem_u64(wei, wei_per_cvn);
  std::string whole = to_decimal(split.quotient);
  std::string fraction = std::to_string(split.remainder);
  // Leading zeros restore the place values: a remainder of 5 becomes seventeen zeros and a 5.
  fraction.insert(0, cvn_decimals - fraction.size(), '0');
  fraction.resize(std::min(digits, cvn_decimals));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) return whole;
  return whole + "." + fraction;
}

std::string format_amount(const U256& wei) {
  std::string text = format_amount_digits(wei, 4);
  // A dust amount must not read as nothing at all.
  if (text == "0" && !is_zero(wei)) return format_amount_digits(wei, cvn_decimals);
  return text;
}

Result<U256> parse_amount(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return fail(ErrorKind::Input, "no amount");

  std::string_view whole = trimmed;
  std::string_view fraction;
  // Only the first dot splits; "1.2.3" leaves the fraction "2.3", which fails the digit test
  // below.
  if (const auto dot = trimmed.find('.'); dot != std::string_view::npos) {
    whole = trimmed.substr(0, dot);
    fraction = trimmed.substr(dot + 1);
  }
  // ".5" has an empty whole part, read as 0.
  if (whole.empty()) whole = "0";
  if (fraction.size() > cvn_decimals) {
    return fail(ErrorKind::Input,
                fill("CVN has {} decimals; {} given", {std::to_string(cvn_decimals), std::to_string(fraction.size())}));
  }
  if (!std::all_of(fraction.begin(), fraction.end(), is_digit)) {
    return fail(ErrorKind::Input, fill("not an amount: {}", {text}));
  }

  auto whole_value = parse_decimal(whole);
  if (!whole_value) return std::unexpected(std::move(whole_value.error()));

  std::uint64_t fraction_wei = 0;
  // Always 18 steps, padding missing digits with 0: "5" gives 5 × 10^17, and 18 digits stay below
  // 10^18, so the uint64 cannot overflow.
  for (std::size_t i = 0; i < cvn_decimals; ++i) {
    fraction_wei = fraction_wei * 10 + (i < fraction.size() ? static_cast<std::uint64_t>(fraction[i] - '0') : 0);
  }

  const auto scaled = checked_mul_u64(*whole_value, wei_per_cvn);
  if (!scaled) return fail(ErrorKind::Input, "amount too large");
  const auto sum = checked_add(*scaled, from_u64(fraction_wei));
  if (!sum) return fail(ErrorKind::Input, "amount too large");
  return *sum;
}

std::string short_hash(const Hash32& hash) {
  const std::string text = hex_encode(hash);
  // The first 6 characters are "0x" and four digits.
  return text.substr(0, 6) + "\u2026" + text.substr(text.size() - 4);
}

std::string token_amount_text(const Address& token, const U256& amount) {
  if (token == Address{}) return fill("{} CVN", {format_amount(amount)});
  return fill("{} units of the token at {}", {to_decimal(amount), short_address(token)});
}

}  // namespace core
