#include "platform/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

namespace {

void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

core::Result<void> set_timeout(int fd, int option, std::chrono::microseconds timeout) {
  const auto count = timeout.count();
  timeval value{};
  value.tv_sec = static_cast<time_t>(count / 1'000'000);
  value.tv_usec = static_cast<suseconds_t>(count % 1'000'000);
  if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0) return core::fail_os(errno);
  return {};
}

}  // namespace

TcpSocket::~TcpSocket() { close_fd(fd_); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), deadline_(std::exchange(other.deadline_, std::nullopt)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    deadline_ = std::exchange(other.deadline_, std::nullopt);
  }
  return *this;
}

core::Result<void> TcpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(fd_, SO_RCVTIMEO, timeout);
}

core::Result<void> TcpSocket::arm(int option) const {
  if (!deadline_) return {};
  const auto left =
      std::chrono::ceil<std::chrono::microseconds>(*deadline_ - std::chrono::steady_clock::now());
  // A time-out of zero would mean none at all.
  if (left.count() <= 0) return core::fail_os(ETIMEDOUT);
  return set_timeout(fd_, option, left);
}

core::Result<TcpSocket> TcpSocket::duplicate() const {
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return core::fail_os(errno);
  return TcpSocket(fd);
}

core::Result<std::size_t> TcpSocket::receive(std::span<char> buffer) {
  for (;;) {
    if (auto armed = arm(SO_RCVTIMEO); !armed) return std::unexpected(std::move(armed.error()));
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return core::fail_os(errno);
  }
}

bool TcpSocket::peer_hung_up() const {
  // POLLRDHUP is raised by the peer's end of sending even while unread bytes stand before it, so a client
  // cannot hide its leaving behind a few more bytes.
  pollfd watched{.fd = fd_, .events = POLLIN | POLLRDHUP, .revents = 0};
  int ready = 0;
  do {
    ready = ::poll(&watched, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  if ((watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  // Only readable: a look at the next byte tells an end of the stream (0) or a reset from data.
  char next = 0;
  ssize_t seen = 0;
  do {
    seen = ::recv(fd_, &next, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (seen < 0 && errno == EINTR);
  return seen == 0 || (seen < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

core::Result<void> TcpSocket::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    if (auto armed = arm(SO_SNDTIMEO); !armed) return armed;
    // MSG_NOSIGNAL: a client that hung up must cost its own connection, not end the process by SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail_os(errno);
    }
    if (n == 0) return core::fail_io("the connection accepted no bytes");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

core::Result<TcpListener> TcpListener::listen_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return core::fail_os(errno);
  auto failed = [&fd](int code) {
    close_fd(fd);
    return core::fail_os(code);
  };
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return failed(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return failed(errno);
  if (::listen(fd, SOMAXCONN) != 0) return failed(errno);
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) return failed(errno);
  return TcpListener(fd, ntohs(bound.sin_port));
}

TcpListener::~TcpListener() { close_fd(fd_); }

TcpListener::TcpListener(TcpListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(std::exchange(other.port_, 0)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    port_ = std::exchange(other.port_, 0);
  }
  return *this;
}

core::Result<TcpSocket> TcpListener::accept() {
  for (;;) {
    // Close-on-exec from the start: a child started by another thread at this moment must not inherit
    // the connection and keep it open after this process closes it.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return TcpSocket(fd);
    if (errno != EINTR) return core::fail_os(errno);
  }
}

}  // namespace platform
