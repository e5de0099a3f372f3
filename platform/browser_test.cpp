#include "platform/browser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/test_child_support.h"

namespace platform {
namespace {

using testing::TempDir;

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A stand-in xdg-open records its arguments and standard input, writes to both of its output streams,
// then waits until the test lets it end, so the test sees it running after open_browser has returned.
TEST(BrowserTest, StartsXdgOpenWithTheUrlAloneAndReapsIt) {
  TempDir dir;
  const std::string root = dir.path().string();
  dir.write_file("bin/xdg-open",
                 "#!/bin/sh\n"
                 "{ echo \"$#\"; printf '%s\\n' \"$@\"; } >'" + root + "/args'\n"
                 "/usr/bin/readlink /proc/$$/fd/0 >'" + root + "/stdin'\n"
                 "echo 'to stdout'\n"
                 "echo 'to stderr' >&2\n"
                 "read go <'" + root + "/go'\n",
                 0755);
  const std::string go_path = root + "/go";
  ASSERT_EQ(::mkfifo(go_path.c_str(), 0600), 0);
  const std::string url = "http://127.0.0.1:8080/t/0f/?a=1&b=$(touch x) 'quoted' *";

  auto reaped = std::make_shared<std::promise<std::pair<int, ChildExit>>>();
  auto reaped_future = reaped->get_future();
  testing::TestPipe out = testing::make_test_pipe();
  testing::TestPipe err = testing::make_test_pipe();
  core::Result<void> started;
  {
    const testing::ScopedPath path(root + "/bin");
    const testing::SwappedStream our_out(STDOUT_FILENO, out.write.get());
    const testing::SwappedStream our_err(STDERR_FILENO, err.write.get());
    started = open_browser(url, [reaped](int pid, const ChildExit& exit) { reaped->set_value({pid, exit}); });
  }
  out.write.reset();
  err.write.reset();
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
  EXPECT_EQ(file_text(dir.path() / "args"), "1\n" + url + "\n");
  EXPECT_EQ(file_text(dir.path() / "stdin"), "/dev/null\n");
  EXPECT_EQ(testing::read_to_end(out.read.get()), "");
  EXPECT_EQ(testing::read_to_end(err.read.get()), "to stdout\nto stderr\n");
}

TEST(BrowserTest, NoXdgOpenOnPathIsAnIoError) {
  TempDir dir;
  const testing::ScopedPath path(dir.path().string());
  const auto started = open_browser("http://127.0.0.1:8080/");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind, core::ErrorKind::Io);
  EXPECT_EQ(started.error().os_code, ENOENT);
}

}  // namespace
}  // namespace platform
