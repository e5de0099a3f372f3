// A module as another user could plant it where a program looks for its HTTP module: loading it runs its
// constructor, which makes the file that CORVAN_PLANTED_MARKER names. It offers no transport, so a
// program that did load it fails afterwards as for a module of another version. Built for the tests only.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void leave_a_mark() {
  const char* marker = std::getenv("CORVAN_PLANTED_MARKER");
  if (marker == nullptr) return;
  const int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace
