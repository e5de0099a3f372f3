#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace fuzz {

// Files kept in memory, so that a target starts every input from the same files and its writes reach
// nothing outside. Folders always exist. One thread only.
class MemoryFiles final : public platform::FileSystem {
 public:
  [[nodiscard]] core::Result<std::string> read_file(const std::string& path) override;
  [[nodiscard]] core::Result<void> create_directories(const std::string& path) override;
  [[nodiscard]] core::Result<void> write_file(const std::string& path, std::string_view data) override;
  [[nodiscard]] core::Result<void> rename_file(const std::string& from, const std::string& to) override;
  [[nodiscard]] bool exists(const std::string& path) override;
  [[nodiscard]] bool has_entry(const std::string& path) override;
  [[nodiscard]] core::Result<void> create_new(const std::string& path, std::string_view data) override;
  [[nodiscard]] core::Result<void> remove_file(const std::string& path) override;

  std::map<std::string, std::string> files;
};

}  // namespace fuzz
