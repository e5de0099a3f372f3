#pragma once

// Finds and loads the node client's HTTP transport (transport/), once per process, at the first node
// request: the program's own folder (as the kernel reports the program file, never a path that the
// environment, the arguments or a file could change), then "../lib/corvan/corvan-transport.so" from there.
// Loading a module runs its code, with the program's rights: so before it is loaded, the module and each
// folder from it up to the parent of the program's folder must be safe from every user but root and the
// one running the program (platform/trusted_file.h), and what is loaded is the very file that was checked.
// The checks start at the parent of the program's folder, where the module's path parts from the
// program's: a change above it can only put another folder in its place, and that one must pass the same
// checks. The module stays loaded until the process ends. Thread-safe.

#include <string>
#include <string_view>

#include "core/error.h"
#include "transport/transport_api.h"

namespace rpc {

// The parent of the folder of the program file `own_executable` (an absolute path that names no link and
// no ".."): the highest folder whose safety the module depends on.
[[nodiscard]] std::string transport_module_top(std::string_view own_executable);
// Where the module is looked for beside the program file `own_executable`, written without "..".
[[nodiscard]] std::string transport_module_path(std::string_view own_executable);

// The module's calls. Rpc error "the HTTP client could not be loaded: {why}" when the module is missing,
// is not trusted ("{path} is not trusted: {where} {why}", platform::open_trusted_file), cannot be loaded
// or is of another version; the same error on every later call.
[[nodiscard]] core::Result<const CorvanTransportApi*> transport_api();

}  // namespace rpc
