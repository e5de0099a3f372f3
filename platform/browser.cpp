/*
 * Answers every request to open a browser with an Io error reading "not built".
 */
#include "platform/browser.h"

namespace platform {

core::Result<void> open_browser(const std::string&) { return core::fail_io("not built"); }

}  // namespace platform
