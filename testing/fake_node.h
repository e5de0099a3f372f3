#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"

namespace corvan_testing {

// One scripted answer of the fake node.
struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::string> headers;        // extra header lines, such as "Location: ..."
  std::chrono::milliseconds head_delay{0}; // wait this long before answering, or until the client hangs up
  bool stall_body = false;                 // send the head and half the body, then nothing until the client
                                           // hangs up
  bool cut_body = false;                   // send the head and half the body, then close the connection
  bool close = false;                      // close the connection without answering
  bool close_after = false;                // answer in full, then close the connection (also when the node
                                           // keeps connections open)
  std::uint64_t trailing_spaces = 0;       // after the body, this many spaces (white space a JSON reader
                                           // skips), streamed without being held in memory; sending stops
                                           // when the client hangs up
  bool echo_id = false;                    // the body is a JSON object: "id" and the request's id (null
                                           // when it has none) go in as its first member
  std::string unasked_body;                // when not empty: unasked_after after the answer, a second
  std::chrono::milliseconds unasked_after{0};  // answer (200, this body) on the same connection, unasked
};

// 200 with {"id":ID,"jsonrpc":"2.0","result":<result_json>}, ID the request's id.
[[nodiscard]] Reply result_reply(std::string_view result_json);
// 200 with a JSON-RPC error whose message is the given text, carrying the request's id.
[[nodiscard]] Reply error_reply(std::string_view message);
// 200 with the body exactly as given.
[[nodiscard]] Reply body_reply(std::string body);

// What the fake node was sent.
struct Request {
  std::string request_line;                                 // "POST / HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed
  std::string body;
  std::size_t connection = 0;  // which accepted connection brought it, counted from 1

  // The value of the header `name` (lower case); empty when absent.
  [[nodiscard]] std::string header(std::string_view name) const;
  [[nodiscard]] std::size_t count(std::string_view name) const;
  // The body's `method` and `params`; null when the body is not a JSON-RPC request.
  [[nodiscard]] std::string method() const;
  [[nodiscard]] core::JsonValue params() const;
};

// Which requests a standing answer of the fake node applies to: the JSON-RPC method, and when given the
// params too (compared as parsed values, so spacing and member order do not matter).
struct Match {
  std::string method;
  std::optional<core::JsonValue> params;
};

// A small HTTP/1.1 server on 127.0.0.1 and a free port that records what it was sent and answers each
// request with, in this order: the first standing answer (`on`) whose match fits and whose count is not
// used up; else the next reply of the sequence (`script`); else a JSON-RPC error "unscripted request".
// By default every answer closes its connection; with `keep_open(true)` connections stay open (HTTP/1.1
// keep-alive) until the client closes them or a reply closes them (`close`, `close_after`, `cut_body`,
// `stall_body`), and several may be open at once. Requests are answered one at a time, on one thread.
// Scripting, settings and reading the record are thread-safe; the server runs until destruction.
class FakeNode {
 public:
  FakeNode();
  ~FakeNode();
  FakeNode(const FakeNode&) = delete;
  FakeNode& operator=(const FakeNode&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string url() const;

  // Appends `reply` to the sequence.
  void script(Reply reply);
  // A standing answer: requests that fit `match` get `reply`, at most `times` of them (0: every one).
  void on(Match match, Reply reply, std::size_t times = 0);
  // Whether connections stay open after an answer; takes effect from the next answer on.
  void keep_open(bool keep);
  // While down, every request is recorded and its connection closed without an answer, as by a node that
  // is not serving; standing answers and the script are left for when it is up again.
  void set_down(bool down);

  [[nodiscard]] std::vector<Request> requests() const;
  // How many connections were accepted so far.
  [[nodiscard]] std::size_t accepted() const;

 private:
  struct Standing {
    Match match;
    Reply reply;
    std::size_t left;  // answers left when limited
    bool limited;
  };

  void serve();
  // Reads one request on `connection` and answers it; true when the connection stays open for another.
  bool answer(int connection, std::size_t number);
  Reply reply_for(const Request& request);
  // Waits up to `limit`; false when the node is stopping or the client hung up.
  bool wait(int connection, std::chrono::milliseconds limit);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;                 // guarded by mutex_
  std::deque<Reply> script_;          // guarded by mutex_
  std::vector<Standing> standing_;    // guarded by mutex_
  bool keep_open_ = false;            // guarded by mutex_
  bool down_ = false;                 // guarded by mutex_
  std::size_t accepted_ = 0;          // guarded by mutex_
  std::vector<Request> requests_;     // guarded by mutex_
  std::thread thread_;
};

// A loopback listener whose accept queue is full: a connection attempt to it is never answered, so a
// client runs into its connect time-out.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  [[nodiscard]] std::string url() const;

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// Answers to every request of a chain-watch step, so that each step succeeds: chain 31337 at head 16, one
// fixed block for every height asked, and a balance of 1 CVN.
void serve_steady_chain(FakeNode& node);

}  // namespace corvan_testing
