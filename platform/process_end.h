#pragma once

#include <string_view>

namespace platform {

// Writes `text` to standard error with write(2), completely (retrying interrupted and partial writes),
// unbuffered: a short line goes out in one write, so lines from several threads do not interleave.
// A failure is ignored (there is nowhere left to report it). Thread-safe.
void write_error_text(std::string_view text) noexcept;

// Writes `line` (which carries its own '\n'; may be empty) to standard error as write_error_text does,
// then ends the process at once with `status`: no destructors, no exit handlers, no flushing of stdio
// buffers, every other thread stopped wherever it is. Callable from any thread.
[[noreturn]] void end_process(int status, std::string_view line) noexcept;

}  // namespace platform
