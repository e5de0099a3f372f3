// The writers declared in core/json.h. They never fail and never throw on what a JsonValue can hold:
// text that is not valid UTF-8 is written with U+FFFD in place of each ill-formed sequence.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "core/json.h"
#include "core/unicode.h"

namespace core {
namespace {

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Text that is not UTF-8 never leaves the writer as is: ill-formed parts become U+FFFD.
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = utf8_lossy(text);
    text = repaired;
  }
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// What a number's integer_text must look like to be written: a JsonNumber built by hand may hold anything.
bool is_integer_text(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  if (text.empty() || (text[0] == '0' && text.size() > 1)) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void write_number(std::string& out, const JsonNumber& n) {
  char buffer[32];
  switch (n.form) {
    case JsonNumber::Form::Unsigned: {
      const auto done = std::to_chars(buffer, buffer + sizeof buffer, n.u);
      out.append(buffer, done.ptr);
      return;
    }
    case JsonNumber::Form::Negative: {
      // "-0" was written with its sign and is written back with it.
      if (n.i == 0) out += '-';
      const auto done = std::to_chars(buffer, buffer + sizeof buffer, n.i);
      out.append(buffer, done.ptr);
      return;
    }
    case JsonNumber::Form::Float: break;
  }
  if (is_integer_text(n.integer_text)) {
    out += n.integer_text;
    return;
  }
  if (!std::isfinite(n.f)) {
    out += "null";
    return;
  }
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, n.f);
  const std::string_view digits(buffer, static_cast<std::size_t>(done.ptr - buffer));
  out += digits;
  // A float stays a float when read back: 1.0 is not written as the integer 1.
  if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void write_compact(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::Null: out += "null"; return;
    case JsonKind::Bool: out += *value.as_bool() ? "true" : "false"; return;
    case JsonKind::Number: write_number(out, *value.as_number()); return;
    case JsonKind::String: write_string(out, *value.as_string()); return;
    case JsonKind::Array: {
      out += '[';
      bool first = true;
      for (const JsonValue& item : *value.as_array()) {
        if (!first) out += ',';
        first = false;
        write_compact(out, item);
      }
      out += ']';
      return;
    }
    case JsonKind::Object: {
      out += '{';
      bool first = true;
      for (const JsonMember& member : *value.as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, member.name);
        out += ':';
        write_compact(out, member.value);
      }
      out += '}';
      return;
    }
  }
}

void write_indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

void write_pretty(std::string& out, const JsonValue& value, std::size_t depth) {
  if (const std::vector<JsonValue>* items = value.as_array(); items != nullptr && !items->empty()) {
    out += "[\n";
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (i != 0) out += ",\n";
      write_indent(out, depth + 1);
      write_pretty(out, (*items)[i], depth + 1);
    }
    out += '\n';
    write_indent(out, depth);
    out += ']';
    return;
  }
  if (const std::vector<JsonMember>* members = value.as_object(); members != nullptr && !members->empty()) {
    out += "{\n";
    for (std::size_t i = 0; i < members->size(); ++i) {
      if (i != 0) out += ",\n";
      write_indent(out, depth + 1);
      write_string(out, (*members)[i].name);
      out += ": ";
      write_pretty(out, (*members)[i].value, depth + 1);
    }
    out += '\n';
    write_indent(out, depth);
    out += '}';
    return;
  }
  write_compact(out, value);  // scalars, [] and {}
}

}  // namespace

std::string to_json(const JsonValue& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

std::string to_json_pretty(const JsonValue& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  write_string(out, text);
  return out;
}

std::string json_number_text(const JsonNumber& n) {
  std::string out;
  write_number(out, n);
  return out;
}

}  // namespace core
