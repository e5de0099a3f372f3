#pragma once

#include <secp256k1.h>

namespace keys {

// The process's secp256k1 context for operations on secret keys (public keys, signing, tweaks). Made on
// first use, randomised against side channels, never changed afterwards. Thread-safe.
[[nodiscard]] const secp256k1_context* signing_context();

}  // namespace keys
