/*
 * Helpers for tests that run the built programs. They locate the binaries, give a temporary folder
 * that is removed afterwards, read and write files, and poll a condition until a deadline. They
 * also check whether a process is still running, and write a shell script that records its
 * argument count, environment and process id before running the signer or piping into it.
 */
#include "engine/test_support.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace engine::testing {

std::string signer_program() {
#ifdef CORVAN_SIGNER_PROGRAM
  return CORVAN_SIGNER_PROGRAM;
#else
  // Without the compile-time path, the program is looked up under the folder named by the
  // environment variable, or under the current folder when it is unset.
  const char* build = std::getenv("CORVAN_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/signer/corvan-signer";
#endif
}

std::string engine_program() {
#ifdef CORVAN_ENGINE_PROGRAM
  return CORVAN_ENGINE_PROGRAM;
#else
  const char* build = std::getenv("CORVAN_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/engine/engine";
#endif
}

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so path_ takes the name it made. On failure
  // path_ keeps the template unchanged.
  std::string pattern = (std::filesystem::temp_directory_path() / "corvan-engine-test-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports removal failures instead of throwing, so the destructor never
  // throws.
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, std::string_view text, bool executable) {
  {
    // The inner scope closes the stream before chmod runs.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) ADD_FAILURE() << "cannot write " << path;
  }
  if (executable && ::chmod(path.c_str(), 0755) != 0) ADD_FAILURE() << "cannot make " << path << " executable";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened inserts nothing, giving an empty result.
  text << in.rdbuf();
  return text.str();
}

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The predicate is asked before the deadline is checked, so it runs at least once even with a
    // zero limit.
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool process_alive(int pid) {
  if (pid <= 0) return false;
  // Signal 0 only checks for existence. A failure other than ESRCH, such as EPERM, means the
  // process exists, so it counts as alive.
  if (::kill(pid, 0) != 0) return errno != ESRCH;
  // The third field of /proc/PID/stat, after the parenthesised name, is the state; Z is a zombie.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The last ')' is searched for because the process name may itself hold ')' or spaces; the state
  // letter sits two bytes after it, past a space.
  const std::size_t close = stat.rfind(')');
  // A process that vanished between kill and the read leaves the text empty, giving false.
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  return stat[close + 2] != 'Z';
}

void write_signer_recorder(const std::string& path, const std::string& record_dir, bool copy_input,
                           bool wait_for_go) {
  // /proc/$$/environ is the environment as the kernel gave it, before the shell adds PWD and the like.
  // Only absolute paths: the engine may give the recorder no PATH at all.
  std::string script = "#!/bin/sh\n";
  script += "echo $# > '" + record_dir + "/argc'\n";
  script += "/bin/cat /proc/$$/environ > '" + record_dir + "/environ'\n";
  // The id is written to a temporary file and renamed, so a reader that polls for a non-empty pid
  // file never sees a partly written number.
  script += "echo $$ > '" + record_dir + "/pid.tmp' && /bin/mv '" + record_dir + "/pid.tmp' '" + record_dir +
            "/pid'\n";
  if (wait_for_go) script += "while [ ! -e '" + record_dir + "/go' ]; do /bin/sleep 0.01; done\n";
  if (copy_input) {
    // tee copies standard input to the file and passes it on to the signer. The shell stays the
    // parent, so the recorded id is the shell's.
    script += "/usr/bin/tee '" + record_dir + "/input' | '" + signer_program() + "'\n";
  } else {
    // exec replaces the shell with the signer, so the recorded id is the signer's.
    script += "exec '" + signer_program() + "'\n";
  }
  write_file(path, script, true);
}

}  // namespace engine::testing
