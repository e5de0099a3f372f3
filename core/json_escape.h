#pragma once

#include <cstdint>
#include <string_view>

namespace core {

// Appends `text` as the inside of a JSON string literal (no quotes): a double quote and a backslash get a
// backslash, the control characters below U+0020 become \b, \t, \n, \f, \r or \u00 and two lower-case hex
// digits, and every other byte is copied (UTF-8 passes through). `Out` is std::string or
// platform::SecureBuffer: anything with push_back(char) and append(std::string_view).
template <typename Out>
void append_json_escaped(Out& out, std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const char c : text) {
    switch (c) {
      case '"': out.append(std::string_view("\\\"")); break;
      case '\\': out.append(std::string_view("\\\\")); break;
      case '\b': out.append(std::string_view("\\b")); break;
      case '\t': out.append(std::string_view("\\t")); break;
      case '\n': out.append(std::string_view("\\n")); break;
      case '\f': out.append(std::string_view("\\f")); break;
      case '\r': out.append(std::string_view("\\r")); break;
      default:
        if (static_cast<std::uint8_t>(c) < 0x20) {
          out.append(std::string_view("\\u00"));
          out.push_back(kDigits[static_cast<std::uint8_t>(c) >> 4]);
          out.push_back(kDigits[static_cast<std::uint8_t>(c) & 0x0f]);
        } else {
          out.push_back(c);
        }
    }
  }
}

}  // namespace core
