/*
 * RawClient wraps one blocking TCP socket to the loopback address. The constructor connects; send
 * and read_all loop over partial transfers and EINTR; close and reset end the connection. Once fd_
 * is -1, every call does nothing or reports failure. response_bytes builds the exact response text
 * a test compares against.
 */
#include "engine/test_http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace engine::testing {

RawClient::RawClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed socket() skips connect(). Either failure closes, leaving fd_ at -1, so connected() is
  // false and later sends return false.
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot connect to 127.0.0.1:" << port << ": " << std::strerror(errno);
    close();
  }
}

RawClient::~RawClient() { close(); }

bool RawClient::send(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    // With MSG_NOSIGNAL, a peer that has closed makes send return -1 (EPIPE) instead of a SIGPIPE
    // ending the test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Zero or any other error stops the loop; bytes already sent stay sent.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawClient::finish_sending() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

std::string RawClient::read_all() {
  std::string received;
  char buffer[8192];
  while (fd_ >= 0) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the peer's orderly close; an error such as a reset also stops the loop, and what was
    // appended is kept.
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

bool RawClient::readable() {
  pollfd waiting{fd_, POLLIN, 0};
  // A timeout of 0 returns at once. A result of 1 means the one socket reported an event, which
  // may be data, a hang-up or an error.
  return ::poll(&waiting, 1, 0) == 1;
}

void RawClient::reset() {
  if (fd_ < 0) return;
  // l_onoff 1 with l_linger 0 makes close() drop unsent data and send a reset instead of an
  // orderly close.
  const linger abort_on_close{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  close();
}

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string response_bytes(int status, std::string_view reason, std::string_view content_type,
                           std::string_view body) {
  // Content-Length counts the body's bytes: status 400, reason "Bad Request" and a 12-byte body
  // give "HTTP/1.1 400 Bad Request" and "Content-Length: 12".
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\nContent-Type: " +
         std::string(content_type) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

}  // namespace engine::testing
