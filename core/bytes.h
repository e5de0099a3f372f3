#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace core {

// Plain byte strings, and the 32-byte values that hashes, words and keys are.
using Bytes = std::vector<std::uint8_t>;
using Hash32 = std::array<std::uint8_t, 32>;

}  // namespace core
