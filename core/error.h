#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace core {

// The kinds of failure, in their fixed order.
enum class ErrorKind : std::uint8_t { Input, Key, Vault, Rpc, Refused, Io, Json };

// The one failure value of the system. The message may reach a person, a website or the signer's pipe:
// it never holds a secret.
//   Input, Key, Vault, Rpc, Refused: `message` is the plain sentence.
//   Io: `message` is the description of the failed I/O; `os_code` the operating system's error number,
//       when the operating system reported it.
//   Json: `message` is the fault; `line`/`column` its 1-based position in the JSON text, line 0 when the
//       fault was found in a value parsed earlier (no position).
struct Error {
  ErrorKind kind = ErrorKind::Input;
  std::string message;
  std::optional<int> os_code;
  std::size_t line = 0;
  std::size_t column = 0;

  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message), std::nullopt, 0, 0});
}

// An Io failure reported by the operating system with `os_code` (errno). Inline: the platform layer,
// which core itself links, raises these too.
[[nodiscard]] inline std::unexpected<Error> fail_os(int os_code) {
  return std::unexpected(Error{ErrorKind::Io, std::strerror(os_code), os_code, 0, 0});
}
// An Io failure with a description of our own (no system error number).
[[nodiscard]] inline std::unexpected<Error> fail_io(std::string description) {
  return std::unexpected(Error{ErrorKind::Io, std::move(description), std::nullopt, 0, 0});
}
// A Json failure at a position (line 0: none).
[[nodiscard]] inline std::unexpected<Error> fail_json(std::string message, std::size_t line = 0,
                                                      std::size_t column = 0) {
  return std::unexpected(Error{ErrorKind::Json, std::move(message), std::nullopt, line, column});
}

// What error_text puts before a Refused message.
inline constexpr std::string_view kRefusedPrefix = "refused: ";

// The text shown to people and sent over the signer's pipe: "node: " before Rpc messages, "refused: "
// before Refused ones, " (os error N)" after an Io description, " at line L column C" after a
// positioned Json fault.
[[nodiscard]] std::string error_text(const Error& error);

// The debug form, printed only where a program stops on an unexpected failure: Input("empty quantity").
[[nodiscard]] std::string debug_text(const Error& error);

// Fills each "{}" of `format` in order with the next argument; used for the fixed message templates.
[[nodiscard]] std::string fill(std::string_view format, std::initializer_list<std::string_view> args);

// Stops the program on a programming error (status 101, message on standard error). Never returns.
[[noreturn]] void internal_failure(std::string_view what);

}  // namespace core
