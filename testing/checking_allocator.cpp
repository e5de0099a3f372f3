/*
 * Installs a malloc/free pair as the SecureBuffer allocator while a CheckingAllocator lives, and
 * counts what passes through it. The constructor zeroes the shared atomic counters and then swaps
 * in kChecking. The pair's functions update the counters on each allocation and release, the
 * getters read them back, and the destructor restores the pair kept in previous_.
 */
#include "testing/checking_allocator.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace corvan_testing {
namespace {

// Plain functions cannot carry an object, so the one live checker keeps its counts here.
std::atomic<std::size_t> allocated{0};
std::atomic<std::size_t> released{0};
std::atomic<std::size_t> released_total{0};
std::atomic<std::size_t> dirty{0};

void* checking_allocate(std::size_t size) {
  ++allocated;
  return std::malloc(size);
}

void checking_deallocate(void* block, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  bool zero = true;
  // Every byte is scanned, with no stop at the first non-zero one; a block of size 0 counts as all
  // zero.
  for (std::size_t i = 0; i < size; ++i) zero = zero && bytes[i] == 0;
  ++released;
  released_total += size;
  if (!zero) ++dirty;
  std::free(block);
}

constexpr platform::SecureAllocator kChecking{checking_allocate, checking_deallocate};

}  // namespace

CheckingAllocator::CheckingAllocator() {
  // The counts are reset before the swap so that an earlier checker's counts do not carry over.
  allocated = 0;
  released = 0;
  released_total = 0;
  dirty = 0;
  previous_ = &platform::replace_secure_allocator(kChecking);
}

CheckingAllocator::~CheckingAllocator() { platform::replace_secure_allocator(*previous_); }

std::size_t CheckingAllocator::allocations() const { return allocated; }
std::size_t CheckingAllocator::releases() const { return released; }
std::size_t CheckingAllocator::released_bytes() const { return released_total; }
std::size_t CheckingAllocator::dirty_releases() const { return dirty; }

}  // namespace corvan_testing
