#include "platform/file_system.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

namespace platform {

namespace {

// Closes the descriptor on every path out of a function.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes now, so that a failing close is reported.
  [[nodiscard]] int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The system reads a path only up to its first NUL, which would name another file than the text given.
bool names_no_file(const std::string& path) { return path.find('\0') != std::string::npos; }

// The folder that holds `path`'s last component.
std::string parent_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

core::Result<void> write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail_os(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Appends what `fd` holds until its end to `out`; false, with `out` cut short, when that would pass
// `max_bytes` in all.
core::Result<bool> read_to_end(int fd, std::size_t max_bytes, std::string& out) {
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail_os(errno);
    }
    if (n == 0) return true;
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) return false;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

// The contents of the open `fd` when it is a regular file of at most `max_bytes`.
core::Result<ReadOutcome> read_opened_regular(int fd, std::size_t max_bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return core::fail_os(errno);
  if (!S_ISREG(info.st_mode)) return ReadOutcome{ReadOutcome::Status::NotRegular, {}};
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return ReadOutcome{ReadOutcome::Status::TooLarge, {}};
  }
  ReadOutcome outcome{ReadOutcome::Status::Read, {}};
  outcome.contents.reserve(static_cast<std::size_t>(info.st_size));
  // A file may grow while it is read, or tell no size at all: the bound holds for what is read.
  auto fitted = read_to_end(fd, max_bytes, outcome.contents);
  if (!fitted) return std::unexpected(std::move(fitted.error()));
  if (!*fitted) return ReadOutcome{ReadOutcome::Status::TooLarge, {}};
  return outcome;
}

}  // namespace

core::Result<std::string> PosixFileSystem::read_file(const std::string& path) {
  if (names_no_file(path)) return core::fail_os(EINVAL);
  Descriptor fd(open_retrying(path.c_str(), O_RDONLY));
  if (fd.get() < 0) return core::fail_os(errno);
  std::string out;
  auto fitted = read_to_end(fd.get(), std::numeric_limits<std::size_t>::max(), out);
  if (!fitted) return std::unexpected(std::move(fitted.error()));
  return out;
}

core::Result<ReadOutcome> PosixFileSystem::read_regular_file(const std::string& path, std::size_t max_bytes) {
  if (names_no_file(path)) return core::fail_os(EINVAL);
  // Without blocking: opening a FIFO for reading would wait for a writer that may never come.
  Descriptor fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return core::fail_os(errno);
  return read_opened_regular(fd.get(), max_bytes);
}

core::Result<ReadOutcome> PosixFileSystem::read_regular_file_beneath(const std::string& folder,
                                                                     const std::string& name,
                                                                     std::size_t max_bytes) {
  if (names_no_file(folder) || names_no_file(name)) return core::fail_os(EINVAL);
  Descriptor top(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (top.get() < 0) return core::fail_os(errno);
  // The kernel resolves the whole name under the folder, links included, and refuses any step out.
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long opened;
  do {
    opened = ::syscall(SYS_openat2, top.get(), name.c_str(), &how, sizeof how);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return core::fail_os(errno);
  Descriptor fd(static_cast<int>(opened));
  return read_opened_regular(fd.get(), max_bytes);
}

core::Result<std::string> read_bounded_file(FileSystem& files, const std::string& path, std::size_t max_bytes,
                                            std::string_view what) {
  auto read = files.read_regular_file(path, max_bytes);
  if (!read) return std::unexpected(std::move(read.error()));
  switch (read->status) {
    case ReadOutcome::Status::Read: break;
    case ReadOutcome::Status::NotRegular: return core::fail_io(std::string(what) + " is not a regular file");
    case ReadOutcome::Status::TooLarge:
      return core::fail_io(std::string(what) + " is over " + std::to_string(max_bytes) + " bytes");
  }
  return std::move(read->contents);
}

core::Result<void> PosixFileSystem::create_directories(const std::string& path) {
  if (names_no_file(path)) return core::fail_os(EINVAL);
  // Each prefix that ends before a '/' and the whole path, from the top down.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return core::fail_os(errno);
    if (end == std::string::npos) break;
  }
  struct stat info {};
  if (!path.empty() && ::stat(path.c_str(), &info) != 0) return core::fail_os(errno);
  if (!path.empty() && !S_ISDIR(info.st_mode)) return core::fail_os(ENOTDIR);
  return {};
}

core::Result<void> PosixFileSystem::write_file(const std::string& path, std::string_view data) {
  if (names_no_file(path)) return core::fail_os(EINVAL);
  // Whatever stands at the path is removed and a new file made: opening one that is there would keep
  // its mode (a planted 0644 file would leave the contents readable to all) or follow a symbolic link
  // to wherever it points. A folder of that name is not removed, and the write fails.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return core::fail_os(errno);
  Descriptor fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return core::fail_os(errno);
  if (auto written = write_all(fd.get(), data); !written) return written;
  // On the disk before a rename may put it in place of an older file.
  if (::fsync(fd.get()) != 0) return core::fail_os(errno);
  if (fd.close() != 0) return core::fail_os(errno);
  return {};
}

core::Result<void> PosixFileSystem::rename_file(const std::string& from, const std::string& to) {
  if (names_no_file(from) || names_no_file(to)) return core::fail_os(EINVAL);
  if (std::rename(from.c_str(), to.c_str()) != 0) return core::fail_os(errno);
  // The rename lives in the folder: until the folder is on the disk, a power cut can bring the old file
  // back after a reported success.
  Descriptor folder(open_retrying(parent_folder(to).c_str(), O_RDONLY | O_DIRECTORY));
  if (folder.get() < 0) return core::fail_os(errno);
  if (::fsync(folder.get()) != 0) return core::fail_os(errno);
  return {};
}

bool PosixFileSystem::exists(const std::string& path) {
  if (names_no_file(path)) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool PosixFileSystem::has_entry(const std::string& path) {
  if (names_no_file(path)) return false;
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

core::Result<void> PosixFileSystem::create_new(const std::string& path, std::string_view data) {
  if (names_no_file(path)) return core::fail_os(EINVAL);
  // O_EXCL also refuses a symbolic link at the path, dangling or not, instead of writing where it points.
  Descriptor fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (fd.get() < 0) return core::fail_os(errno);
  auto written = write_all(fd.get(), data);
  // A failed close may mean the data never reached the file.
  if (fd.close() != 0 && written) written = core::fail_os(errno);
  if (!written) {
    // Only this call made the file, so no one else's file is removed; a half-written one must not pass
    // for a whole one.
    (void)::unlink(path.c_str());
  }
  return written;
}

core::Result<void> PosixFileSystem::remove_file(const std::string& path) {
  if (names_no_file(path)) return core::fail_os(EINVAL);
  if (::unlink(path.c_str()) != 0) return core::fail_os(errno);
  return {};
}

}  // namespace platform
