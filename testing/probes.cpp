#include "testing/probes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace corvan_testing {

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool process_exists(int pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

bool process_alive(int pid) {
  if (!process_exists(pid)) return false;
  // The third field of /proc/PID/stat, after the parenthesised name, is the state; Z is a zombie.
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  return stat[close + 2] != 'Z';
}

bool accepts_connection(std::uint16_t port, std::chrono::milliseconds limit) {
  const platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.is_open()) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  // A connection is made by the kernel alone; only an answer or a close shows that the program took it.
  const std::string_view request = "GET / HTTP/1.0\r\n\r\n";
  (void)::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
  pollfd reply{socket.get(), POLLIN, 0};
  int polled = 0;
  do {
    polled = ::poll(&reply, 1, static_cast<int>(limit.count()));
  } while (polled < 0 && errno == EINTR);
  if (polled <= 0) return false;
  char byte = 0;
  const ssize_t n = ::recv(socket.get(), &byte, 1, 0);
  // A close with the request unread arrives as a reset.
  return n >= 0 || errno == ECONNRESET;
}

}  // namespace corvan_testing
