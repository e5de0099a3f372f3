#pragma once

#include <array>
#include <string_view>

namespace keys {

// The BIP-39 English word list in its published (sorted) order: index i is the word for the 11-bit value i.
extern const std::array<std::string_view, 2048> kBip39English;

}  // namespace keys
