#pragma once

#include <span>
#include <string>
#include <vector>

namespace cli::testing {

// An argument vector as a program receives it: writable zero-terminated strings, the program's path
// first ("corvan-wallet"), so a test can look at what the parser left in it.
class Argv {
 public:
  explicit Argv(std::vector<std::string> args) : text_(std::move(args)) {
    text_.insert(text_.begin(), "corvan-wallet");
    for (std::string& t : text_) pointers_.push_back(t.data());
  }
  Argv(const Argv&) = delete;
  Argv& operator=(const Argv&) = delete;

  [[nodiscard]] std::span<char*> span() { return pointers_; }
  // Argument `i` (0 is the program) as its bytes stand now, over its original length.
  [[nodiscard]] const std::string& at(std::size_t i) const { return text_[i]; }

 private:
  std::vector<std::string> text_;
  std::vector<char*> pointers_;
};

}  // namespace cli::testing
