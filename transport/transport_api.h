#pragma once

// The plain C interface between the node client (rpc/) and its HTTP transport, a module of its own that
// the node client loads at its first request (rpc/transport_loader.h): a program that never asks a node
// never loads libcurl and the libraries it pulls in. Only C types cross, so the module and the program may
// each carry their own C++ runtime.

#include <stddef.h>

extern "C" {

// Changed whenever the structures or calls below change; the loader refuses a module of another version.
inline constexpr unsigned corvan_transport_version = 2;

// Why an exchange failed.
enum CorvanFailure : int {
  corvan_failure_none = 0,
  corvan_failure_transport = 1,     // before the answer's body: URL, connection, TLS, time-out, status >= 400
  corvan_failure_body_timeout = 2,  // the time-out struck while the body was read
  corvan_failure_body_broken = 3,   // the body could not be read whole (a cut connection)
  corvan_failure_too_large = 4,     // the answer (head and body) passed its limit; reading stopped there
};

struct CorvanOutcome {
  int failure;       // a CorvanFailure
  int sent;          // the connection (TLS included) stood and the request was about to go out
  char description[512];  // the HTTP client's own description of a failure; empty after a success
};

// Takes `size` bytes of the answer's body, in order; its bytes are valid during the call only.
typedef void (*CorvanBodySink)(void* user, const char* data, size_t size);
// Told, before the first bytes of a body, how long the head says the body is (only when it says, and
// within the exchange's limit), so that the bytes can be taken into one buffer of that size.
typedef void (*CorvanBodyLength)(void* user, size_t size);

struct CorvanTransportApi {
  unsigned version;
  // A transport for `url` with the connect and whole-exchange limits in milliseconds; null only when memory
  // ran out. A setting the HTTP client refuses is reported by every exchange as a transport failure.
  void* (*open)(const char* url, long connect_ms, long whole_ms);
  void (*close)(void* transport);
  // One POST of `body` (its `size` bytes, which must stay valid during the call); the body of the answer
  // goes to `sink`, its announced length first to `length`. `fresh`: on a connection of its own, never
  // one kept from an earlier exchange. At most `limit` bytes of answer, head and body together, are taken.
  // At most one connection is kept between exchanges, and only after an exchange that succeeded. An
  // HTTP/1 connection is kept only while nothing waits on it unasked: when bytes (or its end) arrived
  // after the last answer, it is closed before the next exchange, which opens a new one, so that an
  // answer nobody asked for is never read as the next one's.
  void (*post)(void* transport, const char* body, size_t size, int fresh, size_t limit, CorvanBodyLength length,
               CorvanBodySink sink, void* user, CorvanOutcome* outcome);
  // Closes the connection kept from earlier exchanges, if any: the next exchange opens a new one. For an
  // answer its reader found wrong, after which nothing more is trusted on that connection.
  void (*drop)(void* transport);
};

// The one symbol the module exports.
const CorvanTransportApi* corvan_transport_api(void);
typedef const CorvanTransportApi* (*CorvanTransportEntry)(void);
inline constexpr const char* corvan_transport_entry = "corvan_transport_api";

}  // extern "C"
