/*
 * Implements the file-system interface over the map `files`, keyed by full path. A missing path
 * fails with ENOENT. A write replaces the content. create_new refuses a path already present with
 * EEXIST. Folders are never stored, so exists and has_entry give the same answer.
 */
#include "fuzz/memory_files.h"

#include <cerrno>

namespace fuzz {

core::Result<std::string> MemoryFiles::read_file(const std::string& path) {
  const auto it = files.find(path);
  if (it == files.end()) return core::fail_os(ENOENT);
  return it->second;
}

core::Result<void> MemoryFiles::create_directories(const std::string&) { return {}; }

// Overwrites whatever the path held, with no check for a folder.
core::Result<void> MemoryFiles::write_file(const std::string& path, std::string_view data) {
  files[path] = std::string(data);
  return {};
}

core::Result<void> MemoryFiles::rename_file(const std::string& from, const std::string& to) {
  const auto it = files.find(from);
  if (it == files.end()) return core::fail_os(ENOENT);
  // The data is moved out before erase invalidates the iterator. A rename onto a path already
  // present replaces its content.
  std::string data = std::move(it->second);
  files.erase(it);
  files[to] = std::move(data);
  return {};
}

bool MemoryFiles::exists(const std::string& path) { return files.contains(path); }

bool MemoryFiles::has_entry(const std::string& path) { return files.contains(path); }

core::Result<void> MemoryFiles::create_new(const std::string& path, std::string_view data) {
  if (!files.emplace(path, data).second) return core::fail_os(EEXIST);
  return {};
}

core::Result<void> MemoryFiles::remove_file(const std::string& path) {
  if (files.erase(path) == 0) return core::fail_os(ENOENT);
  return {};
}

}  // namespace fuzz
