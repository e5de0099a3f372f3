// The node client's HTTP exchange over libcurl, behind transport_api.h. Built as a module of its own and
// loaded at the first node request. It uses no C++ library facility (memory comes from calloc, the one
// global set-up from pthread_once), so that it needs no C++ runtime of its own and none crosses to the
// program that loads it.

#include <curl/curl.h>
#include <poll.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "transport/transport_api.h"

namespace {

void global_init() { curl_global_init(CURL_GLOBAL_DEFAULT); }

pthread_once_t global_once = PTHREAD_ONCE_INIT;

// The libcurl handle and what its options point at; configured once, reused for every exchange so that
// libcurl may keep the connection. The handle is made anew (closing its connection) when the connection
// may not be used again.
struct Transport {
  CURL* handle;
  curl_slist* headers;
  char* url;  // copied: a new handle is set up from it
  long connect_ms;
  long whole_ms;
  // The HTTP/1 connection kept after the last exchange, to be looked at before it is used again;
  // CURL_SOCKET_BAD when none is kept (or it speaks HTTP/2, whose answers name their requests).
  curl_socket_t kept;
  char error_buffer[CURL_ERROR_SIZE];
  char setup_error[256];  // a setting libcurl refused: every exchange fails with it
};

// One exchange as libcurl delivers it.
struct Exchange {
  CURL* handle;
  CorvanBodyLength length;
  CorvanBodySink sink;
  void* user;
  size_t limit;
  size_t received;  // head and body bytes so far
  bool too_large;
  bool sent;
  long status;     // of the head being read
  bool head_done;  // a final (non-1xx) head has been read whole: what follows is the body
  bool body_begun;  // the body's length (when the head gave one) has been told
};

void copy_text(char* to, size_t size, const char* text) {
  std::strncpy(to, text, size - 1);
  to[size - 1] = '\0';
}

// Counts `size` more bytes of answer; false (and the exchange marked) when they pass the limit.
bool take(Exchange& exchange, size_t size) {
  if (size > exchange.limit - exchange.received) {
    exchange.too_large = true;
    return false;
  }
  exchange.received += size;
  return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (!take(*exchange, n)) return 0;  // anything but n makes libcurl end the exchange
  if (!exchange->body_begun) {
    exchange->body_begun = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(exchange->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<size_t>(announced) <= exchange->limit) {
      exchange->length(exchange->user, static_cast<size_t>(announced));
    }
  }
  exchange->sink(exchange->user, data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (!take(*exchange, n)) return 0;
  if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
    const char* space = static_cast<const char*>(std::memchr(data, ' ', n));
    exchange->status = 0;
    if (space != nullptr) {
      for (const char* c = space + 1; c < data + n && *c >= '0' && *c <= '9'; ++c) {
        exchange->status = exchange->status * 10 + (*c - '0');
      }
    }
  } else if ((n == 2 && std::memcmp(data, "\r\n", 2) == 0) || (n == 1 && data[0] == '\n')) {
    // An interim 1xx head is followed by another head, not by the body.
    if (exchange->status >= 200) exchange->head_done = true;
  }
  return n;
}

// Called once the connection is established or reused, TLS handshake included, before the request is sent.
int on_request_start(void* user, char*, char*, int, int) {
  static_cast<Exchange*>(user)->sent = true;
  return CURL_PREREQFUNC_OK;
}

constexpr const char* not_created = "the HTTP client could not be created";

// A new libcurl handle for `t`, configured; a refusal is kept in setup_error.
void set_up(Transport* t) {
  t->kept = CURL_SOCKET_BAD;
  t->handle = curl_easy_init();
  if (t->handle == nullptr) {
    copy_text(t->setup_error, sizeof t->setup_error, not_created);
    return;
  }
  const auto set = [t](CURLcode code) {
    if (code != CURLE_OK && t->setup_error[0] == '\0') {
      copy_text(t->setup_error, sizeof t->setup_error, curl_easy_strerror(code));
    }
  };
  CURL* h = t->handle;
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->error_buffer));
  set(curl_easy_setopt(h, CURLOPT_URL, t->url));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  // An empty proxy and "*" for no-proxy: the proxy variables of the environment are never used.
  set(curl_easy_setopt(h, CURLOPT_PROXY, ""));
  set(curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, t->connect_ms));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, t->whole_ms));
  // No signals: time-outs must work in a process with many threads.
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  // A status of 400 or more ends the exchange before its body is read.
  set(curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L));
  set(curl_easy_setopt(h, CURLOPT_POST, 1L));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, t->headers));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_request_start));
  // One connection in the pool: after an exchange on a fresh connection the older one is closed, so the
  // one kept is always the last exchange's, the one looked at before reuse.
  set(curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L));
}

void* open_transport(const char* url, long connect_ms, long whole_ms) {
  pthread_once(&global_once, global_init);
  auto* t = static_cast<Transport*>(std::calloc(1, sizeof(Transport)));
  if (t == nullptr) return nullptr;
  t->kept = CURL_SOCKET_BAD;
  t->connect_ms = connect_ms;
  t->whole_ms = whole_ms;
  t->url = strdup(url);
  t->headers = curl_slist_append(t->headers, "Content-Type: application/json");
  // libcurl would add "Expect: 100-continue" to larger bodies; the empty value removes it, so every
  // request is one plain POST.
  curl_slist* both = t->headers != nullptr ? curl_slist_append(t->headers, "Expect:") : nullptr;
  if (t->url == nullptr || both == nullptr) {
    copy_text(t->setup_error, sizeof t->setup_error, not_created);
    return t;
  }
  t->headers = both;
  set_up(t);
  return t;
}

void close_transport(void* transport) {
  auto* t = static_cast<Transport*>(transport);
  if (t == nullptr) return;
  if (t->handle != nullptr) curl_easy_cleanup(t->handle);
  curl_slist_free_all(t->headers);
  std::free(t->url);
  std::free(t);
}

// Closes the kept connection with the handle that holds it, and sets up a new handle.
void drop_connection(void* transport) {
  auto* t = static_cast<Transport*>(transport);
  if (t == nullptr || t->handle == nullptr) return;
  curl_easy_cleanup(t->handle);
  t->handle = nullptr;
  set_up(t);
}

// Whether anything waits on the kept connection: bytes nobody asked for, its end, or a fault.
bool unasked_waiting(curl_socket_t socket) {
  pollfd waiting{socket, POLLIN, 0};
  return ::poll(&waiting, 1, 0) != 0;
}

void post(void* transport, const char* body, size_t size, int fresh, size_t limit, CorvanBodyLength length,
          CorvanBodySink sink, void* user, CorvanOutcome* outcome) {
  auto* t = static_cast<Transport*>(transport);
  outcome->failure = corvan_failure_none;
  outcome->sent = 0;
  outcome->description[0] = '\0';
  if (t->setup_error[0] != '\0') {
    outcome->failure = corvan_failure_transport;
    copy_text(outcome->description, sizeof outcome->description, t->setup_error);
    return;
  }
  // libcurl takes a kept connection with bytes waiting for alive, and would read them as this answer.
  if (t->kept != CURL_SOCKET_BAD && unasked_waiting(t->kept)) drop_connection(t);
  if (t->handle == nullptr) {
    outcome->failure = corvan_failure_transport;
    copy_text(outcome->description, sizeof outcome->description, t->setup_error);
    return;
  }
  Exchange exchange{t->handle, length, sink, user, limit, 0, false, false, 0, false, false};
  CURL* h = t->handle;
  t->kept = CURL_SOCKET_BAD;
  t->error_buffer[0] = '\0';
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, fresh != 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  const CURLcode code = curl_easy_perform(h);
  // The body belongs to the caller and dies after this call; libcurl must not keep a pointer to it.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  outcome->sent = exchange.sent ? 1 : 0;
  if (code == CURLE_OK && !exchange.too_large) {
    long version = 0;
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
        (version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1) &&
        curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK) {
      t->kept = socket;
    }
    return;
  }
  if (exchange.too_large) {
    outcome->failure = corvan_failure_too_large;
  } else {
    copy_text(outcome->description, sizeof outcome->description,
              t->error_buffer[0] != '\0' ? t->error_buffer : curl_easy_strerror(code));
    // Once the head is in, what fails is the reading of the body.
    if (exchange.head_done && code != CURLE_HTTP_RETURNED_ERROR) {
      outcome->failure = code == CURLE_OPERATION_TIMEDOUT ? corvan_failure_body_timeout : corvan_failure_body_broken;
    } else {
      outcome->failure = corvan_failure_transport;
    }
  }
  // Nothing is trusted on a connection after a failed exchange.
  drop_connection(t);
}

constexpr CorvanTransportApi api = {corvan_transport_version, open_transport, close_transport, post, drop_connection};

}  // namespace

extern "C" __attribute__((visibility("default"))) const CorvanTransportApi* corvan_transport_api(void) { return &api; }
