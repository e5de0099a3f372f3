#pragma once

// What the wallet wrote, kept for a test to read: a stream in the test's process, and a run of the built
// program told in full for a failed expectation.

#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/line_stream.h"
#include "testing/wallet_process.h"

namespace cli::testing {

// A stream that keeps what it is given.
struct StringWriter final : platform::LineWriter {
  std::string text;
  core::Result<void> write_line(std::string_view line) override {
    text.append(line);
    return {};
  }
};

// The run's exit status and both its outputs.
inline std::string show(const corvan_testing::WalletExit& exit) {
  return "status " + (exit.status ? std::to_string(*exit.status) : "none") + "\nout: " + exit.out + "\nerr: " +
         exit.err;
}

}  // namespace cli::testing
