#include "platform/browser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "testing/descriptors.h"
#include "testing/files.h"
#include "testing/scoped_path.h"
#include "testing/temp_folder.h"

namespace platform {
namespace {

using corvan_testing::TempFolder;

// A stand-in xdg-open records its arguments and standard input, writes to both of its output streams,
// then waits until the test lets it end, so the test sees it running after open_browser has returned.
TEST(BrowserTest, StartsXdgOpenWithTheUrlAloneAndReapsIt) {
  const TempFolder dir;
  const std::string root = dir.path().string();
  ASSERT_TRUE(corvan_testing::write_file(dir.file("bin/xdg-open"),
                 "#!/bin/sh\n"
                 "{ echo \"$#\"; printf '%s\\n' \"$@\"; } >'" + root + "/args'\n"
                 "/usr/bin/readlink /proc/$$/fd/0 >'" + root + "/stdin'\n"
                 "echo 'to stdout'\n"
                 "echo 'to stderr' >&2\n"
                 "read go <'" + root + "/go'\n",
                 0755));
  const std::string go_path = root + "/go";
  ASSERT_EQ(::mkfifo(go_path.c_str(), 0600), 0);
  const std::string url = "http://127.0.0.1:8080/t/0f/?a=1&b=$(touch x) 'quoted' *";

  auto reaped = std::make_shared<std::promise<std::pair<int, ChildExit>>>();
  auto reaped_future = reaped->get_future();
  auto out = corvan_testing::make_pipe();
  auto err = corvan_testing::make_pipe();
  ASSERT_TRUE(out.has_value() && err.has_value());
  core::Result<void> started;
  bool swapped = false;
  {
    const corvan_testing::ScopedPath path(root + "/bin");
    auto our_out = corvan_testing::SwappedStream::swap(STDOUT_FILENO, out->write.get());
    auto our_err = corvan_testing::SwappedStream::swap(STDERR_FILENO, err->write.get());
    swapped = our_out && our_err;
    started = open_browser(url, [reaped](int pid, const ChildExit& exit) { reaped->set_value({pid, exit}); });
  }
  out->write.reset();
  err->write.reset();
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(started.has_value()) << started.error().message;

  // Not waited for: the stand-in is still blocked on its fifo.
  EXPECT_EQ(reaped_future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Read-write, so opening never blocks; kept open until the stand-in has read from it.
  const UniqueFd go(::open(go_path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(go.is_open());
  ASSERT_EQ(::write(go.get(), "go\n", 3), 3);
  ASSERT_EQ(reaped_future.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  const auto [pid, exit] = reaped_future.get();

  EXPECT_EQ(exit, (ChildExit{0, std::nullopt}));
  // Reaped: no longer a child of ours, not even a zombie.
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(corvan_testing::read_file(dir.file("args")), "1\n" + url + "\n");
  EXPECT_EQ(corvan_testing::read_file(dir.file("stdin")), "/dev/null\n");
  EXPECT_EQ(corvan_testing::read_to_end(out->read.get()).value_or("(read failed)"), "");
  EXPECT_EQ(corvan_testing::read_to_end(err->read.get()).value_or("(read failed)"), "to stdout\nto stderr\n");
}

TEST(BrowserTest, NoXdgOpenOnPathIsAnIoError) {
  const TempFolder dir;
  const corvan_testing::ScopedPath path(dir.path().string());
  const auto started = open_browser("http://127.0.0.1:8080/");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind, core::ErrorKind::Io);
  EXPECT_EQ(started.error().os_code, ENOENT);
}

}  // namespace
}  // namespace platform
