/*
 * Runs the built engine as a child process and reads what it announces. EngineProcess sets child_
 * only when the start succeeds. Every later method checks child_ and does nothing, or returns an
 * empty or default value, when it is unset, so a failed start shows up as a single test failure
 * and not a crash. parse_engine_line checks the engine's announcement line and pulls out its
 * parts. accepts_connection probes a loopback port.
 */
#include "engine/test_engine_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "engine/test_support.h"

namespace engine::testing {

EngineProcess::EngineProcess(std::vector<std::string> args, std::vector<std::string> environment) {
  platform::ignore_broken_pipe();
  auto child = platform::ChildProcess::start(
      {engine_program(), std::move(args), std::move(environment), platform::ChildSpec::ErrorStream::Capture});
  if (!child) {
    ADD_FAILURE() << "cannot start " << engine_program() << ": " << child.error().message;
    return;
  }
  // From here on, child_ is what each method below checks before touching the process.
  child_.emplace(std::move(*child));
}

std::optional<std::string> EngineProcess::read_line() {
  if (!child_) return std::nullopt;
  auto line = child_->output().read_line();
  EXPECT_TRUE(line.has_value());
  // End of output arrives as a value holding nullopt and passes; only a failed read fails the
  // test.
  return line ? *line : std::nullopt;
}

void EngineProcess::write_input(std::string_view bytes) {
  if (!child_) return;
  EXPECT_TRUE(child_->input().write_line(bytes).has_value());
}

void EngineProcess::close_input() {
  if (child_) child_->close_input();
}

platform::ChildExit EngineProcess::wait() {
  if (!child_) return {};
  auto exit = child_->wait();
  EXPECT_TRUE(exit.has_value());
  // A default ChildExit stands for "no child" and also for a failed wait.
  return exit ? *exit : platform::ChildExit{};
}

void EngineProcess::kill() {
  if (child_) child_->kill();
}

std::string EngineProcess::error_stream() {
  if (!child_) return {};
  auto text = child_->read_error_stream();
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}

std::optional<EngineLine> parse_engine_line(const std::string& line) {
  // Compiled once. regex_match must match the whole string, so the trailing '\n' is required. The
  // pid and port may not start with 0, and the token must be 32 lower-case hex digits.
  static const std::regex form(
      R"(ENGINE \{"pid":([1-9][0-9]*),"url":"http://127\.0\.0\.1:([1-9][0-9]*)/t/([0-9a-f]{32})/"\}\n)");
  std::smatch parts;
  if (!std::regex_match(line, parts, form)) return std::nullopt;
  const int port = std::stoi(parts[2].str());
  // The pattern accepts any number of digits, so a port such as 70000 gets through the regex and
  // is turned away here.
  if (port > 65535) return std::nullopt;
  return EngineLine{std::stoi(parts[1].str()), static_cast<std::uint16_t>(port), parts[3].str()};
}

bool accepts_connection(std::uint16_t port) {
  // SOCK_CLOEXEC keeps this socket out of any child process started while it is open.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // If socket() failed, fd is -1, connect fails and the result is false.
  bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (accepted) {
    // The connection is closed by the engine, which is only seen once it was accepted.
    char byte = 0;
    // read() returns 0 only when the peer has closed in order; a byte (1) or an error (-1) counts
    // as not accepted.
    accepted = ::read(fd, &byte, 1) == 0;
  }
  ::close(fd);
  return accepted;
}

}  // namespace engine::testing
