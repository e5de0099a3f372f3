#pragma once

// All mutable state of the engine, in one record behind one poisonable lock in a shared block. Every
// thread that reads or changes anything holds the lock for its whole piece of work, the node and signer
// requests of the person's own calls included; the tick alone copies what it needs and asks the node
// without the lock, so that a silent node never holds up the window. Lock order: the state's lock before
// the approval queue's and before the signer client's; never the reverse, and never those two together.
// The signer client may also be taken alone, without the state's lock (api/lock while another call holds
// the state; see catch_up_with_signer).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/chain.h"
#include "core/json.h"
#include "core/settlement.h"
// Upward, kept: the state holds the watcher's view by value, and chain_watch.h includes nothing of engine/.
#include "engine/chain/chain_watch.h"
#include "engine/data_files.h"
#include "engine/forwarded_reads.h"
#include "engine/pending_queue.h"
#include "engine/quote.h"
#include "engine/signer_client.h"
#include "platform/file_system.h"
#include "platform/poisonable_lock.h"

namespace engine {

// The fields in the order start-up fills them. Owned by the main thread until it is shared; from then on
// reached only through the lock. Thread-compatible (the lock makes it shared).
struct EngineState {
  std::string data_dir;                    // never changes
  platform::FileSystem& files;             // where the data files are written; outlives the state
  Settings settings;                       // mirrored in settings.json
  core::Network network;                   // the network row in use
  std::vector<Sent> history;               // oldest first; mirrored in history.json
  WatchView watch_view;                    // written by watch_step only
  core::Policy policy;                     // never changes
  std::vector<Site> sites;                 // mirrored in sites.json
  std::optional<std::string> ui_dir;       // the window's static files; never changes
  std::int64_t last_activity = 0;          // monotonic milliseconds of the person's last POST call
  std::optional<WatchFile> watch;          // present: the wallet is watch-only
  core::JsonValue signer_status;           // the signer's last status answer, unchecked
  std::uint64_t signer_events_seen = 0;    // the signer client's lock events that signer_status follows
  std::unordered_map<std::string, Quote> quotes;  // open send quotes by id
  std::shared_ptr<PendingQueue> pending;   // shared with waiting website threads; its own lock
  SignerClient signer_client;              // its own lock
  std::uint16_t bridge_port = 0;           // 0: no bridge; never changes
  // The node clients kept for the reads websites forward; its own lock, never replaced.
  std::shared_ptr<ForwardedReads> forwarded_reads = std::make_shared<ForwardedReads>();
};

// The shared block (declared with the chain watcher; the tick thread holds a handle): handles are
// std::shared_ptr<SharedState>, one per thread that works on the state; the block lives as long as one
// handle does. A holder that fails poisons the lock for the rest of the process.

}  // namespace engine
