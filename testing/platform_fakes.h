#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace corvan_testing {

// A chosen environment.
class FakeEnvironment final : public platform::Environment {
 public:
  FakeEnvironment() = default;
  explicit FakeEnvironment(std::map<std::string, std::string> chosen) : values(std::move(chosen)) {}
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override {
    const auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::string> values;
};

// A clock that reads what the test set.
class FakeClock final : public platform::Clock {
 public:
  [[nodiscard]] std::int64_t monotonic_ms() const override { return monotonic; }
  [[nodiscard]] std::uint64_t unix_seconds() const override { return unix; }
  std::int64_t monotonic = 0;
  std::uint64_t unix = 0;
};

// The real files, with failures on demand: writes numbered in fail_write (counting from 1 over the life
// of the object), every removal while fail_remove, every folder creation while fail_directories. For
// create_new, two turns of events that a real disk only shows by chance: another program putting a file
// at the path just before it (appears_before_create), and the disk failing after the file was made
// (fail_after_create: the file is made, half written, removed again, and ENOSPC returned, as the real
// create_new does on a failed write).
class FlakyFiles final : public platform::FileSystem {
 public:
  [[nodiscard]] core::Result<std::string> read_file(const std::string& path) override { return real_.read_file(path); }
  [[nodiscard]] core::Result<platform::ReadOutcome> read_regular_file(const std::string& path,
                                                                      std::size_t max_bytes) override {
    return real_.read_regular_file(path, max_bytes);
  }
  [[nodiscard]] core::Result<platform::ReadOutcome> read_regular_file_beneath(const std::string& folder,
                                                                              const std::string& name,
                                                                              std::size_t max_bytes) override {
    return real_.read_regular_file_beneath(folder, name, max_bytes);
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
    if (appears_before_create) {
      if (auto planted = real_.write_file(path, *appears_before_create); !planted) return planted;
    }
    if (!fail_after_create) return real_.create_new(path, data);
    if (auto made = real_.create_new(path, data.substr(0, data.size() / 2)); !made) return made;
    created_then_failed = real_.has_entry(path);
    (void)real_.remove_file(path);
    return core::fail_os(28);
  }
  [[nodiscard]] core::Result<void> remove_file(const std::string& path) override {
    if (fail_remove) return core::fail_os(13);
    return real_.remove_file(path);
  }

  int writes = 0;
  int fail_write = 0;
  bool fail_remove = false;
  bool fail_directories = false;
  std::optional<std::string> appears_before_create;
  bool fail_after_create = false;
  bool created_then_failed = false;  // set when fail_after_create had made the file

 private:
  platform::PosixFileSystem real_;
};

}  // namespace corvan_testing
