#pragma once

// This process's descriptors as the tests of child processes handle them: pipes to stand in for a
// standard stream, what a descriptor refers to, and a standard stream swapped for a while.

#include <string>
#include <utility>

#include "core/error.h"
#include "platform/unique_fd.h"

namespace corvan_testing {

struct Pipe {
  platform::UniqueFd read;
  platform::UniqueFd write;
};

// A pipe whose ends close on exec. An Io error when it cannot be made.
[[nodiscard]] core::Result<Pipe> make_pipe();

// Everything left in `fd` until every writer has closed it. An Io error when a read fails.
[[nodiscard]] core::Result<std::string> read_to_end(int fd);

// What descriptor `fd` of this process refers to, as /proc shows it ("pipe:[1234]", "/dev/null");
// "(closed)" when it is not open.
[[nodiscard]] std::string descriptor_target(int fd);

// A copy of another descriptor in place of this process's descriptor `target` (0, 1 or 2) until dropped;
// then the original is back. C stdio is flushed on both changes. Move-only; one thread only, and no other
// thread may rely on the swapped stream meanwhile.
class SwappedStream {
 public:
  // An Io error when the original cannot be kept or the copy made; nothing is swapped then.
  [[nodiscard]] static core::Result<SwappedStream> swap(int target, int replacement);
  ~SwappedStream();
  SwappedStream(SwappedStream&& other) noexcept;
  SwappedStream& operator=(SwappedStream&&) = delete;
  SwappedStream(const SwappedStream&) = delete;
  SwappedStream& operator=(const SwappedStream&) = delete;

 private:
  SwappedStream(int target, platform::UniqueFd saved) : target_(target), saved_(std::move(saved)) {}

  int target_;
  platform::UniqueFd saved_;  // the original; not open after a move
};

}  // namespace corvan_testing
