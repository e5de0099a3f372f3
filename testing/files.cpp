/*
 * Whole-file helpers for tests. write_file makes the parent folders, replaces the contents and
 * then sets the mode; read_file returns everything or an empty string.
 */
#include "testing/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace corvan_testing {

core::Result<void> write_file(const std::string& path, std::string_view text, mode_t mode) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code error;
  if (!parent.empty()) std::filesystem::create_directories(parent, error);
  if (error) return core::fail_io("cannot make " + parent.string() + ": " + error.message());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) return core::fail_io("cannot write " + path);
  }
  // The mode is set after writing because opening the stream does not apply `mode`, and an
  // existing file would otherwise keep its old bits.
  if (::chmod(path.c_str(), mode) != 0) return core::fail_os(errno);
  return {};
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace corvan_testing
