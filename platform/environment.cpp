/*
 * Reads a variable with std::getenv; the string_view name is copied first to get a NUL-terminated
 * key, and an unset variable gives nullopt.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> SystemEnvironment::get(std::string_view name) const {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace platform
