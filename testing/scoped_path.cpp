/*
 * Swaps PATH for a scope, restoring the value read at construction.
 */
#include "testing/scoped_path.h"

#include <stdlib.h>

#include <cstdlib>

namespace corvan_testing {

namespace {

void set_path(const std::optional<std::string>& value) {
  if (value) {
    ::setenv("PATH", value->c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

}  // namespace

ScopedPath::ScopedPath(const std::optional<std::string>& value) {
  // old_ stays empty when PATH was unset, so the destructor unsets it again.
  if (const char* old = std::getenv("PATH")) old_ = old;
  set_path(value);
}

ScopedPath::~ScopedPath() { set_path(old_); }

}  // namespace corvan_testing
