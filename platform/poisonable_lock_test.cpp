#include "platform/poisonable_lock.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Lock = platform::PoisonableLock<int>;

// Runs `body` on its own thread whose top catches everything, as a worker thread's top does.
template <typename Body>
void run_failing_thread(Body body) {
  std::thread thread([&] {
    try {
      body();
    } catch (const std::runtime_error&) {
    }
  });
  thread.join();
}

TEST(PoisonableLockTest, AHolderThatFailsPoisonsTheLockForEveryLaterHolder) {
  Lock lock(1);
  run_failing_thread([&] {
    auto held = lock.lock();
    ASSERT_TRUE(held.has_value());
    **held = 2;
    throw std::runtime_error("failed while holding");
  });
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool poisoned = false;
    std::thread other([&] { poisoned = !lock.lock().has_value(); });
    other.join();
    EXPECT_TRUE(poisoned) << "attempt " << attempt;
  }
  EXPECT_FALSE(lock.lock().has_value());
}

TEST(PoisonableLockTest, AFailureAfterReleasingLeavesTheLockSound) {
  Lock lock(1);
  run_failing_thread([&] {
    {
      auto held = lock.lock();
      ASSERT_TRUE(held.has_value());
      **held = 2;
    }
    throw std::runtime_error("failed after releasing");
  });
  auto held = lock.lock();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(**held, 2);
}

// A destructor that runs while another exception unwinds may take and release the lock normally: that
// holder did not fail, and the lock must stay sound.
TEST(PoisonableLockTest, ALockReleasedNormallyDuringAnUnrelatedUnwindStaysSound) {
  Lock lock(0);
  struct TouchesTheLockOnUnwind {
    Lock& lock;
    ~TouchesTheLockOnUnwind() {
      auto held = lock.lock();
      if (held) **held = 7;
    }
  };
  run_failing_thread([&] {
    TouchesTheLockOnUnwind touch{lock};
    throw std::runtime_error("unrelated");
  });
  auto held = lock.lock();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(**held, 7);
}

}  // namespace
