/*
 * Serves scripted JSON-RPC answers over HTTP on a loopback port, on one thread of its own. The
 * constructor binds the listener and starts serve(), which polls the listener and the kept
 * connections every 20 ms and hands each readable one to answer(). answer() reads one request,
 * reply_for() records it and chooses the reply, and answer() writes that reply with any faults it
 * asks for. Every field the test can touch (scripts, rules, recorded requests, flags) is guarded
 * by mutex_, and the destructor sets stop_ and joins the thread before closing the listener.
 * FullListener builds a listener whose accept queue is already full, and serve_steady_chain
 * installs fixed chain answers.
 */
#include "testing/fake_node.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace corvan_testing {

namespace {

// Reads errno when it throws, so it must be called straight after the failing call.
[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// A TCP socket listening on 127.0.0.1 and a port the kernel chose.
int loopback_listener(int backlog, std::uint16_t& port) {
  // Port 0 lets the kernel choose; getsockname reads the chosen port back. SOCK_CLOEXEC keeps the
  // socket out of launched child processes.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) die("bind");
  if (::listen(fd, backlog) != 0) die("listen");
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) die("getsockname");
  port = ntohs(address.sin_port);
  return fd;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a vanished peer yield an error instead of SIGPIPE.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // the client went away; nothing left to tell it
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// `count` spaces, a block at a time; false when the client went away first.
bool send_spaces(int fd, std::uint64_t count) {
  // A 64 KiB block: 100000 spaces go out as 65536 then 34464, or in smaller pieces when send takes
  // less, since count shrinks only by what was sent.
  const std::string block(std::size_t{64} << 10, ' ');
  while (count > 0) {
    const std::size_t n = count < block.size() ? static_cast<std::size_t>(count) : block.size();
    const ssize_t sent = ::send(fd, block.data(), n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    count -= static_cast<std::uint64_t>(sent);
  }
  return true;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Only a trailing '\r' is stripped, since answer() has already split the head on CRLF.
std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Statuses not listed here, 429 say, still get a reason phrase so the status line stays well
    // formed.
    default: return "Status";
  }
}

}  // namespace

Reply result_reply(std::string_view result_json) {
  // No id yet: answer() inserts the request's id after the opening brace because echo_id is set.
  Reply reply = body_reply("{\"jsonrpc\":\"2.0\",\"result\":" + std::string(result_json) + "}");
  reply.echo_id = true;
  return reply;
}

Reply error_reply(std::string_view message) {
  // json_quote keeps a message with quotes or control characters valid JSON.
  Reply reply = body_reply("{\"error\":{\"code\":-32000,\"message\":" + core::json_quote(message) +
                           "},\"jsonrpc\":\"2.0\"}");
  reply.echo_id = true;
  return reply;
}

Reply body_reply(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

// answer() stores header names in lower case, so `name` must be lower case too; the first match
// wins and a missing header gives the empty string.
std::string Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

std::size_t Request::count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& header : headers) {
    if (header.first == name) ++n;
  }
  return n;
}

std::string Request::method() const {
  // Empty when the body is not JSON or has no string "method"; reply_for compares this with each
  // rule's method.
  auto value = core::parse_json(body);
  if (!value) return {};
  const core::JsonValue* method = value->find("method");
  return method != nullptr && method->is_string() ? *method->as_string() : std::string();
}

core::JsonValue Request::params() const {
  auto value = core::parse_json(body);
  if (!value) return {};
  const core::JsonValue* params = value->find("params");
  return params != nullptr ? *params : core::JsonValue();
}

FakeNode::FakeNode() {
  listener_ = loopback_listener(16, port_);
  // Started only after listener_ and port_ are set, since serve() polls listener_ from its first
  // pass.
  thread_ = std::thread([this] { serve(); });
}

FakeNode::~FakeNode() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so serve() and wait() both see it; the notify ends any reply delay at
    // once, and serve() notices within one 20 ms poll.
    stop_ = true;
  }
  stopping_.notify_all();
  // Joined before the listener is closed, so serve() never polls a closed descriptor.
  thread_.join();
  ::close(listener_);
}

std::string FakeNode::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void FakeNode::script(Reply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

std::vector<Request> FakeNode::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeNode::on(Match match, Reply reply, std::size_t times) {
  std::lock_guard lock(mutex_);
  // times 0 marks the rule unlimited; otherwise it answers `times` matching requests and is then
  // passed over.
  standing_.push_back(Standing{std::move(match), std::move(reply), times, times != 0});
}

void FakeNode::keep_open(bool keep) {
  std::lock_guard lock(mutex_);
  keep_open_ = keep;
}

void FakeNode::set_down(bool down) {
  std::lock_guard lock(mutex_);
  down_ = down;
}

std::size_t FakeNode::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void FakeNode::serve() {
  struct Open {
    int fd;
    std::size_t number;
  };
  std::vector<Open> open;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
    }
    std::vector<pollfd> waiting{{listener_, POLLIN, 0}};
    for (const Open& connection : open) waiting.push_back({connection.fd, POLLIN, 0});
    // The 20 ms timeout bounds how long a stop waits; a timeout or a failed poll just loops back
    // to the stop check.
    if (::poll(waiting.data(), waiting.size(), 20) <= 0) continue;
    // Requests on open connections first, in the order the connections came; then a new connection.
    std::vector<Open> still_open;
    for (std::size_t i = 0; i < open.size(); ++i) {
      // Slot 0 is the listener, so connection i sits at i + 1. A connection with no events is kept
      // as is; one with events is answered and closed unless answer() asks to keep it.
      if (waiting[i + 1].revents == 0 || answer(open[i].fd, open[i].number)) {
        still_open.push_back(open[i]);
      } else {
        ::close(open[i].fd);
      }
    }
    open = std::move(still_open);
    if ((waiting[0].revents & POLLIN) == 0) continue;
    // Every connection is answered on this one thread, so a reply delay or a slow client holds up
    // all the others.
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::size_t number = 0;
    {
      std::lock_guard lock(mutex_);
      // Numbers start at 1 and follow accept order; tests read them as Request::connection.
      number = ++accepted_;
    }
    if (answer(connection, number)) {
      open.push_back({connection, number});
    } else {
      ::close(connection);
    }
  }
  for (const Open& connection : open) ::close(connection.fd);
}

Reply FakeNode::reply_for(const Request& request) {
  std::lock_guard lock(mutex_);
  // Every request is recorded first, even while the node is down.
  requests_.push_back(request);
  if (down_) {
    Reply closed;
    closed.close = true;
    return closed;
  }
  if (!standing_.empty()) {
    const std::string method = request.method();
    const core::JsonValue params = request.params();
    // Rules are tried in the order they were added: the first with uses left, the same method and,
    // when it names params, equal params wins. For example on(m, r, 2) answers twice and the third
    // call falls through to the script.
    for (Standing& standing : standing_) {
      if (standing.limited && standing.left == 0) continue;
      if (standing.match.method != method) continue;
      if (standing.match.params && !(*standing.match.params == params)) continue;
      if (standing.limited) --standing.left;
      return standing.reply;
    }
  }
  // Scripted replies are used up first in, first out; past the end each request gets a JSON-RPC
  // error.
  if (script_.empty()) return error_reply("unscripted request");
  Reply reply = std::move(script_.front());
  script_.pop_front();
  return reply;
}

bool FakeNode::wait(int connection, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::unique_lock lock(mutex_);
      // Checks stop_ every 10 ms, so a delayed reply ends promptly when the node is destroyed.
      if (stopping_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; })) return false;
    }
    // A client that gave up has closed its end: a read then sees the end of the stream.
    pollfd peer{connection, POLLIN, 0};
    if (::poll(&peer, 1, 0) > 0) {
      char byte;
      // MSG_PEEK leaves any bytes the client sent in the stream; only a hang-up (a read of 0 or an
      // error) ends the wait.
      if (::recv(connection, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;
    }
  }
  return true;
}

bool FakeNode::answer(int connection, std::size_t number) {
  // Read the head, then as many body bytes as Content-Length says; give up after 30 s of silence (a
  // client that hangs up ends the wait at once).
  std::string data;
  std::size_t head_end = std::string::npos;
  std::size_t body_length = 0;
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const std::string head = lower(data.substr(0, head_end));
        // The head is lowered first, so the header name matches in any case; the leading CRLF
        // keeps the request line from matching, and 17 is the length of CRLF plus
        // "content-length:".
        const auto at = head.find("\r\ncontent-length:");
        if (at != std::string::npos) body_length = std::stoul(head.substr(at + 17));
      }
    }
    // A head ending at offset 40 with Content-Length 10 needs 40 + 4 + 10 = 54 bytes before
    // parsing starts.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) break;
    pollfd peer{connection, POLLIN, 0};
    if (::poll(&peer, 1, 30000) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(got));
    // Not HTTP (a TLS handshake, say): hang up at once rather than wait for a head that never comes.
    if (data[0] < 'A' || data[0] > 'Z') return false;
  }

  Request request;
  std::string_view head(data.data(), head_end);
  const auto first_end = head.find("\r\n");
  request.request_line = std::string(head.substr(0, first_end));
  // The request line is kept apart; header lines without a colon are dropped.
  head.remove_prefix(first_end == std::string_view::npos ? head.size() : first_end + 2);
  while (!head.empty()) {
    const auto end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      request.headers.emplace_back(lower(std::string(line.substr(0, colon))), trim(line.substr(colon + 1)));
    }
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
  }
  // Any bytes read past the body are discarded with `data`.
  request.body = data.substr(head_end + 4, body_length);
  request.connection = number;

  Reply reply = reply_for(request);
  // The request's id, or null when it is missing or the body is not JSON, goes right after the
  // brace, giving {"id":7,"jsonrpc":...}.
  if (reply.echo_id && reply.body.starts_with('{')) {
    const auto sent = core::parse_json(request.body);
    const core::JsonValue* id = sent ? sent->find("id") : nullptr;
    reply.body.insert(1, "\"id\":" + (id != nullptr ? core::to_json(*id) : std::string("null")) + ",");
  }
  bool keep = false;
  {
    std::lock_guard lock(mutex_);
    // Read under the lock because keep_open can change from the test's thread at any time.
    keep = keep_open_ && !reply.close_after;
  }
  // A close reply hangs up without writing anything.
  if (reply.close) return false;
  if (reply.head_delay.count() > 0 && !wait(connection, reply.head_delay)) return false;
  std::string head_text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  head_text += "Content-Type: application/json\r\n";
  if (!keep) head_text += "Connection: close\r\n";
  // Content-Length counts the trailing spaces, so the client reads them as part of the body.
  head_text += "Content-Length: " + std::to_string(reply.body.size() + reply.trailing_spaces) + "\r\n";
  for (const std::string& line : reply.headers) head_text += line + "\r\n";
  head_text += "\r\n";
  if (reply.cut_body) {
    // The head still promises the whole body, but only half follows before the hang-up.
    send_all(connection, head_text + reply.body.substr(0, reply.body.size() / 2));
    return false;
  }
  if (reply.stall_body) {
    send_all(connection, head_text + reply.body.substr(0, reply.body.size() / 2));
    (void)wait(connection, std::chrono::minutes(5));
    return false;
  }
  send_all(connection, head_text + reply.body);
  if (reply.trailing_spaces > 0 && !send_spaces(connection, reply.trailing_spaces)) return false;
  if (!reply.unasked_body.empty()) {
    if (!wait(connection, reply.unasked_after)) return false;
    // A second response the client never asked for, sent after unasked_after unless the client
    // hangs up first.
    send_all(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(reply.unasked_body.size()) + "\r\n\r\n" + reply.unasked_body);
  }
  // Tells serve() whether to keep the connection for more requests.
  return keep;
}

FullListener::FullListener() {
  // Backlog 0; the fillers below connect to this listener's own port.
  listener_ = loopback_listener(0, port_);
  // A backlog of 0 still queues one connection; the kernel drops connection attempts beyond what the
  // queue holds, so a few fillers that are never accepted leave later clients unanswered.
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) die("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    fillers_.push_back(fd);
  }
  // Let the first handshake finish so that the queue is full before the test connects.
  pollfd first{fillers_.front(), POLLOUT, 0};
  (void)::poll(&first, 1, 30000);
}

FullListener::~FullListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listener_);
}

std::string FullListener::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void serve_steady_chain(FakeNode& node) {
  // Each rule names no params, so it answers that method whatever the request carries.
  node.on(Match{"eth_chainId", std::nullopt}, result_reply(R"("0x7a69")"));
  node.on(Match{"eth_blockNumber", std::nullopt}, result_reply(R"("0x10")"));
  node.on(Match{"eth_getBlockByNumber", std::nullopt},
          result_reply(R"({"hash":"0x)" + std::string(64, 'a') + R"(","number":"0x10","timestamp":"0x65000000",)"
                       R"("difficulty":"0x0","parentHash":"0x)" + std::string(64, 'b') + R"("})"));
  node.on(Match{"eth_getBalance", std::nullopt}, result_reply(R"("0xde0b6b3a7640000")"));
}

}  // namespace corvan_testing
