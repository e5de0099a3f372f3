#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/line_stream.h"

namespace cli {

// What a command reaches outside the process's memory: main builds it over the real system, tests over
// fakes. Everything is borrowed and must outlive the command.
struct WalletIo {
  platform::FileSystem& files;  // the vault file: read, looked for, created
  const platform::Clock& clock;  // the time stamp of a new vault
  int stdin_fd;                  // standard input, read to its end by the commands that take a secret there
  platform::LineWriter& out;     // standard output: a command's result, written whole before it succeeds
  platform::LineWriter& err;     // standard error: what the person is shown on the way (the sentences)
};

// A transaction's sentences as the commands show them: "  {}\n" each, written in one piece.
[[nodiscard]] inline core::Result<void> write_sentences(platform::LineWriter& stream,
                                                        const std::vector<std::string>& sentences) {
  std::string lines;
  for (const std::string& sentence : sentences) lines += "  " + sentence + "\n";
  return stream.write_line(lines);
}

}  // namespace cli
