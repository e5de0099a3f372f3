#include "platform/browser.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {
namespace {

// One line on standard error in one write; nothing else is left to tell about a waiting thread's failure.
void report_waiter_failure(const std::string& what) {
  const std::string line = "browser opener: internal error: " + what + "\n";
  const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

// Started and waited for on the same thread: when no thread can be made, nothing runs unreaped.
void start_and_wait(LaunchSpec spec, const std::shared_ptr<std::promise<core::Result<void>>>& started,
                    const std::function<void(int, const ChildExit&)>& on_reaped) {
  bool told = false;
  try {
    auto child = launch(spec);
    if (!child) {
      told = true;
      started->set_value(std::unexpected(std::move(child.error())));
      return;
    }
    const int pid = child->pid;
    told = true;
    started->set_value({});
    auto exit = wait_for_exit(pid);
    if (!exit) {
      report_waiter_failure("waiting for xdg-open: " + exit.error().message);
      return;
    }
    if (on_reaped) on_reaped(pid, *exit);
  } catch (const std::exception& e) {
    if (!told) {
      started->set_value(core::fail_io(e.what()));
    } else {
      report_waiter_failure(e.what());
    }
  }
}

}  // namespace

core::Result<void> open_browser(const std::string& url) { return open_browser(url, nullptr); }

core::Result<void> open_browser(const std::string& url,
                                std::function<void(int pid, const ChildExit& exit)> on_reaped) {
  LaunchSpec spec;
  spec.program = "xdg-open";
  spec.arguments = {url};
  spec.input = InputFrom::Null;
  spec.output = OutputTo::StandardError;
  spec.error = ErrorTo::Inherit;
  // Shared with the thread, which may still be returning from set_value when this call has its answer.
  auto started = std::make_shared<std::promise<core::Result<void>>>();
  auto answer = started->get_future();
  try {
    std::thread(start_and_wait, std::move(spec), started, std::move(on_reaped)).detach();
  } catch (const std::system_error& e) {
    return core::fail_os(e.code().value());
  }
  return answer.get();
}

}  // namespace platform
