#include "platform/detached_thread.h"

#include <future>
#include <memory>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/poisonable_lock.h"

namespace {

TEST(DetachedThreadTest, TheTopReportsAnEscapedFailureOnOneLine) {
  ::testing::internal::CaptureStderr();
  std::move_only_function<void()> failing = [] { throw std::runtime_error("out of range"); };
  std::move_only_function<void()> quiet = [] {};
  platform::run_thread_top("engine: tick thread", failing);
  platform::run_thread_top("quiet", quiet);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("engine: tick thread: internal error: out of range\n"));
}

TEST(DetachedThreadTest, AFailingBodyEndsItsThreadAndPoisonsTheLockItHeld) {
  platform::PoisonableLock<int> lock(0);
  // Shared with the thread, which may still be inside set_value when the test goes on.
  auto unwound = std::make_shared<std::promise<void>>();
  std::future<void> done = unwound->get_future();
  auto started = platform::start_detached("worker", [&lock, unwound] {
    // Declared before the guard, so it is destroyed after the guard has seen the unwinding.
    struct SaysWhenUnwound {
      std::shared_ptr<std::promise<void>> promise;
      ~SaysWhenUnwound() { promise->set_value(); }
    } signal{unwound};
    auto held = lock.lock();
    if (held) throw std::runtime_error("failed while holding the lock");
  });
  ASSERT_TRUE(started.has_value());
  done.wait();
  EXPECT_FALSE(lock.lock().has_value());
}

}  // namespace
