/*
 * Runs the engine as a child process for a test and watches it. launch checks the options, builds
 * the command line and environment, and starts the child with piped input and output. The
 * constructor then starts a reaper thread and one reader per captured stream, and start waits for
 * the ENGINE line. The threads share out_, err_, exit_ and abandon_ under mutex_ and wake each
 * other through changed_. stop, kill and finish wait for exit_ and then for the ends of the
 * streams; shut_down, which the destructor runs, kills the child, joins the reaper and tells the
 * readers to give up.
 */
#include "testing/engine_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <exception>
#include <regex>
#include <system_error>
#include <utility>

#include "platform/line_stream.h"
#include "platform/process_end.h"
#include "platform/tcp.h"
#include "testing/signer_process.h"

extern char** environ;

namespace corvan_testing {

namespace {

// This name is removed from whatever environment the engine gets and set again only when
// options.light_kdf holds a value, so the engine never inherits the test runner's own setting.
constexpr std::string_view kLightKdf = "CORVAN_SIGNER_LIGHT_KDF";
constexpr std::chrono::milliseconds kErrorEndWait{5000};

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::string duration_text(std::chrono::milliseconds limit) {
  // Whole seconds print as seconds: 5000 gives "5 s", while 1500 gives "1500 ms".
  if (limit.count() % 1000 != 0) return std::to_string(limit.count()) + " ms";
  return std::to_string(limit.count() / 1000) + " s";
}

std::string exit_text(const platform::ChildExit& exit) {
  if (exit.status) return "status " + std::to_string(*exit.status);
  if (exit.signal) return "signal " + std::to_string(*exit.signal);
  return "an unknown end";
}

// Starts from options.environment when one is given, else from this process's environment. It
// drops each entry whose name before '=' is kLightKdf and then appends the requested value; an
// entry with no '=' is compared whole, because find gives npos.
std::vector<std::string> engine_environment(const EngineHostOptions& options) {
  std::vector<std::string> base;
  if (options.environment) {
    base = *options.environment;
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry) base.emplace_back(*entry);
  }
  std::vector<std::string> result;
  for (std::string& entry : base) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (name != kLightKdf) result.push_back(std::move(entry));
  }
  if (options.light_kdf) result.push_back(std::string(kLightKdf) + "=" + *options.light_kdf);
  return result;
}

}  // namespace

std::string engine_program() {
#ifdef CORVAN_ENGINE_PROGRAM
  return CORVAN_ENGINE_PROGRAM;
#else
  // Falls back to the current directory when CORVAN_BUILD_DIR is unset.
  const char* build = std::getenv("CORVAN_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/engine/engine";
#endif
}

std::string EngineLine::url() const {
  return "http://127.0.0.1:" + std::to_string(port) + "/t/" + token + "/";
}

// Accepts only the exact line, trailing newline included. The pid may have up to ten digits, the
// port up to five, and the token must be 32 hex digits. The pattern still lets through values such
// as port 70000, so bounds are checked after conversion and that port gives nullopt.
std::optional<EngineLine> parse_engine_line(std::string_view line) {
  static const std::regex form(
      R"(ENGINE \{"pid":([1-9][0-9]{0,9}),"url":"http://127\.0\.0\.1:([1-9][0-9]{0,4})/t/([0-9a-f]{32})/"\}\n)");
  const std::string text(line);
  std::smatch parts;
  if (!std::regex_match(text, parts, form)) return std::nullopt;
  const long long pid = std::stoll(parts[1].str());
  const long port = std::stol(parts[2].str());
  if (pid > INT_MAX || port > 65535) return std::nullopt;
  // The whole line is kept so that its length later marks where the engine's standard output
  // should stop.
  return EngineLine{static_cast<int>(pid), static_cast<std::uint16_t>(port), parts[3].str(), text};
}

bool is_loopback_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // What comes before an '@' is a user name, whatever it looks like.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::size_t host_end = 0;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host_end = close + 1;
  } else {
    // With no ':', find gives npos, so the min makes the whole authority the host.
    host_end = std::min(authority.find(':'), authority.size());
  }
  const std::string host = lower(authority.substr(0, host_end));
  const std::string_view port = authority.substr(host_end);
  // Anything after the host must be ':' followed by digits only; a bare ':' with no digits passes.
  if (!port.empty() && (port.front() != ':' || port.find_first_not_of("0123456789", 1) != std::string_view::npos)) {
    return false;
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::string HostFailure::text() const {
  std::string all = why;
  if (exit) all += "\nthe engine ended with " + exit_text(*exit);
  if (!error_stream.empty()) all += "\nits standard error:\n" + error_stream;
  return all;
}

// On a bad or missing line, read_engine_line has already ended the engine, and the host object is
// destroyed when this returns.
std::expected<std::unique_ptr<EngineHost>, HostFailure> EngineHost::start(EngineHostOptions options) {
  auto host = launch(std::move(options));
  if (!host) return host;
  auto line = (*host)->read_engine_line();
  if (!line) return std::unexpected(std::move(line.error()));
  return host;
}

std::expected<std::unique_ptr<EngineHost>, HostFailure> EngineHost::launch(EngineHostOptions options) {
  if (options.data_dir.empty()) return std::unexpected(HostFailure{"no data directory given", {}, {}});
  if (!is_loopback_url(options.rpc)) {
    return std::unexpected(HostFailure{"the node URL \"" + options.rpc +
                                           "\" is not on this machine (127.0.0.1, localhost or [::1]): no "
                                           "engine started by a test may reach a real node",
                                       {}, {}});
  }
  std::uint16_t bridge_port = 0;
  // The port stays 0 when no bridge is wanted, and a fixed port wins over a probed one. The probe
  // listener lives only in this block; just its port number is kept.
  if (options.bridge && options.fixed_bridge_port != 0) {
    bridge_port = options.fixed_bridge_port;
  } else if (options.bridge) {
    // Free when asked; another process could take it before the engine binds it, which the engine
    // reports on its standard error.
    auto probe = platform::TcpListener::listen_loopback(0);
    if (!probe) return std::unexpected(HostFailure{"no free port: " + core::error_text(probe.error()), {}, {}});
    bridge_port = probe->port();
  }
  // A write to an engine that has ended must fail, not end the test.
  platform::ignore_broken_pipe();

  platform::LaunchSpec spec;
  spec.program = options.program;
  if (options.exit_with_parent) spec.arguments.push_back("--exit-with-parent");
  // An empty signer path falls back to signer_program().
  const std::string signer = options.signer.empty() ? signer_program() : options.signer;
  for (std::string arg : {std::string("--port"), std::to_string(options.port), std::string("--data-dir"),
                          options.data_dir, std::string("--rpc"), options.rpc, std::string("--signer"), signer,
                          std::string("--bridge-port"), std::to_string(bridge_port)}) {
    spec.arguments.push_back(std::move(arg));
  }
  spec.arguments.insert(spec.arguments.end(), options.more_args.begin(), options.more_args.end());
  spec.environment = engine_environment(options);
  spec.input = platform::InputFrom::Pipe;
  spec.output = platform::OutputTo::Pipe;
  // With Inherit, the engine's standard error goes straight to the test's own and nothing is
  // captured.
  spec.error = options.capture_error_stream ? platform::ErrorTo::Pipe : platform::ErrorTo::Inherit;
  auto child = platform::launch(spec);
  if (!child) {
    return std::unexpected(
        HostFailure{"cannot start " + options.program + ": " + core::error_text(child.error()), {}, {}});
  }
  // The constructor starts threads, and std::thread throws system_error when it cannot; that error
  // becomes a HostFailure here.
  try {
    return std::unique_ptr<EngineHost>(new EngineHost(std::move(*child), bridge_port, std::move(options)));
  } catch (const std::system_error& e) {
    return std::unexpected(HostFailure{std::string("cannot start the host's threads: ") + e.what(), {}, {}});
  }
}

EngineHost::EngineHost(platform::LaunchedChild child, std::uint16_t bridge_port, EngineHostOptions options)
    : options_(std::move(options)),
      pid_(child.pid),
      bridge_port_(bridge_port),
      input_(std::move(child.input)),
      output_(std::move(child.output)),
      error_(std::move(child.error)) {
  try {
    // If a later thread fails to start, shut_down kills the child and joins whichever threads did
    // start.
    reaper_ = std::thread([this] { wait_for_exit(); });
    out_reader_ = std::thread([this] { read_stream(output_.get(), out_); });
    if (error_.is_open()) {
      err_reader_ = std::thread([this] { read_stream(error_.get(), err_); });
    } else {
      // With nothing to read, the stream counts as ended at once, so waits on err_.ended return
      // straight away.
      err_.ended = true;
    }
  } catch (...) {
    // No destructor runs for an object that was never made: leave nothing running.
    shut_down();
    throw;
  }
}

EngineHost::~EngineHost() {
  shut_down();
  // A test that never stopped the engine was never told; it still hears of it.
  const std::size_t announced = line_ ? line_->text.size() : 0;
  if (!stray_reported_ && out_.text.size() > announced) {
    platform::write_error_text("EngineHost: the engine wrote more than its ENGINE line to standard output: " +
                               out_.text.substr(announced) + "\n");
  }
}

// Order matters here. The child is killed first so that the reaper can return, and abandon_ is set
// only after the reaper has joined. Each reader checks abandon_ after every poll of up to 100 ms.
void EngineHost::shut_down() noexcept {
  kill_unless_reaped();
  if (reaper_.joinable()) reaper_.join();
  {
    // A process the engine started may still hold its standard error open; it is not waited for.
    std::lock_guard lock(mutex_);
    abandon_ = true;
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

// Polls in 100 ms steps so that abandon_ is seen even when a pipe never ends. A read of 0 or an
// error marks the stream ended, as does abandonment, and every change wakes the waiters on
// changed_.
void EngineHost::read_stream(int fd, Stream& stream) {
  char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, 100);
    {
      std::lock_guard lock(mutex_);
      if (abandon_) break;
    }
    if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
    // A failed poll, other than EINTR, is treated like a failed read and ends the stream.
    const ssize_t n = polled < 0 ? -1 : ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (n <= 0) {
      stream.ended = true;
      changed_.notify_all();
      return;
    }
    stream.text.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  stream.ended = true;
  changed_.notify_all();
}

void EngineHost::wait_for_exit() {
  // Waits without reaping, then reaps under the lock: kill_unless_reaped() signals under the same lock,
  // so it can never reach another process that took over the id.
  siginfo_t info{};
  int waited = 0;
  // Retries only when interrupted; any other failure falls through to the reaping call below.
  do {
    waited = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (waited != 0 && errno == EINTR);
  std::lock_guard lock(mutex_);
  exit_ = platform::wait_for_exit(pid_);
  changed_.notify_all();
}

// Once exit_ is set the child has been reaped, so its id may belong to another process and no
// signal is sent.
void EngineHost::kill_unless_reaped() {
  std::lock_guard lock(mutex_);
  if (!exit_) ::kill(pid_, SIGKILL);
}

// Waits up to line_limit for the first newline or for the end of output. A first line that does
// not parse, or that names another pid, ends the engine. With no line at all, a still-running
// engine is killed. Either way, the failure carries the exit and the standard error.
std::expected<EngineLine, HostFailure> EngineHost::read_engine_line() {
  const auto deadline = std::chrono::steady_clock::now() + options_.line_limit;
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [this] { return out_.text.find('\n') != std::string::npos || out_.ended; });
  const std::size_t end = out_.text.find('\n');
  if (end != std::string::npos) {
    const std::string text = out_.text.substr(0, end + 1);
    lock.unlock();
    auto line = parse_engine_line(text);
    if (!line || line->pid != pid_) {
      kill_unless_reaped();
      (void)finish(options_.stop_grace);
      return std::unexpected(failure(
          (line ? "the ENGINE line names process " + std::to_string(line->pid) + ", not the engine's " +
                      std::to_string(pid_)
                : "the engine's first line is not an ENGINE line") +
          ": " + text));
    }
    line_ = std::move(line);
    return *line_;
  }
  // Both values are copied under the lock, because the reader thread may still change them after
  // unlock.
  const bool ended = out_.ended;
  const std::string partial = out_.text;
  lock.unlock();
  if (!ended) kill_unless_reaped();
  (void)finish(options_.stop_grace);
  // The engine has gone; what it or its signer wrote last may still be on its way.
  (void)wait_for_error_end(options_.stop_grace);
  std::string why = ended ? "the engine ended before its ENGINE line"
                          : "no ENGINE line within " + duration_text(options_.line_limit) + "; the engine was killed";
  if (!partial.empty()) why += "; its standard output held: " + partial;
  return std::unexpected(failure(std::move(why)));
}

core::Result<void> EngineHost::write_input(std::string_view bytes) {
  // Fails once close_input() has run.
  if (!input_.is_open()) return core::fail_io("the engine's input was closed");
  platform::FdLineWriter writer(input_.get());
  return writer.write_line(bytes);
}

// Closing the engine's input is how stop() asks the engine to end before finish() waits for it.
void EngineHost::close_input() { input_.reset(); }

std::string EngineHost::error_stream() const {
  std::lock_guard lock(mutex_);
  return err_.text;
}

// Returns true only when the text shows up. An ended stream without the text, or the limit
// passing, gives false, so the text is searched again after the wait.
bool EngineHost::wait_for_error_text(std::string_view text, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit,
                           [&] { return err_.text.find(text) != std::string::npos || err_.ended; }) &&
         err_.text.find(text) != std::string::npos;
}

bool EngineHost::wait_for_error_end(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return err_.ended; });
}

std::optional<platform::ChildExit> EngineHost::wait_for_end(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Gives nullopt both when the limit passes and when exit_ holds an error from waiting.
  if (!changed_.wait_for(lock, limit, [this] { return exit_.has_value(); }) || !*exit_) return std::nullopt;
  return **exit_;
}

std::expected<platform::ChildExit, std::string> EngineHost::stop() {
  close_input();
  return finish(options_.stop_grace);
}

std::expected<platform::ChildExit, std::string> EngineHost::kill() {
  kill_unless_reaped();
  return finish(options_.stop_grace);
}

// Waits up to limit for the exit, then kills the child and waits without bound. Then it waits up
// to limit for standard output to end, and up to min(limit, 5 s) for standard error. It sets
// stray_reported_ so that the destructor does not report extra output a second time.
std::expected<platform::ChildExit, std::string> EngineHost::finish(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limit, [this] { return exit_.has_value(); })) {
    lock.unlock();
    kill_unless_reaped();
    lock.lock();
    changed_.wait(lock, [this] { return exit_.has_value(); });
  }
  if (!*exit_) return std::unexpected("waiting for the engine failed: " + core::error_text(exit_->error()));
  const platform::ChildExit exit = **exit_;
  // The engine alone holds its standard output, so its end is there at once.
  if (!changed_.wait_for(lock, limit, [this] { return out_.ended; })) {
    return std::unexpected("the engine's standard output did not end with it");
  }
  // Standard error is shared with the signer, which ends just after the engine: wait a moment for its end
  // so that a caller reading error_stream() next sees the engine's last lines.
  changed_.wait_for(lock, std::min(limit, kErrorEndWait), [this] { return err_.ended; });
  const std::size_t announced = line_ ? line_->text.size() : 0;
  stray_reported_ = true;
  if (out_.text.size() > announced) {
    return std::unexpected("the engine ended with " + exit_text(exit) +
                           " and wrote more than its ENGINE line to standard output: " +
                           out_.text.substr(announced));
  }
  return exit;
}

// Takes the lock to copy err_.text and, when the child was reaped without error, its exit.
HostFailure EngineHost::failure(std::string why) {
  std::lock_guard lock(mutex_);
  HostFailure result{std::move(why), std::nullopt, err_.text};
  if (exit_ && *exit_) result.exit = **exit_;
  return result;
}

}  // namespace corvan_testing
