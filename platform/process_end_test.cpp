#include "platform/process_end.h"

#include <thread>

#include <gtest/gtest.h>

namespace {

// The main thread waits for a thread that never returns: the whole process ends from that thread.
void end_from_another_thread() {
  std::thread ender([] { platform::end_process(7, "ending: with status 7\n"); });
  ender.join();
}

TEST(EndProcessTest, EndsTheWholeProcessWithTheStatusAfterTheLine) {
  EXPECT_EXIT(end_from_another_thread(), ::testing::ExitedWithCode(7), "^ending: with status 7\n$");
  EXPECT_EXIT(platform::end_process(0, ""), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
