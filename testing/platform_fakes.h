#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/file_system.h"

namespace corvan_testing {

// A chosen environment.
class FakeEnvironment final : public platform::Environment {
 public:
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override {
    const auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::string> values;
};

// The real files, with failures on demand: writes numbered in fail_write (counting from 1 over the life
// of the object), every removal while fail_remove, every folder creation while fail_directories.
class FlakyFiles final : public platform::FileSystem {
 public:
  [[nodiscard]] core::Result<std::string> read_file(const std::string& path) override { return real_.read_file(path); }
  [[nodiscard]] core::Result<platform::ReadOutcome> read_regular_file(const std::string& path,
                                                                      std::size_t max_bytes) override {
    return real_.read_regular_file(path, max_bytes);
  }
  [[nodiscard]] core::Result<void> create_directories(const std::string& path) override {
    if (fail_directories) return core::fail_os(13);
    return real_.create_directories(path);
  }
  [[nodiscard]] core::Result<void> write_file(const std::string& path, std::string_view data) override {
    if (++writes == fail_write) return core::fail_os(28);
    return real_.write_file(path, data);
  }
  [[nodiscard]] core::Result<void> rename_file(const std::string& from, const std::string& to) override {
    return real_.rename_file(from, to);
  }
  [[nodiscard]] bool exists(const std::string& path) override { return real_.exists(path); }
  [[nodiscard]] bool has_entry(const std::string& path) override { return real_.has_entry(path); }
  [[nodiscard]] core::Result<void> create_new(const std::string& path, std::string_view data) override {
    return real_.create_new(path, data);
  }
  [[nodiscard]] core::Result<void> remove_file(const std::string& path) override {
    if (fail_remove) return core::fail_os(13);
    return real_.remove_file(path);
  }

  int writes = 0;
  int fail_write = 0;
  bool fail_remove = false;
  bool fail_directories = false;

 private:
  platform::PosixFileSystem real_;
};

}  // namespace corvan_testing
