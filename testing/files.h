#pragma once

// Small files that tests make and read back: stand-in programs, records a stand-in leaves, data files.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace corvan_testing {

// Writes `text` to `path`, replacing what was there, with the permission bits `mode` (0755 for a
// stand-in program); the missing folders on the way are made. An Io error when any step fails.
[[nodiscard]] core::Result<void> write_file(const std::string& path, std::string_view text, mode_t mode = 0644);

// The file's whole contents; empty when it does not exist or cannot be read.
[[nodiscard]] std::string read_file(const std::string& path);

}  // namespace corvan_testing
