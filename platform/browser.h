#pragma once

#include <string>

#include "core/error.h"

namespace platform {

// Opens `url` in the person's default browser without waiting for it. An Io error when the opener cannot
// be started.
[[nodiscard]] core::Result<void> open_browser(const std::string& url);

}  // namespace platform
