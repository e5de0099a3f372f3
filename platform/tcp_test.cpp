/*
 * Tests TcpListener and TcpSocket over real loopback connections whose client side is a raw
 * descriptor from connect_to, so each behaviour of the wrapper is checked with plain system calls
 * on the other end. Listener tests bind port 0 or a port read back from an earlier listener. The
 * TcpConnectionTest fixture gives each connection test one accepted server socket and its client
 * descriptor; TearDown closes the client unless the test set it to -1. Hang-up checks are wrapped
 * in corvan_testing::eventually, since a close or shutdown by the client need not have reached the
 * server when the next line runs.
 */
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "testing/probes.h"

namespace {

// A client connection to 127.0.0.1:`port`; -1 when it could not connect.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port and address go into network byte order through htons and htonl. A failed connect closes
  // the socket, so callers only have to check for -1.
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
  // Writing before accept shows that bytes queue on a connection still waiting in the backlog and
  // are then read through the accepted descriptor.
  ASSERT_EQ(::write(client, "hi", 2), 2);
  auto connection = listener->accept();
  ASSERT_TRUE(connection.has_value()) << connection.error().message;
  // accept does not carry the listener's close-on-exec flag over, so this checks the accepted
  // descriptor's own flag.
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
  // Both listeners set SO_REUSEADDR, which on Linux still does not let two listening sockets share
  // a port, so this bind fails with EADDRINUSE.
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
      // The accepted connection is dropped at the end of this block, so the server closes first
      // and its side of the connection is the one that goes into TIME_WAIT.
      auto connection = listener->accept();
      ASSERT_TRUE(connection.has_value());
    }
    char byte = 0;
    EXPECT_EQ(::read(client, &byte, 1), 0);  // the server's close has arrived
    ::close(client);
  }
  // By now the listener and both ends are closed. Binding the same port succeeds only because
  // SO_REUSEADDR lets it through while the TIME_WAIT entry remains.
  auto again = platform::TcpListener::listen_loopback(port);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(again->port(), port);
}

// A listener of the test with one client connected and its connection accepted.
class TcpConnectionTest : public ::testing::Test {
 protected:
  // The blocking connect completes on loopback once the handshake is done, so accept finds a
  // connection already waiting.
  void SetUp() override {
    auto listener = platform::TcpListener::listen_loopback(0);
    ASSERT_TRUE(listener.has_value());
    client_ = connect_to(listener->port());
    ASSERT_GE(client_, 0);
    auto accepted = listener->accept();
    ASSERT_TRUE(accepted.has_value());
    // server_ has to be built before SetUp runs, so it starts as TcpSocket(-1); move-assignment
    // then puts the accepted descriptor in its place.
    server_ = std::move(*accepted);
  }
  void TearDown() override {
    // Tests that close the client themselves set client_ to -1, so it is not closed a second time.
    if (client_ >= 0) ::close(client_);
  }

  int client_ = -1;
  platform::TcpSocket server_{-1};
};

TEST_F(TcpConnectionTest, AReceiveTimeOutEndsAWaitOnEveryHandleAndLeavesTheConnectionUsable) {
  // The time-out is set on server_ and observed through the duplicate, because it belongs to the
  // connection rather than to one handle.
  ASSERT_TRUE(server_.set_receive_timeout(std::chrono::milliseconds(50)).has_value());
  auto reading = server_.duplicate();
  ASSERT_TRUE(reading.has_value()) << reading.error().message;
  EXPECT_NE(::fcntl(reading->fd(), F_GETFD) & FD_CLOEXEC, 0);

  char buffer[16] = {};
  // No data has been sent, so this receive waits 50 ms and then fails. An expired SO_RCVTIMEO
  // reports EAGAIN or EWOULDBLOCK, which may be the same number.
  const auto waited = reading->receive(buffer);
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().kind, core::ErrorKind::Io);
  EXPECT_TRUE(waited.error().os_code == EAGAIN || waited.error().os_code == EWOULDBLOCK);

  // After the time-out the connection is still open: data written now is received normally through
  // the same handle.
  ASSERT_EQ(::write(client_, "late", 4), 4);
  const auto received = reading->receive(buffer);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(std::string(buffer, *received), "late");
}

TEST_F(TcpConnectionTest, TheConnectionClosesOnlyWhenItsLastHandleIsDropped) {
  auto second = server_.duplicate();
  ASSERT_TRUE(second.has_value());
  // Assigning an empty socket closes only server_'s descriptor. The duplicate keeps the connection
  // open, so the send through it still reaches the client.
  server_ = platform::TcpSocket(-1);
  ASSERT_TRUE(second->send_all("still open").has_value());
  char buffer[16] = {};
  ASSERT_EQ(::read(client_, buffer, sizeof buffer), 10);
  EXPECT_EQ(std::string(buffer, 10), "still open");

  // The client ends its sending, so the server reads 0. Once the last handle is replaced, the
  // server's close reaches the client, whose read then also returns 0.
  ASSERT_EQ(::shutdown(client_, SHUT_WR), 0);
  EXPECT_EQ(second->receive(buffer), 0u) << "the peer's end of sending reads as 0 bytes";
  *second = platform::TcpSocket(-1);
  EXPECT_EQ(::read(client_, buffer, sizeof buffer), 0);
}

TEST_F(TcpConnectionTest, APeerHangsUpByClosingEndingItsSendingOrResettingNotBySendingMore) {
  EXPECT_FALSE(server_.peer_hung_up()) << "a silent peer is still there";
  ASSERT_EQ(::write(client_, "GET / HTTP/1.1\r\n\r\n", 18), 18);
  // Eighteen unread bytes are now queued at the server. peer_hung_up must look past them and not
  // count readable data as a hang-up.
  EXPECT_FALSE(server_.peer_hung_up()) << "unread bytes, as of a pipelined request";
  ASSERT_EQ(::shutdown(client_, SHUT_WR), 0);
  EXPECT_TRUE(corvan_testing::eventually([&] { return server_.peer_hung_up(); }))
      << "an end of sending behind unread bytes";
  char buffer[32] = {};
  // The buffer holds 32 bytes, more than the request, so getting exactly 18 shows that
  // peer_hung_up consumed none of them.
  const auto kept = server_.receive(buffer);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, 18u) << "looking took no byte";
}

TEST(TcpHangUpTest, AClosedOrResetPeerHasHungUp) {
  // Both ways a client can leave: a plain close ends the connection in order, and a close with a
  // zero linger time sends a reset.
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    auto listener = platform::TcpListener::listen_loopback(0);
    ASSERT_TRUE(listener.has_value());
    const int client = connect_to(listener->port());
    ASSERT_GE(client, 0);
    auto server = listener->accept();
    ASSERT_TRUE(server.has_value());
    if (reset) {
      // linger {1, 0} turns lingering on with a zero time, which makes close abort the connection
      // with a reset instead of an orderly end.
      const linger abort_on_close{1, 0};
      ASSERT_EQ(::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close), 0);
    }
    ::close(client);
    // The duplicate is taken after the client is gone. Its check needs no waiting, because the
    // eventually-wrapped check before it has already seen the hang-up on the shared connection.
    auto duplicate = server->duplicate();
    ASSERT_TRUE(duplicate.has_value());
    EXPECT_TRUE(corvan_testing::eventually([&] { return server->peer_hung_up(); }));
    EXPECT_TRUE(duplicate->peer_hung_up()) << "seen through any handle";
  }
}

// The default action of SIGPIPE ends the process: this test would die if a send to a reset peer raised it.
TEST_F(TcpConnectionTest, SendingToAPeerThatResetIsAnIoErrorNotASignal) {
  // SIGPIPE is set to its default action, which ends the process, so a send that raised it would
  // end the test run instead of returning an error. The previous handler is put back at the end.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  const linger abort_on_close{1, 0};
  ASSERT_EQ(::setsockopt(client_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close), 0);
  ::close(client_);
  client_ = -1;

  char byte = 0;
  // Receiving first makes sure the reset has arrived and been taken in before any send, so each
  // send below is certain to fail.
  const auto reset = server_.receive({&byte, 1});
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error().os_code, ECONNRESET);
  for (int attempt = 0; attempt < 2; ++attempt) {  // the first reports the reset, later ones EPIPE
    const auto sent = server_.send_all("too late");
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().kind, core::ErrorKind::Io);
  }
  std::signal(SIGPIPE, previous);
}

}  // namespace
