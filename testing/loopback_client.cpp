#include "testing/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace corvan_testing {

core::Result<LoopbackClient> LoopbackClient::connect(std::uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.is_open()) return core::fail_os(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return core::fail_os(errno);
  }
  return LoopbackClient(std::move(fd));
}

bool LoopbackClient::send(std::string_view bytes) {
  if (!fd_.is_open()) return false;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE, so send
    // reports false rather than ending the test program.
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LoopbackClient::finish_sending() {
  // Only the write half closes: the peer reads end of stream, while its answer can still arrive
  // here.
  if (fd_.is_open()) ::shutdown(fd_.get(), SHUT_WR);
}

std::string LoopbackClient::read_all() {
  std::string received;
  char buffer[8192];
  while (fd_.is_open()) {
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

bool LoopbackClient::readable() const {
  pollfd waiting{fd_.get(), POLLIN, 0};
  // A zero time-out makes poll return at once; a peer's close also counts, since end of stream
  // makes the socket readable.
  return ::poll(&waiting, 1, 0) == 1;
}

void LoopbackClient::reset() {
  if (!fd_.is_open()) return;
  // Linger on with a zero time makes close discard unsent data and send a reset instead of an
  // orderly close.
  const linger abort_on_close{1, 0};
  (void)::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  close();
}

std::string http_answer(int status, std::string_view reason, std::string_view content_type, std::string_view body) {
  // Every answer built here carries Connection: close and the fixed no-store and nosniff headers;
  // the Content-Length is the body's byte count, so "ok" gives 2.
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\nContent-Type: " +
         std::string(content_type) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

core::Result<HttpAnswer> http_call(std::uint16_t port, std::string_view method, std::string_view path,
                                   std::string_view body) {
  auto client = LoopbackClient::connect(port);
  if (!client) return std::unexpected(std::move(client.error()));
  const std::string request = std::string(method) + " " + std::string(path) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + std::string(body);
  // An engine that refuses the body early still answers; what it answered decides.
  (void)client->send(request);
  // Closing the write half tells a server reading to end of stream that the request is complete;
  // read_all then waits for the server to close.
  client->finish_sending();
  const std::string answer = client->read_all();
  const std::size_t head_end = answer.find("\r\n\r\n");
  // Twelve bytes is the nine-byte "HTTP/1.1 " prefix plus three status digits, the least that
  // substr(9, 3) needs.
  if (!answer.starts_with("HTTP/1.1 ") || head_end == std::string::npos || answer.size() < 12) {
    return core::fail_io("not an HTTP answer: " + answer.substr(0, 200));
  }
  HttpAnswer parsed;
  parsed.status = std::atoi(answer.substr(9, 3).c_str());
  const std::string head = answer.substr(0, head_end + 2);
  const auto header = [&](std::string_view name) -> std::optional<std::string> {
    // The search starts at a CRLF, so the status line is never taken for a header; matching is
    // case-sensitive and takes the first occurrence.
    const std::size_t at = head.find("\r\n" + std::string(name) + ": ");
    if (at == std::string::npos) return std::nullopt;
    // The offset skips the CRLF, the name, the colon and the space: for Content-Type that is 2 +
    // 12 + 2 = 16 past `at`. Because head keeps its final CRLF, the last header also has an end to
    // find.
    const std::size_t from = at + 4 + name.size();
    return head.substr(from, head.find("\r\n", from) - from);
  };
  parsed.content_type = header("Content-Type").value_or("");
  parsed.body = answer.substr(head_end + 4);
  // Compared as text, a missing Content-Length (empty) never matches, and a 5-byte body needs the
  // header to read exactly "5"; any other length counts as cut short.
  if (std::to_string(parsed.body.size()) != header("Content-Length").value_or("")) {
    return core::fail_io("an answer cut short: " + answer.substr(0, 200));
  }
  return parsed;
}

}  // namespace corvan_testing
