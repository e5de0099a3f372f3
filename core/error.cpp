/*
 * Turns an Error into text for people (error_text) or a quoted debug form (debug_text), and holds
 * fill, which fills message templates, and internal_failure, which stops the program. debug_text
 * runs the message through quoted so that the message stays on one line.
 */
#include "core/error.h"

#include <cstdio>
#include <cstdlib>

namespace core {

std::string error_text(const Error& error) {
  switch (error.kind) {
    case ErrorKind::Rpc:
      return "node: " + error.message;
    case ErrorKind::Refused:
      return std::string(kRefusedPrefix) + error.message;
    case ErrorKind::Io:
      if (error.os_code) return error.message + " (os error " + std::to_string(*error.os_code) + ")";
      return error.message;
    case ErrorKind::Json:
      if (error.line != 0) {
        return error.message + " at line " + std::to_string(error.line) + " column " + std::to_string(error.column);
      }
      return error.message;
    case ErrorKind::Input:
    case ErrorKind::Key:
    case ErrorKind::Vault:
      break;
  }
  return error.message;
}

namespace {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string debug_text(const Error& error) {
  // Indexed by the enum's value, so this list must keep the order of ErrorKind.
  static constexpr const char* kNames[] = {"Input", "Key", "Vault", "Rpc", "Refused", "Io", "Json"};
  const std::string name = kNames[static_cast<int>(error.kind)];
  switch (error.kind) {
    case ErrorKind::Io:
      if (error.os_code) {
        return name + "(Os { code: " + std::to_string(*error.os_code) + ", message: " + quoted(error.message) + " })";
      }
      return name + "(Custom { error: " + quoted(error.message) + " })";
    case ErrorKind::Json:
      // Unlike error_text, the position is written even when line is 0.
      return name + "(Error(" + quoted(error.message) + ", line: " + std::to_string(error.line) +
             ", column: " + std::to_string(error.column) + "))";
    default:
      return name + "(" + quoted(error.message) + ")";
  }
}

std::string fill(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size() + 16);
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A "{}" is replaced only while arguments remain, so later ones stay literal; surplus
    // arguments are ignored.
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

void internal_failure(std::string_view what) {
  std::fprintf(stderr, "internal error: %.*s\n", static_cast<int>(what.size()), what.data());
  // std::_Exit runs no destructors or atexit handlers and need not flush streams, so the message
  // is flushed first.
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace core
