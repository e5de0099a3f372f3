#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/bytes.h"

namespace core {

// Keccak-256 with Ethereum's padding (0x01 ... 0x80), not SHA3-256. Thread-safe.
[[nodiscard]] Hash32 keccak256(std::span<const std::uint8_t> data);
[[nodiscard]] Hash32 keccak256(std::string_view data);

}  // namespace core
