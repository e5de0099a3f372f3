// One exchange over a real loopback connection: the test's raw bytes in, serve_request with a recording
// handler, the raw answer out.
#include "engine/http/http_server.h"

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/loopback_client.h"
#include "platform/tcp.h"

namespace {

using engine::HttpRequest;
using engine::HttpResponse;
using corvan_testing::LoopbackClient;
using Headers = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

class RecordingHandler final : public engine::Handler {
 public:
  explicit RecordingHandler(HttpResponse response) : response_(std::move(response)) {}
  [[nodiscard]] HttpResponse handle(HttpRequest request) const override {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    return response_;
  }
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  const HttpResponse response_;
  mutable std::mutex mutex_;
  mutable std::vector<HttpRequest> requests_;  // guarded by mutex_
};

const std::string ok_answer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nCache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n{\"ok\":true}";

// How a client behaves on one connection.
struct Client {
  std::string bytes;
  bool finish_sending = true;               // end its sending after the bytes (else it waits, silent)
  std::size_t piece = 0;                    // >0: sent in pieces of this size, with a short pause between
  std::chrono::milliseconds timeout = 10s;  // the server's time limit for the request
};

class HttpServerTest : public ::testing::Test {
 protected:
  // Runs one exchange and gives the raw answer, empty when the connection closed without one.
  std::string exchange(const Client& client, HttpResponse response = engine::json_response(200, ok_json())) {
    handler_.emplace(std::move(response));
    auto listener = platform::TcpListener::listen_loopback(0);
    if (!listener) {
      ADD_FAILURE() << listener.error().message;
      return {};
    }
    auto connected = LoopbackClient::connect(listener->port());
    if (!connected) {
      ADD_FAILURE() << connected.error().message;
      return {};
    }
    LoopbackClient& raw = *connected;
    auto accepted = listener->accept();
    if (!accepted) {
      ADD_FAILURE() << accepted.error().message;
      return {};
    }
    std::thread server([&] { engine::serve_request(std::move(*accepted), *handler_, client.timeout); });
    // A refused send is no failure here: a server may close early, and the answer shows what it did.
    if (client.piece == 0) {
      (void)raw.send(client.bytes);
    } else {
      for (std::size_t at = 0; at < client.bytes.size(); at += client.piece) {
        (void)raw.send(std::string_view(client.bytes).substr(at, client.piece));
        std::this_thread::sleep_for(1ms);  // far below the time-out: each piece is a read of its own
      }
    }
    if (client.finish_sending) raw.finish_sending();
    std::string answer = raw.read_all();
    server.join();
    return answer;
  }
  std::vector<HttpRequest> requests() const { return handler_->requests(); }

  static core::JsonValue ok_json() {
    core::JsonValue ok = core::JsonValue::object();
    ok.set("ok", core::JsonValue::boolean(true));
    return ok;
  }

  std::optional<RecordingHandler> handler_;
};

struct RequestCase {
  std::string why;
  std::string bytes;
  HttpRequest expected;
};

TEST_F(HttpServerTest, ReadsTheRequestLineHeadersAndBodyAsSent) {
  const std::string mib(engine::max_body_bytes, 'b');
  const RequestCase cases[] = {
      {"empty request line", "\r\n\r\n", {"", "/", {}, ""}},
      {"one word", "GET\r\n\r\n", {"GET", "/", {}, ""}},
      {"two words", "get /t/x\r\n\r\n", {"get", "/t/x", {}, ""}},
      {"three words, query kept undecoded", "POST /a%20b?x=1&y=2 HTTP/1.1\r\n\r\n", {"POST", "/a%20b?x=1&y=2", {}, ""}},
      {"tabs, extra words and Unicode white space", "\t PUT\xe3\x80\x80/p\tHTTP/1.0 more\n\n", {"PUT", "/p", {}, ""}},
      {"a line cut by the end of the stream", "GET /cut", {"GET", "/cut", {}, ""}},
      {"header names lower-cased and trimmed, values trimmed",
       "GET / HTTP/1.1\r\nX-Custom-NAME : \t two  words \r\nHost:127.0.0.1:9\r\n\r\n",
       {"GET", "/", {{"x-custom-name", "two  words"}, {"host", "127.0.0.1:9"}}, ""}},
      {"a line without a colon is skipped, the next one read",
       "GET / HTTP/1.1\r\nno colon here\r\nA: 1\r\nA: 2\r\nEmpty:\r\n\r\n",
       {"GET", "/", {{"a", "1"}, {"a", "2"}, {"empty", ""}}, ""}},
      {"a line of white space ends the head", "GET / HTTP/1.1\r\nA: 1\r\n \t\r\nB: 2\r\n\r\n",
       {"GET", "/", {{"a", "1"}}, ""}},
      {"content-length with a plus", "POST / HTTP/1.1\r\nContent-Length: +12\r\n\r\nhello world!",
       {"POST", "/", {{"content-length", "+12"}}, "hello world!"}},
      {"content-length with a letter is 0", "POST / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n",
       {"POST", "/", {{"content-length", "12a"}}, ""}},
      {"negative content-length is 0", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
       {"POST", "/", {{"content-length", "-1"}}, ""}},
      {"empty content-length is 0", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n",
       {"POST", "/", {{"content-length", ""}}, ""}},
      {"a plus alone is 0", "POST / HTTP/1.1\r\nContent-Length: +\r\n\r\n", {"POST", "/", {{"content-length", "+"}}, ""}},
      {"content-length past 64 bits is 0", "POST / HTTP/1.1\r\ncontent-length: 18446744073709551616\r\n\r\n",
       {"POST", "/", {{"content-length", "18446744073709551616"}}, ""}},
      {"the last content-length counts", "POST / HTTP/1.1\r\nContent-Length: 100\r\nCONTENT-LENGTH: 3\r\n\r\nabc",
       {"POST", "/", {{"content-length", "100"}, {"content-length", "3"}}, "abc"}},
      {"a body of exactly 1 MiB", "POST /big HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + mib,
       {"POST", "/big", {{"content-length", "1048576"}}, mib}},
      {"the end of the stream in the headers ends them", "GET /h HTTP/1.1\r\nA: 1\r\nB: 2",
       {"GET", "/h", {{"a", "1"}, {"b", "2"}}, ""}},
      {"bytes that are not UTF-8 end the headers", "GET / HTTP/1.1\r\nA: 1\r\nB: \xff\r\n\r\n",
       {"GET", "/", {{"a", "1"}}, ""}},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(exchange({c.bytes}), ok_answer);
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.expected.method);
    EXPECT_EQ(seen[0].path, c.expected.path);
    EXPECT_EQ(seen[0].headers, c.expected.headers);
    EXPECT_EQ(seen[0].body.size(), c.expected.body.size());
    EXPECT_TRUE(seen[0].body == c.expected.body);
  }
}

TEST_F(HttpServerTest, AnnouncedBodyOverOneMebibyteIsRefusedUnreadWithoutTheHandler) {
  // The body is never sent: a server that waited for it would time out and give no answer at all.
  const std::string answer =
      exchange({"POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", false, 0, 2s});
  EXPECT_EQ(answer, corvan_testing::http_answer(400, "Bad Request", "application/json",
                                                    R"({"error":"body too large"})"));
  EXPECT_TRUE(requests().empty());
}

TEST_F(HttpServerTest, ClosesWithoutAnAnswerWhenNoWholeRequestArrives) {
  struct Case {
    std::string why;
    Client client;
  };
  const Case cases[] = {
      {"nothing at all, then the end of the stream", {""}},
      {"a request line that is not UTF-8", {"GET /\xc3\x28 HTTP/1.1\r\n\r\n"}},
      {"a body shorter than announced, then a close", {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort"}},
      {"a client that sends nothing", {"", false, 0, 100ms}},
      {"a stall inside the body", {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", false, 0, 100ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(exchange(c.client), "");
    EXPECT_TRUE(requests().empty());
  }
}

TEST_F(HttpServerTest, AStallInsideTheHeadersEndsThemAndTheRequestIsHandled) {
  EXPECT_EQ(exchange({"GET /s HTTP/1.1\r\nA: 1\r\n", false, 0, 100ms}), ok_answer);
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (HttpRequest{"GET", "/s", {{"a", "1"}}, ""}));
}

// The time limit is for the whole request and the whole response, not for one read or write: a client
// that trickles its bytes, or takes the answer slowly or not at all, frees the thread once it has passed.
TEST(HttpServerTimeLimitTest, ATricklingOrNonReadingClientHoldsTheThreadNoLongerThanTheLimit) {
  struct Case {
    std::string why;
    std::string request;      // sent at once
    bool trickle;             // then one more header byte every 20 ms, for as long as the server reads
    std::size_t answer_size;  // the handler's body; the client never reads the answer
    bool answered;            // whether the handler is called
  };
  const Case cases[] = {
      {"a request line that never ends", "GET /", true, 10, false},
      {"a header that never ends", "GET / HTTP/1.1\r\nX: ", true, 10, true},
      {"an answer far larger than the socket's buffers, never read", "GET / HTTP/1.1\r\n\r\n", false,
       64 << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    RecordingHandler handler({200, "application/octet-stream", std::string(c.answer_size, 'a'), std::nullopt});
    auto listener = platform::TcpListener::listen_loopback(0);
    ASSERT_TRUE(listener.has_value());
    auto client = LoopbackClient::connect(listener->port());
    ASSERT_TRUE(client.has_value());
    auto accepted = listener->accept();
    ASSERT_TRUE(accepted.has_value());
    std::promise<void> served;
    auto done = served.get_future();
    std::thread server([&] {
      engine::serve_request(std::move(*accepted), handler, 300ms);
      served.set_value();
    });
    ASSERT_TRUE(client->send(c.request));
    // Liveness, with room for a loaded machine: the client alone would keep the exchange for ever.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (done.wait_for(20ms) != std::future_status::ready && std::chrono::steady_clock::now() < give_up) {
      if (c.trickle) (void)client->send("x");
    }
    const bool ended = done.wait_for(0s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the exchange outlived its time limit";
    if (!ended) client->reset();  // lets the server go, so the test ends
    server.join();
    EXPECT_EQ(handler.requests().size(), c.answered ? 1u : 0u);
  }
}

// A head is the request line and the header lines up to and including the line that ends it.
TEST_F(HttpServerTest, AHeadOfAtMost64KiBIsAnsweredAndOneByteMoreClosesTheConnection) {
  struct Case {
    std::string why;
    std::function<std::string(std::size_t)> head;  // a head of exactly the given size
    std::size_t piece;
  };
  const auto long_header = [](std::size_t size) {
    const std::string start = "GET / HTTP/1.1\r\nX: ";
    return start + std::string(size - start.size() - 4, 'v') + "\r\n\r\n";
  };
  const Case cases[] = {
      {"one long header line", long_header, 0},
      {"one long request line",
       [](std::size_t size) { return "GET /" + std::string(size - 18, 'p') + " HTTP/1.1\r\n\r\n"; }, 0},
      {"many short header lines, ended by a line of spaces",
       [](std::size_t size) {
         std::string head = "GET / HTTP/1.1\r\n";
         while (head.size() + 9 + 2 <= size) head += "A: 1234\r\n";
         return head + std::string(size - head.size() - 2, ' ') + "\r\n";
       },
       0},
      {"one long header line, in small pieces", long_header, 1000},
  };
  const std::size_t limit = engine::max_head_bytes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string at_limit = c.head(limit);
    ASSERT_EQ(at_limit.size(), limit);
    EXPECT_EQ(exchange({at_limit, true, c.piece}), ok_answer);
    EXPECT_EQ(requests().size(), 1u);

    const std::string over = c.head(limit + 1);
    ASSERT_EQ(over.size(), limit + 1);
    EXPECT_EQ(exchange({over, true, c.piece}), "") << "one byte more";
    EXPECT_TRUE(requests().empty());
  }
}

TEST_F(HttpServerTest, WritesTheHeadAndBodyByteForByte) {
  struct Case {
    std::string why;
    HttpResponse response;
    std::string bytes;
  };
  const Case cases[] = {
      {"200 with a JSON body", engine::json_response(200, ok_json()), ok_answer},
      {"302 has the reason Status", {302, "text/plain", "", std::nullopt},
       "HTTP/1.1 302 Status\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
       "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n"},
      {"a CORS origin adds five lines before the empty one, the last origin given",
       engine::with_cors(engine::with_cors(engine::json_response(200, ok_json()), "https://old.example"),
                         "https://site.example"),
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nCache-Control: no-store\r\n"
       "X-Content-Type-Options: nosniff\r\nConnection: close\r\nAccess-Control-Allow-Origin: https://site.example\r\n"
       "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\n"
       "Access-Control-Max-Age: 600\r\nVary: Origin\r\n\r\n{\"ok\":true}"},
      {"not_found", engine::not_found(),
       corvan_testing::http_answer(404, "Not Found", "application/json", R"({"error":"not found"})")},
      {"binary body bytes as they are", {200, "image/png", std::string("\x89PNG\0\r\n", 7), std::nullopt},
       corvan_testing::http_answer(200, "OK", "image/png", std::string("\x89PNG\0\r\n", 7))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(exchange({"GET / HTTP/1.1\r\n\r\n"}, c.response), c.bytes);
  }
}

// A handler that looks at its client while it works, as one waiting for a person would: until the client
// hangs up when `wait_for_leaving`, else once.
class WatchingHandler final : public engine::Handler {
 public:
  explicit WatchingHandler(bool wait_for_leaving) : wait_for_leaving_(wait_for_leaving) {}
  [[nodiscard]] HttpResponse handle(HttpRequest request) const override {
    return handle_watched(std::move(request), engine::ClientWatch());
  }
  [[nodiscard]] HttpResponse handle_watched(HttpRequest, const engine::ClientWatch& client) const override {
    saw_leaving = client.hung_up();
    while (wait_for_leaving_ && !saw_leaving) {
      std::this_thread::sleep_for(1ms);
      saw_leaving = client.hung_up();
    }
    return engine::json_response(200, core::JsonValue::object());
  }
  mutable bool saw_leaving = false;  // read after the exchange's thread has ended

 private:
  bool wait_for_leaving_;
};

// A client that ends its sending can still read, so the answer left unwritten shows as no bytes at all;
// one that sends more after its request is still there, and is answered.
TEST(HttpServerWatchTest, AHandlerThatSawItsClientHangUpAnswersNothing) {
  struct Case {
    std::string why;
    std::string bytes;
    bool finish_sending;
    bool answered;
  };
  const Case cases[] = {
      {"the client ended its sending", "POST /rpc HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", true, false},
      {"a second request follows the first", "POST /rpc HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}GET / HTTP/1.1\r\n\r\n",
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WatchingHandler handler(c.finish_sending);
    auto listener = platform::TcpListener::listen_loopback(0);
    ASSERT_TRUE(listener.has_value());
    auto client = LoopbackClient::connect(listener->port());
    ASSERT_TRUE(client.has_value());
    auto accepted = listener->accept();
    ASSERT_TRUE(accepted.has_value());
    ASSERT_TRUE(client->send(c.bytes));
    if (c.finish_sending) client->finish_sending();
    std::thread server([&] { engine::serve_request(std::move(*accepted), handler); });
    if (c.answered) {
      EXPECT_TRUE(client->read_all().starts_with("HTTP/1.1 200 OK\r\n"));
    } else {
      EXPECT_EQ(client->read_all(), "");
    }
    server.join();
    EXPECT_EQ(handler.saw_leaving, !c.answered);
  }
}

TEST(ReasonPhraseTest, NamesTheKnownStatusesAndStatusForEveryOther) {
  const std::pair<std::uint16_t, std::string_view> cases[] = {
      {200, "OK"},        {204, "No Content"}, {400, "Bad Request"}, {403, "Forbidden"},
      {404, "Not Found"}, {409, "Conflict"},   {500, "Internal Server Error"},
      {201, "Status"},    {302, "Status"},     {0, "Status"},
  };
  for (const auto& [status, reason] : cases) EXPECT_EQ(engine::reason_phrase(status), reason) << status;
}

}  // namespace
