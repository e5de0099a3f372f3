#include "platform/process_hardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

namespace platform {

core::Result<void> harden_process() {
  // The hard limit too: otherwise the process could raise the soft one again.
  const rlimit no_core{0, 0};
  if (::setrlimit(RLIMIT_CORE, &no_core) != 0) return core::fail_os(errno);
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return core::fail_os(errno);
  return {};
}

}  // namespace platform
