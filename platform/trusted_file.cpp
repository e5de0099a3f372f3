/*
 * Walks from a top folder down to one file, one name at a time. Each name is opened with openat
 * relative to the descriptor of the folder above it, and each descriptor's owner and write bits
 * are checked with fstat before the walk goes further. Because the checks and the final read use
 * the same opened descriptors, renaming or swapping an entry on the path mid-walk cannot slip an
 * unchecked entry in. os_failure builds Io errors from an error number; refuse builds Refused
 * errors that name the path reached so far.
 */
#include "platform/trusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {

std::unexpected<core::Error> os_failure(const std::string& path, int code) {
  return std::unexpected(core::Error{core::ErrorKind::Io, path + ": " + std::strerror(code), code, 0, 0});
}

int open_at_retrying(int folder, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(folder, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Why someone other than root and this process's user could change the entry; empty when nobody can.
std::string others_may_change(const struct stat& entry) {
  // Entries owned by root or by the effective user pass this check. Any other uid, for example
  // 65534 on a folder, is refused whatever the mode.
  if (entry.st_uid != 0 && entry.st_uid != ::geteuid()) {
    return "belongs to another user (uid " + std::to_string(entry.st_uid) + ")";
  }
  if ((entry.st_mode & S_IWOTH) != 0) return "is writable by other users";
  if ((entry.st_mode & S_IWGRP) != 0 && entry.st_gid != 0) {
    return "is writable by its group (gid " + std::to_string(entry.st_gid) + ")";
  }
  return {};
}

}  // namespace

core::Result<UniqueFd> open_trusted_file(const std::string& top, std::string_view relative) {
  const std::string file = top.ends_with('/') ? top + std::string(relative) : top + "/" + std::string(relative);
  const auto refuse = [&file](const std::string& path, const std::string& why) {
    return core::fail(core::ErrorKind::Refused, file + " is not trusted: " + (path == file ? "it" : path) + " " + why);
  };

  // O_PATH: a folder is only looked at and searched, never read; O_NOFOLLOW with it opens a symbolic link
  // itself, which fstat then shows.
  std::string path = top;
  UniqueFd folder(open_at_retrying(AT_FDCWD, top.c_str(), O_PATH | O_NOFOLLOW));
  // errno is captured straight after the open and checked at the top of the loop, so a failure on
  // top and on every later folder is reported the same way.
  int open_error = errno;
  std::string_view rest = relative;
  for (;;) {
    if (!folder.is_open()) return os_failure(path, open_error);
    struct stat entry {};
    if (::fstat(folder.get(), &entry) != 0) return os_failure(path, errno);
    // A symbolic link can show up here because O_PATH with O_NOFOLLOW opens the link itself rather
    // than failing.
    if (S_ISLNK(entry.st_mode)) return refuse(path, "is a symbolic link");
    if (!S_ISDIR(entry.st_mode)) return os_failure(path, ENOTDIR);
    if (std::string why = others_may_change(entry); !why.empty()) return refuse(path, why);

    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    // path grows by one name per step and is used only in messages. For example, top "/opt/x" with
    // relative "lib/m.so" gives "/opt/x/lib", then "/opt/x/lib/m.so". The ends_with check avoids a
    // double slash when top ends in '/'.
    path += (path.ends_with('/') ? "" : "/") + name;
    if (slash == std::string_view::npos) {
      // Without blocking: a FIFO would wait for a writer in open.
      UniqueFd opened(open_at_retrying(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
      if (!opened.is_open()) {
        // O_NOFOLLOW makes the open of a final symbolic link fail with ELOOP, which is turned into
        // a refusal instead of an Io error.
        if (errno == ELOOP) return refuse(path, "is a symbolic link");
        return os_failure(path, errno);
      }
      if (::fstat(opened.get(), &entry) != 0) return os_failure(path, errno);
      // Checked on the opened descriptor, so a FIFO or device opened without blocking is refused
      // here, as is a folder.
      if (!S_ISREG(entry.st_mode)) return refuse(path, "is not a regular file");
      if (std::string why = others_may_change(entry); !why.empty()) return refuse(path, why);
      return opened;
    }
    rest.remove_prefix(slash + 1);
    UniqueFd below(open_at_retrying(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW));
    // A failure to open the next folder is kept and reported at the top of the loop, by which time
    // path already names that folder.
    open_error = errno;
    folder = std::move(below);
  }
}

}  // namespace platform
