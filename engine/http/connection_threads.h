#pragma once

// The connection threads of one listener, bounded: each accepted connection is served on a detached
// thread of its own, and while `limit` of them run the listener accepts nothing more. A connection that
// arrives meanwhile waits in the system's queue until a thread ends. Each listener has its own count,
// so the connections of one can never take the threads of another.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "core/error.h"
#include "engine/http/http_server.h"
#include "platform/tcp.h"

namespace engine {

inline constexpr std::size_t window_connection_limit = 64;
inline constexpr std::size_t bridge_connection_limit = 128;

// Thread-compatible: serve_next() from one thread at a time; running() from any thread.
class ConnectionThreads {
 public:
  // Threads are named `thread_name` in their internal-error lines and run serve_ui_connection with
  // `handler` and `time_limit`. REQUIRES: `limit` is positive.
  ConnectionThreads(std::string thread_name, std::size_t limit, std::shared_ptr<const Handler> handler,
                    std::chrono::milliseconds time_limit = exchange_time_limit);

  // Waits until fewer than the limit of this listener's threads run, then accepts the next connection on
  // `listener` and starts its thread. A failed accept drops that attempt and succeeds. An Io error when
  // the thread cannot be started (the connection is then closed).
  [[nodiscard]] core::Result<void> serve_next(platform::TcpListener& listener);

  // How many of the threads are serving now.
  [[nodiscard]] std::size_t running() const;

 private:
  // Shared by this object and every thread it started (a thread may outlive the object).
  struct Count {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;  // guarded by mutex
  };

  std::string thread_name_;
  std::size_t limit_;
  std::shared_ptr<const Handler> handler_;
  std::chrono::milliseconds time_limit_;
  std::shared_ptr<Count> count_;
};

}  // namespace engine
