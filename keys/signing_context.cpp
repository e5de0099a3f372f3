#include "keys/signing_context.h"

#include <array>
#include <cstdint>

#include "core/error.h"
#include "platform/random.h"
#include "platform/secure_buffer.h"

namespace keys {

using core::internal_failure;

namespace {

secp256k1_context* make_context() {
  secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  if (context == nullptr) internal_failure("secp256k1 context");
  // Blinding makes the timing and power of secret-key operations independent of the key.
  std::array<std::uint8_t, 32> seed{};
  platform::random_bytes(seed);
  const int ok = secp256k1_context_randomize(context, seed.data());
  platform::wipe(seed.data(), seed.size());
  if (ok != 1) internal_failure("secp256k1 context randomisation");
  return context;
}

}  // namespace

const secp256k1_context* signing_context() {
  static const secp256k1_context* const context = make_context();  // lives until the process ends
  return context;
}

}  // namespace keys
