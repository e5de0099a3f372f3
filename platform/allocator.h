#pragma once

namespace platform {

// Makes the allocator give every large block (128 KiB and more) back to the system as soon as it is
// freed, and trim its heaps past the same amount, rather than raise those thresholds to the largest
// block freed so far. A service that reads many requests of up to a megabyte at once then returns to
// about its idle size after a burst, instead of keeping the burst's peak in its heaps. Call it once,
// early in main, before other threads start.
void return_large_blocks_when_freed() noexcept;

}  // namespace platform
