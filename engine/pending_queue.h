#pragma once

// The website requests that wait for the person's decision in the wallet window.

#include <condition_variable>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/site_rules.h"
#include "platform/poisonable_lock.h"

namespace engine {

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
  std::condition_variable decided;  // woken when a decision is recorded
};

}  // namespace engine
