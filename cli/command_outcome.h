#pragma once

#include <cstdint>

namespace cli {

// How a command that ran to its end wants the process to end. A body never exits by itself: it returns
// this, so that every buffer its caller holds is released (and wiped) on the way out.
enum class CommandOutcome : std::uint8_t {
  Success,   // status 0
  Findings,  // status 2: the report is complete on standard output, and it shows something failed a check
  // Status 3: a transaction was broadcast, but its hash could not be written to standard output; it went
  // to standard error instead. Status 1 means nothing was sent (or the outcome is told in its message).
  SentHashOnErrorStream,
};

}  // namespace cli
