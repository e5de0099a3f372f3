#include "platform/poisonable_lock.h"

#include <chrono>
#include <condition_variable>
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

TEST(PoisonableLockTest, TryLockGivesTheValueWhenFreeNothingWhileHeldAndPoisonedAfterAFailure) {
  Lock lock(1);
  {
    auto tried = lock.try_lock();
    ASSERT_TRUE(tried.has_value() && tried->has_value());
    EXPECT_EQ(***tried, 1);
    bool busy = false;
    std::thread other([&] { busy = !lock.try_lock().has_value(); });  // a mutex held by another thread
    other.join();
    EXPECT_TRUE(busy);
  }
  run_failing_thread([&] {
    auto held = lock.lock();
    throw std::runtime_error("failed while holding");
  });
  auto tried = lock.try_lock();
  ASSERT_TRUE(tried.has_value());
  EXPECT_FALSE(tried->has_value());
  EXPECT_FALSE(lock.lock().has_value()) << "a poisoned try_lock leaves the lock released";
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

// A waiter gives the lock up while it sleeps, so another thread can change the value and wake it; it
// holds the lock again when it returns. One that a failing holder woke learns the lock is poisoned.
TEST(PoisonableLockTest, WaitingReleasesTheLockAndReportsAPoisoningMeanwhile) {
  struct Case {
    bool holder_fails;
    const char* why;
  };
  for (const Case& c : {Case{false, "woken by a sound holder"}, Case{true, "woken by a holder that failed"}}) {
    SCOPED_TRACE(c.why);
    Lock lock(0);
    std::condition_variable changed;
    bool sound = false;
    int seen = -1;
    std::thread waiter([&] {
      auto held = lock.lock();
      ASSERT_TRUE(held.has_value());
      **held = 1;  // tells the other thread that the waiter holds or waits
      while (**held == 1) {
        sound = held->wait_for(changed, std::chrono::minutes(5));
        if (!sound) return;
      }
      seen = **held;
    });
    // Takes the lock only once the waiter has let go of it inside wait_for.
    for (;;) {
      auto held = lock.lock();
      ASSERT_TRUE(held.has_value());
      if (**held == 1) break;
    }
    run_failing_thread([&] {
      auto held = lock.lock();
      ASSERT_TRUE(held.has_value());
      **held = 2;
      changed.notify_all();
      if (c.holder_fails) throw std::runtime_error("failed while holding");
    });
    waiter.join();
    EXPECT_EQ(sound, !c.holder_fails);
    if (!c.holder_fails) {
      EXPECT_EQ(seen, 2);
    }
  }
}

}  // namespace
