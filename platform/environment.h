#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Read access to the process environment, so that code which consults a variable can be tested with a
// chosen one. Thread-compatible.
class Environment {
 public:
  virtual ~Environment() = default;
  // The value of `name` as its raw bytes (not checked to be valid UTF-8); std::nullopt when not set.
  [[nodiscard]] virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The environment of this process, read at each call (a later change is seen).
class SystemEnvironment final : public Environment {
 public:
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override;
};

}  // namespace platform
