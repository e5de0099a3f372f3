#pragma once

#include <cstdint>
#include <span>

namespace platform {

// Fills `out` from the operating system's random source. A failure of that source cannot be answered
// sensibly by any caller: it stops the program as an unexpected internal failure. Thread-safe.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace platform
