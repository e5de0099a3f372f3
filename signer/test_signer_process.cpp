/*
 * Starts the built signer as a child process and talks to it line by line over its pipes. ask
 * writes a request with its newline and reads one reply line, returning it without the newline.
 * finish closes the input, expects no further output and waits for the exit, after which
 * error_stream reads the captured standard error. If the child cannot start, the failure is
 * recorded and the methods return empty values. TempDir makes a unique folder and removes it with
 * its contents.
 */
#include "signer/test_signer_process.h"

#include <stdlib.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace signer::testing {

// The compile-time path wins. Otherwise CORVAN_BUILD_DIR, or else the current directory, is put
// before the program's relative path.
std::string signer_program() {
#ifdef CORVAN_SIGNER_PROGRAM
  return CORVAN_SIGNER_PROGRAM;
#else
  const char* build = std::getenv("CORVAN_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/signer/corvan-signer";
#endif
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvan-signer-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern's own writable buffer is passed.
  const char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) ADD_FAILURE() << "cannot make a temporary directory";
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

SignerProcess::SignerProcess(std::vector<std::string> environment) {
  platform::ignore_broken_pipe();
  auto child = platform::ChildProcess::start(
      {signer_program(), {}, std::move(environment), platform::ChildSpec::ErrorStream::Capture});
  if (!child) {
    ADD_FAILURE() << "cannot start " << signer_program() << ": " << child.error().message;
    return;
  }
  child_.emplace(std::move(*child));
}

void SignerProcess::write(std::string_view bytes) {
  if (!child_) return;
  EXPECT_TRUE(child_->input().write_line(bytes).has_value());
}

std::optional<std::string> SignerProcess::read_line() {
  if (!child_) return std::nullopt;
  auto line = child_->output().read_line();
  EXPECT_TRUE(line.has_value());
  return line ? *line : std::nullopt;
}

std::string SignerProcess::ask(std::string_view request) {
  write(std::string(request) + "\n");
  auto reply = read_line();
  if (!reply) {
    ADD_FAILURE() << "no reply to " << request.substr(0, 200);
    return {};
  }
  // A reply without its newline is a failure, but it is still returned as read.
  EXPECT_TRUE(reply->ends_with('\n'));
  if (reply->ends_with('\n')) reply->pop_back();
  return *reply;
}

platform::ChildExit SignerProcess::finish() {
  if (!child_) return {};
  child_->close_input();
  // Any line read after the input is closed fails the test.
  EXPECT_EQ(read_line(), std::nullopt) << "the signer wrote after its input ended";
  auto exit = child_->wait();
  EXPECT_TRUE(exit.has_value());
  return exit ? *exit : platform::ChildExit{};
}

std::string SignerProcess::error_stream() {
  if (!child_) return {};
  auto text = child_->read_error_stream();
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}

}  // namespace signer::testing
