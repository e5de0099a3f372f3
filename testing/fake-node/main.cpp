// fake-node: the tests' scripted node as a program of its own, for benchmarks and browser tests that
// need a node in another process. Answers as the script file says, writes every request it receives to
// the record file (one JSON line each, within a few milliseconds), prints its URL on one line of standard
// output, and runs until its standard input ends.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/file_system.h"
#include "platform/process_end.h"
#include "testing/fake_node.h"
#include "testing/node_script.h"

namespace {

constexpr std::string_view kUsage =
    "usage: fake-node SCRIPT RECORD\n"
    "  SCRIPT  the answers, a JSON file (see testing/node_script.h)\n"
    "  RECORD  a file made anew, where each request received is written as one JSON line\n"
    "Prints the node's URL on one line, then answers until its standard input ends.\n";

void say(std::string_view line) { platform::write_error_text("fake-node: " + std::string(line) + "\n"); }

// Whether standard input is still open after waiting up to `limit_ms` for it to end.
bool input_open(int limit_ms) {
  pollfd ready{STDIN_FILENO, POLLIN, 0};
  const int n = ::poll(&ready, 1, limit_ms);
  if (n < 0) return errno == EINTR;
  if (n == 0) return true;
  char buffer[4096];
  const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
  return got > 0 || (got < 0 && errno == EINTR);
}

int run(int argc, char** argv) {
  if (argc != 3) {
    platform::write_error_text(std::string(kUsage));
    return 2;
  }
  platform::PosixFileSystem files;
  auto text = files.read_file(argv[1]);
  if (!text) {
    say(std::string(argv[1]) + ": " + core::error_text(text.error()));
    return 2;
  }
  auto script = corvan_testing::parse_node_script(*text);
  if (!script) {
    say(std::string(argv[1]) + ": " + core::error_text(script.error()));
    return 2;
  }
  std::ofstream record(argv[2], std::ios::trunc);
  if (!record) {
    say(std::string("cannot write ") + argv[2]);
    return 2;
  }

  corvan_testing::FakeNode node;
  corvan_testing::apply_node_script(node, *script);
  const std::string line = node.url() + "\n";
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) return 1;

  std::size_t written = 0;
  for (bool open = true; open;) {
    open = input_open(20);
    const auto requests = node.requests();
    for (; written < requests.size(); ++written) record << corvan_testing::record_line(requests[written]) << '\n';
    record.flush();
  }
  return record ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    say(std::string("internal error: ") + e.what());
    return 101;
  }
}
