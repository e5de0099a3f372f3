#pragma once

// Finds and loads the node client's HTTP transport (transport/), once per process, at the first node
// request: the program's own folder (as the kernel reports the program file, never a path that the
// environment, the arguments or a file could change), then "../lib/corvan/corvan-transport.so" from there.
// The module stays loaded until the process ends. Thread-safe.

#include <string>
#include <string_view>

#include "core/error.h"
#include "transport/transport_api.h"

namespace rpc {

// Where the module is looked for beside the program file `own_executable` (an absolute path).
[[nodiscard]] std::string transport_module_path(std::string_view own_executable);

// The module's calls. Rpc error "the HTTP client could not be loaded: {why}" when the module is missing,
// cannot be loaded or is of another version; the same error on every later call.
[[nodiscard]] core::Result<const CorvanTransportApi*> transport_api();

}  // namespace rpc
