#include "platform/process_hardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace platform {

void harden_process() noexcept {
  // Not dumpable: no core file, and only a privileged process may attach.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // A zero core size covers systems set to dump even processes that are not dumpable (suid_dumpable 2).
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace platform
