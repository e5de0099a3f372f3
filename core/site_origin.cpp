/*
 * Accepts a string only when it is an origin in the exact form a browser writes: http or https, a
 * host, and an optional port. browser_origin strips the scheme, sends a bracketed host to the IPv6
 * checks and any other host to name_host, then reads what remains as an optional port. An IPv6
 * host must equal its shortest lowercase form when rewritten. A name must be lowercase, and a name
 * whose last label looks numeric must be a dotted IPv4 address.
 */
#include "core/site_origin.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace core {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A decimal number written without leading zeros, at most `max`.
std::optional<std::uint32_t> plain_decimal(std::string_view text, std::uint32_t max) {
  // Five digits at most keep the value within 99999, so the multiply cannot overflow. "0" passes,
  // but "08" does not.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

bool dotted_ipv4(std::string_view host) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = host.find('.');
    // The first three parts must end at a dot and the fourth must not. "1.2.3" fails at part 2 for
    // lacking a dot, and "1.2.3.4." fails at part 3 for having one.
    if ((part < 3) == (dot == std::string_view::npos)) return false;
    if (!plain_decimal(host.substr(0, dot), 255)) return false;
    host = part < 3 ? host.substr(dot + 1) : std::string_view();
  }
  return true;
}

// Whether a browser reads a host ending in this label as an IPv4 address: digits only, or "0x" and hex.
bool numeric_label(std::string_view label) {
  if (label.starts_with("0x") || label.starts_with("0X")) {
    // A bare "0x" counts as numeric, since all_of over an empty range is true.
    return std::ranges::all_of(label.substr(2), is_hex_digit);
  }
  return !label.empty() && std::ranges::all_of(label, is_digit);
}

bool name_host(std::string_view host) {
  // A leading dot or an empty label between two dots is refused. One trailing dot is allowed; it
  // is stripped below only to find the last label.
  if (host.empty() || host.front() == '.' || host.find("..") != std::string_view::npos) return false;
  const bool name_chars = std::ranges::all_of(host, [](char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '_' || c == '.';
  });
  if (!name_chars) return false;
  std::string_view labels = host.ends_with('.') ? host.substr(0, host.size() - 1) : host;
  const std::size_t last_dot = labels.rfind('.');
  // For "shop.1" the last label is "1", so the whole host must pass dotted_ipv4, and it does not.
  // "10.0.0.1." fails as well because of its trailing dot.
  const std::string_view last = last_dot == std::string_view::npos ? labels : labels.substr(last_dot + 1);
  // Such a host is an address: only its dotted form, without a trailing dot, is what a browser sends.
  return !numeric_label(last) || dotted_ipv4(host);
}

// The eight groups of an IPv6 address written in hex groups with at most one "::"; none for anything else.
std::optional<std::array<std::uint16_t, 8>> ipv6_groups(std::string_view text) {
  const auto read_side = [](std::string_view side, std::array<std::uint16_t, 8>& into,
                            std::size_t& count) -> bool {
    // An empty side is the part before or after "::" when the gap sits at an end, as in "::1".
    if (side.empty()) return true;
    for (;;) {
      const std::size_t colon = side.find(':');
      const std::string_view group = side.substr(0, colon);
      // count == 8 stops a ninth group before it is written. An empty group catches a stray colon
      // at either end, or a third colon in a row.
      if (group.empty() || group.size() > 4 || !std::ranges::all_of(group, is_hex_digit) || count == 8) {
        return false;
      }
      into[count++] = static_cast<std::uint16_t>(std::stoul(std::string(group), nullptr, 16));
      if (colon == std::string_view::npos) return true;
      side.remove_prefix(colon + 1);
    }
  };
  std::array<std::uint16_t, 8> before{};
  std::array<std::uint16_t, 8> after{};
  std::size_t before_count = 0;
  std::size_t after_count = 0;
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!read_side(text, before, before_count) || before_count != 8) return std::nullopt;
    return before;
  }
  if (!read_side(text.substr(0, gap), before, before_count) ||
      !read_side(text.substr(gap + 2), after, after_count) || before_count + after_count > 7) {
    return std::nullopt;
  }
  std::array<std::uint16_t, 8> groups{};
  std::copy_n(before.begin(), before_count, groups.begin());
  // After-groups go to the end, and the zeros left between the two sides fill the gap: "1::2"
  // becomes 1,0,0,0,0,0,0,2.
  std::copy_n(after.begin(), after_count, groups.end() - static_cast<std::ptrdiff_t>(after_count));
  return groups;
}

// The shortest form of an IPv6 address, as a browser writes it.
std::string ipv6_text(const std::array<std::uint16_t, 8>& groups) {
  std::size_t run_start = 8;
  std::size_t run_length = 1;  // a single zero group is written, not shortened
  for (std::size_t at = 0; at < 8;) {
    std::size_t end = at;
    while (end < 8 && groups[end] == 0) ++end;
    // Requiring a strictly longer run keeps the first of equal runs, and starting from run_length
    // 1 leaves single zero groups unshortened. For 1,0,0,2,0,0,0,3 the run at group 4 wins, and
    // the text is 1:0:0:2::3.
    if (end - at > run_length) {
      run_start = at;
      run_length = end - at;
    }
    at = end == at ? at + 1 : end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t at = 0; at < 8; ++at) {
    if (at == run_start) {
      // A run at the start needs both colons; elsewhere the previous group has already written
      // one. A run reaching group 7 ends the text with "::".
      text += at == 0 ? "::" : ":";
      at += run_length - 1;
      continue;
    }
    std::string group;
    std::uint16_t value = groups[at];
    do {
      group.insert(group.begin(), kHex[value & 0xF]);
      value = static_cast<std::uint16_t>(value >> 4);
    } while (value != 0);
    text += group;
    if (at != 7) text += ':';
  }
  return text;
}

bool ipv6_host(std::string_view inside) {
  const auto groups = ipv6_groups(inside);
  // Requiring the rewritten form refuses upper-case hex, leading zeros and any longer spelling,
  // such as 0:0:0:0:0:0:0:1 for ::1.
  return groups && ipv6_text(*groups) == inside;
}

}  // namespace

bool browser_origin(std::string_view origin) {
  std::uint32_t default_port = 0;
  if (origin.starts_with("https://")) {
    default_port = 443;
    origin.remove_prefix(8);
  } else if (origin.starts_with("http://")) {
    default_port = 80;
    origin.remove_prefix(7);
  } else {
    return false;
  }
  std::string_view rest;
  if (origin.starts_with('[')) {
    const std::size_t close = origin.find(']');
    if (close == std::string_view::npos || !ipv6_host(origin.substr(1, close - 1))) return false;
    rest = origin.substr(close + 1);
  } else {
    const std::size_t colon = origin.find(':');
    if (!name_host(origin.substr(0, colon))) return false;
    rest = colon == std::string_view::npos ? std::string_view() : origin.substr(colon);
  }
  // Anything after the host other than ":port" is refused, even a single slash.
  if (rest.empty()) return true;
  if (!rest.starts_with(':')) return false;
  const auto port = plain_decimal(rest.substr(1), 65535);
  return port && *port != default_port;
}

}  // namespace core
