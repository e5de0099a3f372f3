#pragma once

#include <cstddef>

#include "platform/secure_buffer.h"

namespace corvan_testing {

// While it lives, SecureBuffer storage comes from a checking pair (built on malloc and free) that looks
// at every block given back: a test then asks whether each one was all zero. At most one at a time; the
// counts are for the thread that runs the test.
class CheckingAllocator {
 public:
  CheckingAllocator();
  ~CheckingAllocator();  // puts the previous pair back
  CheckingAllocator(const CheckingAllocator&) = delete;
  CheckingAllocator& operator=(const CheckingAllocator&) = delete;

  // Blocks handed out and given back since construction.
  [[nodiscard]] std::size_t allocations() const;
  [[nodiscard]] std::size_t releases() const;
  // The bytes of all blocks given back, and how many of those blocks held a non-zero byte.
  [[nodiscard]] std::size_t released_bytes() const;
  [[nodiscard]] std::size_t dirty_releases() const;

 private:
  const platform::SecureAllocator* previous_;
};

}  // namespace corvan_testing
