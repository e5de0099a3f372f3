#pragma once

#include <optional>
#include <string>

namespace corvan_testing {

// This process's PATH set to a chosen value (unset for std::nullopt) until dropped, then put back. Not
// for tests that start programs from other threads meanwhile. One thread only.
class ScopedPath {
 public:
  explicit ScopedPath(const std::optional<std::string>& value);
  ~ScopedPath();
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace corvan_testing
