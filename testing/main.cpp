// engine-host: the built engine under a host of its own, for a person at a terminal (`tools/dev main`)
// and for tests of that whole path. Prints the ENGINE line it read (and on standard error the window's
// address and commands a newcomer can run at once), runs until its own standard input ends or it gets
// SIGINT or SIGTERM, then stops the engine (and, with --dev-chain, the development chain
// that it started first and gave the engine as its node).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/line_stream.h"
#include "platform/process_end.h"
#include "testing/dev_chain.h"
#include "testing/engine_host.h"
#include "testing/wallet_process.h"

namespace {

constexpr std::string_view kUsage =
    "usage: engine-host --data-dir DIR (--rpc URL | --dev-chain) [--light-kdf] [--bridge] [-- ENGINE-ARGUMENT...]\n"
    "  --data-dir DIR  the engine's data directory\n"
    "  --rpc URL       the node, on this machine\n"
    "  --dev-chain     start the development chain first and use it as the node\n"
    "  --light-kdf     give the engine CORVAN_SIGNER_LIGHT_KDF=1 (fast key derivation, for tests)\n"
    "  --bridge        start the website bridge on a free port, told as \"BRIDGE {port}\" after the ENGINE line\n"
    "Stops the engine when its standard input ends or on SIGINT or SIGTERM.\n";

struct Arguments {
  std::string data_dir;
  std::string rpc;
  bool dev_chain = false;
  bool light_kdf = false;
  bool bridge = false;
  std::vector<std::string> engine_args;
};

// What wakes the main loop, written to a pipe: a signal handler may only write(2).
constexpr char kSignal = 's';
constexpr char kEngineEnded = 'e';
// The pipe's write end, for the signal handler; set once before the handlers are installed.
int wake_fd = -1;

void on_stop_signal(int) {
  const int saved = errno;
  const ssize_t ignored = ::write(wake_fd, &kSignal, 1);
  (void)ignored;
  errno = saved;
}

void say(std::string_view line) { platform::write_error_text("engine-host: " + std::string(line) + "\n"); }

// `word` as one word of a POSIX shell's command line: as it is when that is safe, else in single quotes.
std::string shell_word(std::string_view word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                              "_./:+-") == std::string_view::npos) {
    return std::string(word);
  }
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A command for the person to copy: on a line of its own, indented, without the program's name before it.
void say_command(std::string_view command) { platform::write_error_text("  " + std::string(command) + "\n"); }

std::optional<Arguments> read_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--") {
      arguments.engine_args.assign(argv + i + 1, argv + argc);
      break;
    } else if (arg == "--data-dir" && has_value) {
      arguments.data_dir = argv[++i];
    } else if (arg == "--rpc" && has_value) {
      arguments.rpc = argv[++i];
    } else if (arg == "--dev-chain") {
      arguments.dev_chain = true;
    } else if (arg == "--light-kdf") {
      arguments.light_kdf = true;
    } else if (arg == "--bridge") {
      arguments.bridge = true;
    } else {
      say("unknown or incomplete argument \"" + std::string(arg) + "\"");
      return std::nullopt;
    }
  }
  if (arguments.data_dir.empty() || arguments.dev_chain == !arguments.rpc.empty()) {
    say("give a data directory, and either a node or --dev-chain");
    return std::nullopt;
  }
  return arguments;
}

std::string exit_text(const platform::ChildExit& exit) {
  if (exit.status) return "status " + std::to_string(*exit.status);
  if (exit.signal) return "signal " + std::to_string(*exit.signal);
  return "an unknown end";
}

// Whether a byte is waiting in `fd` (without taking it).
bool pending(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0;
}

// Waits until standard input ends or cannot be read, or a byte arrives on `wake`; that byte, or 0.
char wait_for_stop(int wake) {
  pollfd ready[2] = {{wake, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  char buffer[4096];
  for (;;) {
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (ready[0].revents != 0) {
      char why = 0;
      return ::read(wake, &why, 1) == 1 ? why : 0;
    }
    if (ready[1].revents != 0) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;
    }
  }
}

int run(int argc, char** argv) {
  const std::optional<Arguments> arguments = read_arguments(argc, argv);
  if (!arguments) {
    platform::write_error_text(kUsage);
    return 2;
  }
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    say("cannot make a pipe");
    return 1;
  }
  wake_fd = fds[1];
  // A handler, not a blocked signal: the programs started here (the chain, the engine) get the default
  // action back at exec, where a blocked signal would stay blocked in them.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  std::unique_ptr<corvan_testing::DevChain> chain;  // stopped, with its process group, when dropped
  std::string rpc = arguments->rpc;
  if (arguments->dev_chain) {
    say("starting the development chain");
    auto started = corvan_testing::DevChain::start();
    if (!started) {
      say(started.error());
      return 1;
    }
    chain = std::move(*started);
    rpc = chain->url();
    say("development chain at " + rpc);
  }
  if (pending(fds[0])) return 0;

  corvan_testing::EngineHostOptions options;
  options.rpc = rpc;
  options.data_dir = arguments->data_dir;
  options.more_args = arguments->engine_args;
  options.light_kdf = arguments->light_kdf ? std::optional<std::string>("1") : std::nullopt;
  options.bridge = arguments->bridge;
  options.capture_error_stream = false;  // the person sees the engine's lines as they come
  auto host = corvan_testing::EngineHost::start(std::move(options));
  if (!host) {
    say(host.error().text());
    return 1;
  }
  platform::FdLineWriter output(STDOUT_FILENO);
  (void)output.write_line((*host)->line().text);
  if (arguments->bridge) (void)output.write_line("BRIDGE " + std::to_string((*host)->bridge_port()) + "\n");
  say("the wallet window is at " + (*host)->line().url());
  // No page of the window is built here, so the address alone answers "not found": show what does answer.
  say(std::string("no window page ships here (the engine serves a --ui folder); try its API") +
      (chain ? ", and corvan-wallet with a funded development account:" : ":"));
  say_command("curl " + (*host)->line().url() + "api/state");
  if (chain) {
    say_command(shell_word(corvan_testing::wallet_program()) + " --rpc " + rpc + " --key-hex " +
                std::string(corvan_testing::kDevAccount0Key) + " send --to " +
                std::string(corvan_testing::kDevAccount1) + " --amount 1");
  }
  say("Ctrl-C, SIGTERM or the end of the input stops the engine" +
      std::string(chain ? " and the development chain" : ""));

  corvan_testing::EngineHost& engine = **host;
  std::thread watcher([&engine, wake = fds[1]] {
    while (!engine.wait_for_end(std::chrono::hours(1))) {
    }
    const ssize_t ignored = ::write(wake, &kEngineEnded, 1);
    (void)ignored;
  });
  char why = wait_for_stop(fds[0]);
  const auto exit = engine.stop();
  watcher.join();
  // Ctrl-C reaches the engine too, which may end before this process reads its own signal's byte.
  while (pending(fds[0])) {
    char more = 0;
    if (::read(fds[0], &more, 1) != 1) break;
    if (more == kSignal) why = kSignal;
  }
  if (!exit) {
    say(exit.error());
    return 1;
  }
  if (why == kEngineEnded) {
    say("the engine ended by itself with " + exit_text(*exit));
    return 1;
  }
  say("the engine ended with " + exit_text(*exit));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    platform::end_process(101, std::string("engine-host: internal error: ") + e.what() + "\n");
  }
}
