/*
 * Runs the built signer as a child and turns each pipe or read failure into either a bracketed
 * text or an error result, so a test can read it like a reply. start must come first. ask writes a
 * request and reads one line. finish closes the input, checks that the output has ended, then
 * reaps the child, after which error_stream can read what was captured on standard error.
 */
#include "testing/signer_process.h"

#include <cstdlib>
#include <utility>

namespace corvan_testing {

std::string signer_program() {
#ifdef CORVAN_SIGNER_PROGRAM
  return CORVAN_SIGNER_PROGRAM;
#else
  // A path fixed at build time wins; otherwise CORVAN_BUILD_DIR, or the current folder when that
  // is unset.
  const char* build = std::getenv("CORVAN_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/signer/corvan-signer";
#endif
}

std::expected<SignerProcess, std::string> SignerProcess::start(std::vector<std::string> environment) {
  platform::ignore_broken_pipe();
  auto child = platform::ChildProcess::start(
      {signer_program(), {}, std::move(environment), platform::ChildSpec::ErrorStream::Capture});
  if (!child) return std::unexpected("cannot start " + signer_program() + ": " + core::error_text(child.error()));
  return SignerProcess(std::move(*child));
}

core::Result<void> SignerProcess::write(std::string_view bytes) { return child_.input().write_line(bytes); }

std::optional<std::string> SignerProcess::read_line() {
  auto line = child_.output().read_line();
  if (!line) return "<cannot read the output: " + core::error_text(line.error()) + ">";
  return *line;
}

std::string SignerProcess::ask(std::string_view request) {
  if (auto written = write(std::string(request) + "\n"); !written) {
    return "<no reply: the request could not be written: " + core::error_text(written.error()) + ">";
  }
  auto reply = child_.output().read_line();
  if (!reply) return "<no reply: " + core::error_text(reply.error()) + ">";
  // An empty optional from read_line is the end of the output, which is a different case from the
  // read error handled just above.
  if (!*reply) return "<no reply: the output ended>";
  std::string line = std::move(**reply);
  if (!line.ends_with('\n')) return "<unfinished reply: " + line + ">";
  line.pop_back();
  return line;
}

core::Result<platform::ChildExit> SignerProcess::finish() {
  child_.close_input();
  // Only one line is read here: a nullopt means the output has ended, and only then does wait run.
  auto more = child_.output().read_line();
  if (!more) return std::unexpected(std::move(more.error()));
  if (*more) return core::fail(core::ErrorKind::Input, "the signer wrote after its input ended: " + **more);
  return child_.wait();
}

std::string SignerProcess::error_stream() {
  auto text = child_.read_error_stream();
  if (!text) return "<cannot read the error stream: " + core::error_text(text.error()) + ">";
  return *text;
}

}  // namespace corvan_testing
