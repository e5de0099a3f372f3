#include "engine/http/connection_threads.h"

#include <utility>

#include "platform/detached_thread.h"

namespace engine {

namespace {

// Gives a thread's place back when the thread ends, however its body ends.
class Place {
 public:
  Place(std::mutex& mutex, std::condition_variable& ended, std::size_t& running)
      : mutex_(mutex), ended_(ended), running_(running) {}
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    ended_.notify_all();
  }

 private:
  std::mutex& mutex_;
  std::condition_variable& ended_;
  std::size_t& running_;
};

}  // namespace

ConnectionThreads::ConnectionThreads(std::string thread_name, std::size_t limit,
                                     std::shared_ptr<const Handler> handler,
                                     std::chrono::milliseconds time_limit)
    : thread_name_(std::move(thread_name)),
      limit_(limit),
      handler_(std::move(handler)),
      time_limit_(time_limit),
      count_(std::make_shared<Count>()) {}

core::Result<void> ConnectionThreads::serve_next(platform::TcpListener& listener) {
  {
    // The place is taken before accepting: a connection beyond the limit stays in the system's queue,
    // costing this process nothing.
    std::unique_lock lock(count_->mutex);
    count_->ended.wait(lock, [&] { return count_->running < limit_; });
    ++count_->running;
  }
  auto connection = listener.accept();
  if (!connection) {
    Place given_back(count_->mutex, count_->ended, count_->running);
    return {};  // that attempt is lost; the next one is served
  }
  auto started = platform::start_detached(
      thread_name_, [count = count_, connection = std::move(*connection), handler = handler_,
                     timeout = time_limit_]() mutable {
        Place place(count->mutex, count->ended, count->running);
        serve_ui_connection(std::move(connection), std::move(handler), timeout);
      });
  if (!started) {
    // The body never ran, so its place is still taken.
    Place given_back(count_->mutex, count_->ended, count_->running);
    return std::unexpected(std::move(started.error()));
  }
  return {};
}

std::size_t ConnectionThreads::running() const {
  std::lock_guard lock(count_->mutex);
  return count_->running;
}

}  // namespace engine
