#include "platform/process_hardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

void harden_process() noexcept {
  // Not dumpable: no core file, and only a privileged process may attach.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // A zero core size covers systems set to dump even processes that are not dumpable (suid_dumpable 2).
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
}

void bind_symbols_now(char** argv) noexcept {
  // The loader binds at load only for a value that is not empty: an empty one is as good as none.
  const char* given = std::getenv("LD_BIND_NOW");
  if (given != nullptr && *given != '\0') return;
  const bool was_empty = given != nullptr;
  if (::setenv("LD_BIND_NOW", "1", 1) != 0) return;
  (void)::execv("/proc/self/exe", argv);
  // Not started again: run on, and leave the environment as it was.
  if (was_empty) {
    (void)::setenv("LD_BIND_NOW", "", 1);
  } else {
    (void)::unsetenv("LD_BIND_NOW");
  }
}

}  // namespace platform
