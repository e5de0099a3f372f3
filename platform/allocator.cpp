#include "platform/allocator.h"

#include <malloc.h>

namespace platform {

void return_large_blocks_when_freed() noexcept {
  // Setting either threshold fixes both: glibc stops moving them up as large blocks are freed.
  constexpr int kLargeBlock = 128 * 1024;
  (void)::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  (void)::mallopt(M_TRIM_THRESHOLD, kLargeBlock);
}

}  // namespace platform
