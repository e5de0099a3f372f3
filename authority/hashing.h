#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/bytes.h"

namespace authority {

// BLAKE3 in its plain hashing mode: no key, no key derivation, 32 bytes out. Domain tags are part of
// `data`. Thread-safe.
[[nodiscard]] core::Hash32 blake3(std::span<const std::uint8_t> data);

}  // namespace authority
