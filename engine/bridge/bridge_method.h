#pragma once

// The answer to one JSON-RPC request of a website. In a fixed order: methods refused outright, the
// state's snapshot, websites not allowed, chain queries answered at once, read-only methods forwarded to
// the node, no wallet, connecting, not connected, then the methods that act for the person, each waiting
// for the person's decision in the wallet window before anything is changed or signed.
//
// Provider error codes: 4001 declined or unanswered; 4100 not allowed, no wallet, not connected, locked
// or watch-only; 4200 not offered or refused by the website rules; 4902 another chain; -32000 node and
// signer failures, and a poisoned state lock met before a transaction is completed; -32002 at once, for a
// request that needs a yes while one of its site's already waits for the person, or while as many as
// max_waiting_asks wait (pending_queue.h); -32602 bad parameters; -32603 a poisoned state lock in every
// other case, and a connect or watch-asset approval whose sites.json or settings.json could not be written:
// "the wallet could not keep this approval ({error}); nothing was changed", with the line "engine: {file}
// could not be written ({error}); a website's connection|token was not kept" on standard error, and nothing
// kept in memory either.

#include <string>
#include <string_view>

#include "core/json.h"
#include "engine/chain/chain_watch.h"
#include "engine/engine_state.h"
#include "engine/http/client_watch.h"
#include "platform/clock.h"

namespace engine {

// Always exactly one answer object carrying the request's id (rpc_result or rpc_error), as compact JSON
// text. The request is taken whole: its members are handed on without a copy, and what is not needed
// any more (its params once checked) is given back before an ask waits for the person. A forwarded method's result is the node's text as it stands (rpc_result_text): never built into a
// value, so that a node's answer costs the engine at most about twice its bytes, whatever it holds. The
// state's lock is held for the snapshot, for the completion of a transaction (site_transaction.h) and
// again after a yes; never while a forwarded method waits for the node or while the person decides. A
// request waiting for the person ends when the website's `client` hangs up (ask_and_wait), with an answer
// nobody reads.
// REQUIRES: the caller holds neither the state's lock nor the approval queue's. Thread-safe.
[[nodiscard]] std::string bridge_method(SharedState& state, std::string_view origin, core::JsonValue request,
                                        const platform::Clock& clock, const ClientWatch& client);

}  // namespace engine
