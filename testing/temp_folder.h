#pragma once

#include <filesystem>

namespace corvan_testing {

// A new, empty folder under the system's temporary folder, removed with everything in it when dropped,
// whatever the test left there. A process that cannot make one stops at once with a message on standard
// error: no test that needs a folder can run. One thread only.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace corvan_testing
