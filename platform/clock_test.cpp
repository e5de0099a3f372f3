/*
 * Checks that the wall clock reads later than a fixed unix-seconds bound.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(NowUnixTest, IsAfterThisCodeWasWritten) {
  EXPECT_GT(platform::now_unix(), 1'700'000'000u);
}

}  // namespace
