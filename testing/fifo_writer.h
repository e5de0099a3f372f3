#pragma once

#include <string>
#include <thread>

namespace corvan_testing {

// A FIFO made at `path` that hands `bytes` to its first reader and then ends, as a password manager
// writing to a FIFO does: a thread of its own opens it for writing (which waits until a reader opens it),
// writes everything and closes it. Dropping the writer frees a thread still waiting because no reader
// came, and joins it; SIGPIPE is ignored in this process, so that a reader that leaves early fails the
// write instead of ending the test program. One thread only.
class FifoWriter {
 public:
  // A process that cannot make the FIFO stops at once with a message on standard error.
  FifoWriter(std::string path, std::string bytes);
  ~FifoWriter();
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::thread writer_;
};

}  // namespace corvan_testing
