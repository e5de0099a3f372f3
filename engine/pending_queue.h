#pragma once

// The website requests that wait for the person's decision in the wallet window. A website's connection
// thread queues a request and waits for the decision without holding the state's lock (ask_and_wait);
// the window lists the waiting requests (list_pending, serialize_pending) and decides one
// (decide_pending); the tick drops requests whose waiter is gone, 185 s after they were queued.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/site_rules.h"
#include "engine/http/client_watch.h"
#include "platform/clock.h"
#include "platform/poisonable_lock.h"

namespace engine {

// How long a website waits for the person's decision.
inline constexpr std::chrono::milliseconds approval_wait{180'000};
// How many website requests may wait for the person at once, all sites together: well below the bridge's
// connection limit, so that asks can never take every connection and keep answers that need no yes
// waiting.
inline constexpr std::size_t max_waiting_asks = 64;
// How often a waiting request looks whether its website's client is still connected: a page that
// abandons its asks gives their places back this soon.
inline constexpr std::chrono::milliseconds client_look_period{100};

// One waiting website request.
struct PendingRequest {
  std::uint64_t id = 0;             // from the queue's counter; never reused
  std::string origin;               // the website's Origin as received
  std::string host;                 // the Origin without its scheme and path
  core::Ask ask;                    // what is asked
  std::string title;                // site_request_title of the ask and the host
  std::vector<std::string> lines;   // site_request_sentences of the ask
  std::string yes;                  // the approving button's label
  std::int64_t created = 0;         // monotonic milliseconds when queued; never written out
  std::uint64_t created_unix = 0;
};

// What the queue's lock guards.
struct PendingEntries {
  std::uint64_t next_id = 0;                         // the last id given; the first request gets 1
  std::vector<PendingRequest> requests;              // in arrival order
  std::unordered_map<std::uint64_t, bool> answers;   // decisions not yet collected by their waiter
};

// The approval queue, one per engine, shared by the state and every waiting thread. Thread-safe.
struct PendingQueue {
  platform::PoisonableLock<PendingEntries> entries;
  std::condition_variable decided;  // woken when a decision is recorded; waited on through `entries`
  // How long ask_and_wait waits. Set before the queue is shared (tests shorten it); never changed after.
  std::chrono::milliseconds wait = approval_wait;
};

// What a website's request came to. None: no decision in time, or a poisoned queue. SiteWaiting and
// QueueFull: the request was never queued, since a request of its Origin already waits, or
// max_waiting_asks requests wait. ClientLeft: the website's client hung up before a decision; nobody is
// left to answer.
enum class Answer : std::uint8_t { Yes, No, None, SiteWaiting, QueueFull, ClientLeft };

// The host shown for an Origin: the text without Unicode white space at either end, then without a
// leading "https://" or, failing that, "http://" (exactly these, lower case), cut before the first '/'.
[[nodiscard]] std::string origin_host(std::string_view origin);

// The approving button's label for the ask's kind: "Connect", "Send", "Sign", "Switch" or "Show it".
[[nodiscard]] std::string_view yes_label(const core::Ask& ask);

// Queues `ask` from `origin` under the next id and blocks until the window decides it, queue.wait has
// passed on `clock`'s monotonic time, or `client` hangs up. Gives SiteWaiting at once, queueing nothing
// and taking no id, while a request of the same Origin (compared byte for byte) is listed; QueueFull
// likewise while max_waiting_asks requests are listed; ClientLeft likewise when the client has already
// hung up. A decision recorded before the waiter looks at the clock or the client wins over the deadline
// and the hang-up. On the deadline, or when the waiter sees its client gone (it looks every
// client_look_period), the request leaves the list. A poisoned queue gives None: nothing is queued when it
// is poisoned at the start; a request queued before the poisoning is left in the list.
// REQUIRES: the caller holds neither the state's lock nor the queue's, and keeps a handle of the queue
// for the call.
[[nodiscard]] Answer ask_and_wait(PendingQueue& queue, std::string_view origin, core::Ask ask,
                                  const platform::Clock& clock, const ClientWatch& client);

// Records the decision for the listed request `id` and wakes every waiter; true when it was listed. An
// id that is not listed (decided already, timed out, pruned, never given) or a poisoned queue: false,
// and nothing is recorded.
[[nodiscard]] bool decide_pending(PendingQueue& queue, std::uint64_t id, bool yes);

// A copy of the waiting requests in arrival order; empty when the queue is poisoned.
[[nodiscard]] std::vector<PendingRequest> list_pending(PendingQueue& queue);

// The window's JSON of a list: an array of objects with ask (core::ask_json), created_unix, host, id,
// lines, origin, title and yes (sorted by name); `created` is not written.
[[nodiscard]] core::JsonValue serialize_pending(std::span<const PendingRequest> requests);

}  // namespace engine
