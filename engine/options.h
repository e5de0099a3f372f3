#pragma once

// What the engine's command line and environment decide: the options, the data directory, and the
// signer's program and environment. The engine has no option parser: each option is looked up on its own
// in the raw argument list, argument 0 included, so unknown arguments are ignored without a message.
//
// Arguments and environment values are raw bytes. One that is not valid UTF-8 never matches an option
// name and counts as absent where it would be a value. Pure functions over what they are given:
// thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace engine {

inline constexpr std::uint16_t default_bridge_port = 26811;
inline constexpr std::string_view signer_file_name = "corvan-signer";

struct Options {
  std::optional<std::string> data_dir;  // --data-dir
  std::optional<std::string> ui_dir;    // --ui: the window's static files
  std::optional<std::string> signer;    // --signer: a program path or name
  std::uint16_t port = 0;               // --port: the window's port; 0 lets the system choose
  std::uint16_t bridge_port = default_bridge_port;  // --bridge-port; 0 starts no bridge
  std::optional<std::string> rpc;       // --rpc: replaces the settings' node URL
  bool exit_with_parent = false;        // --exit-with-parent: end when standard input ends
  bool open = false;                    // --open: open the window in the browser
};

// A copy of the argument right after the first one that equals `name` exactly, whatever that argument
// is (another option's name included). std::nullopt when no argument equals `name`, the first equal one
// is the last argument, or its value is not valid UTF-8. "--port=8080" is not "--port".
[[nodiscard]] std::optional<std::string> arg_value(std::span<const std::string> args, std::string_view name);

// Whether any argument equals `name` exactly.
[[nodiscard]] bool has_flag(std::span<const std::string> args, std::string_view name);

// A port number: an optional '+', then one or more ASCII digits, 0 to 65535. std::nullopt for anything
// else (a sign '-', spaces, the empty text, a value too large).
[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view text);

// Every option of `args` (argument 0 included). A port value that does not read as a port counts as
// absent: --port falls back to 0, --bridge-port to 26811.
[[nodiscard]] Options read_options(std::span<const std::string> args);

// `folder` and `name` joined by one '/': the empty folder gives `name` itself (a relative path in the
// current folder); a folder already ending in '/' gets none added.
[[nodiscard]] std::string join_path(std::string_view folder, std::string_view name);

// The data directory: --data-dir when given, else CORVAN_WALLET_DATA, else ".corvan-wallet" inside HOME,
// else inside "."; an environment value that is not UTF-8 counts as unset. A value is taken as it is:
// the empty one names the current folder.
[[nodiscard]] std::string data_directory(const Options& options, const platform::Environment& environment);

// Where the signer's vault lives: "vault.json" inside the data directory.
[[nodiscard]] std::string vault_path(std::string_view data_dir);

// The signer program: --signer when given, else "corvan-signer" in the folder of `own_executable` (the
// engine's own program file; bytes that are not UTF-8 replaced by U+FFFD), else the bare name
// "corvan-signer" when that path is unknown or has no folder.
[[nodiscard]] std::string signer_program(const Options& options, const std::optional<std::string>& own_executable);

// Whether the signer runs with the light key-derivation profile: CORVAN_SIGNER_LIGHT_KDF set to any
// UTF-8 value, "0" and the empty value included.
[[nodiscard]] bool light_kdf_requested(const platform::Environment& environment);

// The signer's whole environment ("NAME=value"): PATH when the engine's is set and UTF-8, then
// CORVAN_SIGNER_LIGHT_KDF=1 when `light_kdf`; nothing else.
[[nodiscard]] std::vector<std::string> signer_environment(const platform::Environment& environment, bool light_kdf);

}  // namespace engine
