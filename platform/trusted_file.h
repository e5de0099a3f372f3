#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/unique_fd.h"

namespace platform {

// Opens for reading the regular file at `relative` (plain names joined by '/') below the folder `top`,
// only when nobody but root and this process's effective user can have put it there or changed it:
// `top`, each folder below it on the way and the file itself are each owned by root or by that user, not
// writable by others, and writable by their group only when that group is root's (gid 0). Folders above
// `top` are not looked at: the caller picks a `top` that it trusts to stay put.
//
// The walk goes down from `top` one name at a time through descriptors and follows no symbolic link
// (`top` itself included), so what is checked is what the returned descriptor reads, whatever is renamed
// or replaced afterwards. The file is opened without blocking: a FIFO or a device is refused at once.
// Thread-safe.
//
// Failures:
//   Refused "{file} is not trusted: {where} {why}": {where} is "it" for the file, else the folder's path;
//     {why} is "belongs to another user (uid N)", "is writable by other users", "is writable by its
//     group (gid N)", "is a symbolic link" or (the file) "is not a regular file".
//   Io "{path}: {system's text}" with the error number, when a folder or the file cannot be opened or
//     looked at (a missing one included, and a name on the way that is no folder).
[[nodiscard]] core::Result<UniqueFd> open_trusted_file(const std::string& top, std::string_view relative);

}  // namespace platform
