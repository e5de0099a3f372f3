/*
 * Implements the option lookups and the path choices declared with them. read_options runs
 * arg_value, has_flag or port_option (arg_value then parse_port) once per option over the raw
 * argument list. data_directory, light_kdf_requested and signer_environment read the environment
 * through text_variable, which drops values that are not UTF-8, and join_path builds the directory
 * fallback, the vault path and the signer's path beside the engine.
 */
#include "engine/options.h"

#include <algorithm>

#include "core/unicode.h"

namespace engine {

namespace {

// An environment variable that counts: set and valid UTF-8.
std::optional<std::string> text_variable(const platform::Environment& environment, std::string_view name) {
  // A value that is set but not UTF-8 gives the same result as an unset one, so callers fall
  // through to their next choice.
  auto value = environment.get(name);
  if (!value || !core::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> port_option(std::span<const std::string> args, std::string_view name) {
  // An absent option and a value that fails parse_port both give std::nullopt, so the caller's
  // value_or default covers both.
  const auto value = arg_value(args, name);
  if (!value) return std::nullopt;
  return parse_port(*value);
}

}  // namespace

std::optional<std::string> arg_value(std::span<const std::string> args, std::string_view name) {
  // Only the first exact match is used: when its value is not UTF-8 the result is std::nullopt,
  // even if a later match has a good value.
  const auto found = std::ranges::find(args, name);
  // When the name is the last argument there is no value to take.
  if (found == args.end() || found + 1 == args.end()) return std::nullopt;
  if (!core::is_valid_utf8(found[1])) return std::nullopt;
  return found[1];
}

bool has_flag(std::span<const std::string> args, std::string_view name) {
  return std::ranges::find(args, name) != args.end();
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Only one '+' is dropped: "+" alone becomes empty and is rejected next, and "++1" fails on the
  // second '+'.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // The check runs after each digit, so the value never passes 65535 * 10 + 9 = 655359 and cannot
  // overflow however many digits come. Leading zeros keep it small, so "065535" gives 65535.
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

Options read_options(std::span<const std::string> args) {
  Options options;
  options.data_dir = arg_value(args, "--data-dir");
  options.ui_dir = arg_value(args, "--ui");
  options.signer = arg_value(args, "--signer");
  options.port = port_option(args, "--port").value_or(0);
  // An unreadable --bridge-port still gets 26811 rather than 0, so only an explicit zero selects
  // port 0.
  options.bridge_port = port_option(args, "--bridge-port").value_or(default_bridge_port);
  options.rpc = arg_value(args, "--rpc");
  options.exit_with_parent = has_flag(args, "--exit-with-parent");
  options.open = has_flag(args, "--open");
  return options;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // For example, "/h/" and ".corvan-wallet" give "/h/.corvan-wallet", and "" and "vault.json" give
  // "vault.json".
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += name;
  return path;
}

std::string data_directory(const Options& options, const platform::Environment& environment) {
  if (options.data_dir) return *options.data_dir;
  if (auto data = text_variable(environment, "CORVAN_WALLET_DATA")) return *data;
  // When HOME is unset or not UTF-8, this gives "./.corvan-wallet".
  return join_path(text_variable(environment, "HOME").value_or("."), ".corvan-wallet");
}

std::string vault_path(std::string_view data_dir) { return join_path(data_dir, "vault.json"); }

std::string signer_program(const Options& options, const std::optional<std::string>& own_executable) {
  if (options.signer) return *options.signer;
  if (!own_executable) return std::string(signer_file_name);
  const std::size_t slash = own_executable->rfind('/');
  // A path without a folder, or the root itself, leaves nothing to look beside.
  if (slash == std::string::npos || *own_executable == "/") return std::string(signer_file_name);
  // A slash at index 0 means the program sits in the root: "/engine" gives the folder "/" and then
  // "/corvan-signer".
  const std::string folder = slash == 0 ? std::string("/") : own_executable->substr(0, slash);
  // The lossy conversion covers the whole joined path, so bytes that are not UTF-8 in the folder
  // come out replaced.
  return core::utf8_lossy(join_path(folder, signer_file_name));
}

bool light_kdf_requested(const platform::Environment& environment) {
  // Only presence counts, so "0" and the empty value turn it on too.
  return text_variable(environment, "CORVAN_SIGNER_LIGHT_KDF").has_value();
}

std::vector<std::string> signer_environment(const platform::Environment& environment, bool light_kdf) {
  std::vector<std::string> entries;
  // The list starts empty, so HOME, the data variable and everything else of the engine's
  // environment are left out.
  if (auto path = text_variable(environment, "PATH")) entries.push_back("PATH=" + *path);
  if (light_kdf) entries.emplace_back("CORVAN_SIGNER_LIGHT_KDF=1");
  return entries;
}

}  // namespace engine
