#pragma once

// A payment prepared for review but not signed, held in memory under its random id.

#include <cstdint>

#include "core/envelope.h"

namespace engine {

struct Quote {
  core::UnsignedEnvelope envelope;  // what would be signed, as it was built
  std::int64_t created = 0;         // monotonic milliseconds when stored
};

}  // namespace engine
