#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/error.h"

namespace platform {

// A connected TCP socket. Owns its descriptor, which is close-on-exec, and closes it when dropped.
// Move-only; one thread only (a second handle from duplicate() may be used on another thread).
class TcpSocket {
 public:
  // Takes ownership of `fd`.
  explicit TcpSocket(int fd) : fd_(fd) {}
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // The descriptor, still owned by this socket; -1 after a move.
  [[nodiscard]] int fd() const { return fd_; }

  // From now on every receive on this connection, through any of its handles, fails with an Io error
  // once `timeout` passes without data. An Io error with the system's error number when it cannot be
  // set. REQUIRES: `timeout` is positive.
  [[nodiscard]] core::Result<void> set_receive_timeout(std::chrono::milliseconds timeout);

  // From now on every receive and send through this handle fails with an Io error once `deadline` has
  // passed: before each one the time left becomes the connection's receive or send time-out, so a peer
  // that sends or takes bytes slowly cannot stretch the exchange past it either.
  void set_deadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  // A second handle on the same connection (close-on-exec), so that reading and writing can be owned
  // apart; the connection stays open until every handle is dropped. An Io error with the system's
  // error number when no descriptor can be made.
  [[nodiscard]] core::Result<TcpSocket> duplicate() const;

  // Receives at most `buffer.size()` bytes: how many arrived, 0 when the peer has finished sending. An
  // interrupted receive is retried; a receive time-out, a passed deadline and every other failure are Io
  // errors with the system's error number.
  [[nodiscard]] core::Result<std::size_t> receive(std::span<char> buffer);

  // Whether the peer has hung up, looked at now without waiting and without taking any byte: it closed
  // the connection or shut down its sending side (neither can be told from the other here), or the
  // connection was reset or failed. Bytes the peer sent and nobody has read yet (a pipelined request, say)
  // are not a hang-up; an end of sending behind them is. False when the system cannot tell.
  [[nodiscard]] bool peer_hung_up() const;

  // Sends all of `bytes`, in as many sends as the connection takes. An interrupted send is retried. A
  // peer that has hung up gives an Io error (EPIPE or ECONNRESET), never a signal; so does any other
  // failure, a passed deadline, and a send that accepts nothing. Bytes sent before a failure stay sent.
  [[nodiscard]] core::Result<void> send_all(std::string_view bytes);

 private:
  // Before a receive or send under a deadline: sets the time left as the option's time-out. ETIMEDOUT
  // when none is left.
  [[nodiscard]] core::Result<void> arm(int option) const;

  int fd_ = -1;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// A TCP listener on the loopback address 127.0.0.1, reachable from this machine only. Owns its
// descriptor (close-on-exec). Move-only; accept() from one thread at a time.
class TcpListener {
 public:
  // Binds 127.0.0.1:`port` with SO_REUSEADDR (so a port whose last connections still linger in
  // TIME_WAIT can be bound again) and listens; port 0 lets the system choose a free port. An Io error
  // with the system's error number when the socket cannot be made or bound (a port in use: EADDRINUSE),
  // or the bound port cannot be read back.
  [[nodiscard]] static core::Result<TcpListener> listen_loopback(std::uint16_t port);

  ~TcpListener();
  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // The port the listener is bound to, as the system reported it after binding.
  [[nodiscard]] std::uint16_t port() const { return port_; }

  // Waits for the next connection and returns it, close-on-exec. An interrupted wait is retried; any
  // other failure is an Io error with the system's error number (the listener stays usable).
  [[nodiscard]] core::Result<TcpSocket> accept();

 private:
  TcpListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}

  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace platform
