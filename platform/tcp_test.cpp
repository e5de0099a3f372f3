#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace {

// A client connection to 127.0.0.1:`port`; -1 when it could not connect.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(TcpListenerTest, PortZeroBindsAFreeLoopbackPortAndAcceptsCloseOnExec) {
  auto listener = platform::TcpListener::listen_loopback(0);
  ASSERT_TRUE(listener.has_value()) << listener.error().message;
  ASSERT_NE(listener->port(), 0);

  const int client = connect_to(listener->port());
  ASSERT_GE(client, 0);
  ASSERT_EQ(::write(client, "hi", 2), 2);
  auto connection = listener->accept();
  ASSERT_TRUE(connection.has_value()) << connection.error().message;
  EXPECT_NE(::fcntl(connection->fd(), F_GETFD) & FD_CLOEXEC, 0);
  char bytes[2] = {};
  EXPECT_EQ(::read(connection->fd(), bytes, 2), 2);
  EXPECT_EQ(std::string(bytes, 2), "hi");

  sockaddr_in local{};
  socklen_t size = sizeof local;
  ASSERT_EQ(::getsockname(connection->fd(), reinterpret_cast<sockaddr*>(&local), &size), 0);
  EXPECT_EQ(ntohl(local.sin_addr.s_addr), INADDR_LOOPBACK);
  ::close(client);
}

TEST(TcpListenerTest, APortInUseIsAnIoErrorWithTheSystemsCode) {
  auto first = platform::TcpListener::listen_loopback(0);
  ASSERT_TRUE(first.has_value());
  auto second = platform::TcpListener::listen_loopback(first->port());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, core::ErrorKind::Io);
  EXPECT_EQ(second.error().os_code, EADDRINUSE);
}

// The listener closes its side first, so the port's last connection lingers in TIME_WAIT; without
// SO_REUSEADDR a restarted listener could not bind the same port for a minute or more.
TEST(TcpListenerTest, RebindsAPortWhoseLastConnectionIsInTimeWait) {
  std::uint16_t port = 0;
  {
    auto listener = platform::TcpListener::listen_loopback(0);
    ASSERT_TRUE(listener.has_value());
    port = listener->port();
    const int client = connect_to(port);
    ASSERT_GE(client, 0);
    {
      auto connection = listener->accept();
      ASSERT_TRUE(connection.has_value());
    }
    char byte = 0;
    EXPECT_EQ(::read(client, &byte, 1), 0);  // the server's close has arrived
    ::close(client);
  }
  auto again = platform::TcpListener::listen_loopback(port);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(again->port(), port);
}

}  // namespace
