/*
 * Keeps exceptions from escaping a thread: start_detached moves the name and body into a
 * std::thread that it detaches at once, and run_thread_top runs the body and reports whatever it
 * throws.
 */
#include "platform/detached_thread.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/process_end.h"

namespace platform {

void run_thread_top(std::string_view name, std::move_only_function<void()>& body) noexcept {
  std::string what;
  try {
    body();
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "an exception of unknown type";
  }
  // One write: lines of threads failing together must not interleave.
  write_error_text(std::string(name) + ": internal error: " + what + "\n");
}

core::Result<void> start_detached(std::string name, std::move_only_function<void()> body) {
  try {
    // Mutable because run_thread_top takes the body by non-const reference.
    std::thread thread([name = std::move(name), body = std::move(body)]() mutable { run_thread_top(name, body); });
    thread.detach();
  } catch (const std::system_error& e) {
    // std::thread's constructor throws std::system_error when no thread can be started; its error
    // number becomes the Io error.
    return core::fail_os(e.code().value());
  }
  return {};
}

}  // namespace platform
