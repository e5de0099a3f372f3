#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/line_stream.h"

namespace signer::testing {

// Hands out prepared lines (each with its own "\n", or none for a last unfinished line); then either the
// end of the input or, with fail_at_end, a read error.
class ScriptedLines final : public platform::LineReader {
 public:
  explicit ScriptedLines(std::vector<std::string> lines, bool fail_at_end = false)
      : lines_(lines.begin(), lines.end()), fail_at_end_(fail_at_end) {}
  [[nodiscard]] core::Result<std::optional<std::string>> read_line() override {
    ++reads;
    if (lines_.empty()) {
      if (fail_at_end_) return core::fail_os(5);
      return std::nullopt;
    }
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  int reads = 0;

 private:
  std::deque<std::string> lines_;
  bool fail_at_end_;
};

// Keeps what is written. Writes numbered in fail_writes (from 0) fail, and write nothing.
class RecordingWriter final : public platform::LineWriter {
 public:
  [[nodiscard]] core::Result<void> write_line(std::string_view line) override {
    const int n = attempts++;
    for (int f : fail_writes) {
      if (f == n) return core::fail_os(32);
    }
    text += line;
    return {};
  }
  std::string text;
  std::vector<int> fail_writes;
  int attempts = 0;
};

}  // namespace signer::testing
