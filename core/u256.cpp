#include "core/u256.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/hex.h"
#include "core/unicode.h"

namespace core {

namespace {

__extension__ typedef unsigned __int128 u128;  // g++ extension; -Wpedantic would refuse it otherwise
// Four 64-bit words, least significant first: the working form of the arithmetic.
using Words = std::array<std::uint64_t, 4>;

std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}

void store_be64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  std::memcpy(p, &v, 8);
}

Words to_words(const U256& value) {
  Words w;
  for (std::size_t i = 0; i < 4; ++i) w[i] = load_be64(value.bytes.data() + 24 - 8 * i);
  return w;
}

U256 from_words(const Words& w) {
  U256 value;
  for (std::size_t i = 0; i < 4; ++i) store_be64(value.bytes.data() + 24 - 8 * i, w[i]);
  return value;
}

// w = w * factor; returns the word that carried out of 256 bits.
std::uint64_t mul_word(Words& w, std::uint64_t factor) {
  std::uint64_t carry = 0;
  for (std::uint64_t& word : w) {
    const u128 product = static_cast<u128>(word) * factor + carry;
    word = static_cast<std::uint64_t>(product);
    carry = static_cast<std::uint64_t>(product >> 64);
  }
  return carry;
}

// w = w + addend; true when the sum carried out of 256 bits.
bool add_word(Words& w, std::uint64_t addend) {
  for (std::uint64_t& word : w) {
    word += addend;
    if (word >= addend) return false;
    addend = 1;
  }
  return true;
}

// w = w / divisor; returns the remainder. REQUIRES: divisor != 0.
std::uint64_t div_word(Words& w, std::uint64_t divisor) {
  u128 remainder = 0;
  for (std::size_t i = 4; i-- > 0;) {
    const u128 current = (remainder << 64) | w[i];
    w[i] = static_cast<std::uint64_t>(current / divisor);
    remainder = current % divisor;
  }
  return static_cast<std::uint64_t>(remainder);
}

bool add_words(Words& a, const Words& b) {
  bool carry = false;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint64_t sum = a[i] + b[i];
    const bool c1 = sum < a[i];
    a[i] = sum + (carry ? 1 : 0);
    carry = c1 || (carry && a[i] == 0);
  }
  return carry;
}

bool sub_words(Words& a, const Words& b) {
  bool borrow = false;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint64_t diff = a[i] - b[i];
    const bool b1 = a[i] < b[i];
    a[i] = diff - (borrow ? 1 : 0);
    borrow = b1 || (borrow && diff == 0);
  }
  return borrow;
}

bool less_words(const Words& a, const Words& b) {
  for (std::size_t i = 4; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

constexpr std::size_t kChunkDigits = 19;  // 10^19 is the largest power of ten below 2^64
constexpr std::uint64_t kChunkBase = 10'000'000'000'000'000'000ull;

std::uint64_t power_of_ten(std::size_t exponent) {
  std::uint64_t p = 1;
  while (exponent-- > 0) p *= 10;
  return p;
}

}  // namespace

Result<U256> parse_decimal(std::string_view text) {
  const std::string_view digits = trim_unicode(text);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return fail(ErrorKind::Input, "not a decimal number: " + std::string(text));
  }
  // Up to 19 digits at a time. The value only grows from digit to digit, so it overflows in some chunk
  // exactly when it would overflow at some single digit.
  Words w{};
  std::size_t pos = 0;
  while (pos < digits.size()) {
    const std::size_t take = std::min(kChunkDigits, digits.size() - pos);
    std::uint64_t chunk = 0;
    for (std::size_t i = 0; i < take; ++i) chunk = chunk * 10 + static_cast<std::uint64_t>(digits[pos + i] - '0');
    if (mul_word(w, power_of_ten(take)) != 0 || add_word(w, chunk)) {
      return fail(ErrorKind::Input, "number does not fit 256 bits");
    }
    pos += take;
  }
  return from_words(w);
}

std::string to_decimal(const U256& value) {
  Words w = to_words(value);
  // 78 digits at most; fill from the right, 19 at a time.
  char buffer[80];
  std::size_t begin = sizeof buffer;
  do {
    std::uint64_t chunk = div_word(w, kChunkBase);
    const bool last = w == Words{};
    for (std::size_t i = 0; i < kChunkDigits; ++i) {
      buffer[--begin] = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
      if (last && chunk == 0) break;
    }
  } while (w != Words{});
  return std::string(buffer + begin, sizeof buffer - begin);
}

Result<U256> from_quantity(std::string_view text) {
  auto bytes = parse_quantity(text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() > 32) {
    return fail(ErrorKind::Input, fill("number of {} bytes does not fit 256 bits", {std::to_string(bytes->size())}));
  }
  U256 value;
  std::ranges::copy(*bytes, value.bytes.end() - static_cast<std::ptrdiff_t>(bytes->size()));
  return value;
}

std::string to_quantity(const U256& value) { return format_quantity(value.bytes); }

U256 from_u64(std::uint64_t value) {
  U256 v;
  store_be64(v.bytes.data() + 24, value);
  return v;
}

std::optional<std::uint64_t> to_u64(const U256& value) {
  if (std::ranges::any_of(value.bytes.begin(), value.bytes.begin() + 24, [](std::uint8_t b) { return b != 0; })) {
    return std::nullopt;
  }
  return load_be64(value.bytes.data() + 24);
}

bool is_zero(const U256& value) { return value == U256{}; }

double as_f64(const U256& value) {
  // Byte by byte, each step rounded on its own: the result must be the same on every platform.
  double v = 0.0;
  for (std::uint8_t b : value.bytes) {
    v = v * 256.0;
    v = v + static_cast<double>(b);
  }
  return v;
}

std::span<const std::uint8_t> minimal_bytes(const U256& value) {
  return minimal_bytes(std::span<const std::uint8_t, 32>(value.bytes));
}

std::optional<U256> checked_mul_u64(const U256& value, std::uint64_t factor) {
  Words w = to_words(value);
  if (mul_word(w, factor) != 0) return std::nullopt;
  return from_words(w);
}

DivRem div_rem_u64(const U256& value, std::uint64_t divisor) {
  if (divisor == 0) internal_failure("division by zero");
  Words w = to_words(value);
  const std::uint64_t remainder = div_word(w, divisor);
  return {from_words(w), remainder};
}

std::optional<U256> checked_add(const U256& a, const U256& b) {
  Words w = to_words(a);
  if (add_words(w, to_words(b))) return std::nullopt;
  return from_words(w);
}

std::optional<U256> checked_sub(const U256& a, const U256& b) {
  Words w = to_words(a);
  if (sub_words(w, to_words(b))) return std::nullopt;
  return from_words(w);
}

std::optional<U256> checked_mul(const U256& a, const U256& b) {
  const Words x = to_words(a);
  const Words y = to_words(b);
  Words product{};
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const u128 t = static_cast<u128>(x[i]) * y[j] + carry;
      const auto low = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
      if (i + j >= 4) {
        if (low != 0 || carry != 0) return std::nullopt;
        continue;
      }
      const u128 sum = static_cast<u128>(product[i + j]) + low;
      product[i + j] = static_cast<std::uint64_t>(sum);
      carry += static_cast<std::uint64_t>(sum >> 64);  // cannot wrap: the high word of a product is below 2^64 - 1
    }
    if (carry != 0) return std::nullopt;
  }
  return from_words(product);
}

U256 wrapping_add(const U256& a, const U256& b) {
  Words w = to_words(a);
  (void)add_words(w, to_words(b));
  return from_words(w);
}

U256 wrapping_sub(const U256& a, const U256& b) {
  Words w = to_words(a);
  (void)sub_words(w, to_words(b));
  return from_words(w);
}

DivRem256 div_rem(const U256& value, const U256& divisor) {
  if (is_zero(divisor)) internal_failure("division by zero");
  const Words d = to_words(divisor);
  if (d[1] == 0 && d[2] == 0 && d[3] == 0) {
    const DivRem small = div_rem_u64(value, d[0]);
    return {small.quotient, from_u64(small.remainder)};
  }
  // Bit by bit: the divisor has at least 65 bits, so at most 192 quotient bits are ever set.
  const Words n = to_words(value);
  Words quotient{};
  Words remainder{};
  for (std::size_t bit = 256; bit-- > 0;) {
    const bool top = (remainder[3] >> 63) != 0;
    for (std::size_t i = 4; i-- > 1;) remainder[i] = (remainder[i] << 1) | (remainder[i - 1] >> 63);
    remainder[0] = (remainder[0] << 1) | ((n[bit / 64] >> (bit % 64)) & 1);
    // The shifted remainder is below twice the divisor; when it lost its top bit, wrapping subtraction
    // still gives the true difference.
    if (top || !less_words(remainder, d)) {
      (void)sub_words(remainder, d);
      quotient[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }
  return {from_words(quotient), from_words(remainder)};
}

}  // namespace core
