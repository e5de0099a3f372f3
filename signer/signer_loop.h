#pragma once

#include <functional>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/line_stream.h"

namespace signer {

// Runs one request: the operation's name (possibly empty) and the whole parsed request line.
using RequestHandler =
    std::function<core::Result<core::JsonValue>(std::string_view op, const core::JsonValue& request)>;

// Serves request lines from `input` until it ends, cannot be read, holds a line that is not UTF-8, or the
// reply to a dispatched request cannot be written. Every other line that is not blank (Unicode white
// space only) gets exactly one reply line, written and flushed before the next line is read: the handler's
// outcome, or a bad-request reply when the line is not one JSON value (arrays and objects at most 127
// deep); a failure to write a bad-request reply is ignored. Keeps no state between lines.
void serve_lines(platform::LineReader& input, platform::LineWriter& output, const RequestHandler& handle);

// The signer program: one empty session served over `input` and `output` until serve_lines ends, then
// dropped (which wipes its key and pending words). The vault file is reached through `files`;
// `environment` is consulted whenever a vault is made. Returns the process's exit status, 0.
[[nodiscard]] int signer_main(platform::LineReader& input, platform::LineWriter& output,
                              platform::FileSystem& files, const platform::Environment& environment);

}  // namespace signer
