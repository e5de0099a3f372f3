#include "engine/sending/sending.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <utility>

#include "core/hex.h"
#include "core/keccak.h"
#include "core/shown_text.h"
#include "core/transaction_json.h"
#include "engine/data_files.h"
#include "engine/engine_state.h"
#include "engine/http/request_helpers.h"
#include "engine/sending/quotes.h"
#include "platform/process_end.h"
#include "rpc/node_calls.h"

namespace engine {

namespace {

bool same_hash(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// What recording an entry came to: whether it was added, and the write's failure.
struct Recorded {
  bool added = false;
  std::optional<core::Error> write_failure;
};

// Appends the entry of a transaction about to be broadcast and writes history.json; an entry with the
// same hash (a retried import, or the send of a quote that an unknown outcome left open, signs the same
// bytes) is not added again.
Recorded append_history(EngineState& state, const std::string& hash, const core::UnsignedEnvelope& envelope,
                        const platform::Clock& clock) {
  if (std::ranges::any_of(state.history, [&](const Sent& sent) { return same_hash(sent.hash, hash); })) return {};
  const core::Transaction& tx = envelope.transaction;
  state.history.push_back(Sent{
      .hash = hash,
      .to = core::tx_to(tx).value_or(core::Address{}),
      .value = core::tx_value(tx),
      .sent_unix = clock.unix_seconds(),
      .sentences = envelope.sentences,
      .from = envelope.from,
      .nonce = core::tx_nonce(tx),
  });
  auto written = write_history(state);
  if (written) return {true, std::nullopt};
  return {true, std::move(written.error())};
}

// The warning of a history.json that could not be written, also told on standard error.
std::string history_warning(const core::Error& failure, const std::string& hash) {
  std::string warning = core::fill("history.json could not be written ({}); the entry for {} is kept only until the "
                                   "engine stops",
                                   {core::error_text(failure), hash});
  platform::write_error_text("engine: " + warning + "\n");
  return warning;
}

// Refuses a transaction whose nonce another transaction of the same sender in the history already holds,
// unless the node no longer knows that one (dropped, or never broadcast).
core::Result<void> nonce_is_free(const EngineState& state, const core::UnsignedEnvelope& envelope,
                                 const std::string& hash, rpc::RpcClient& client) {
  const std::uint64_t nonce = core::tx_nonce(envelope.transaction);
  for (const Sent& entry : state.history) {
    if (entry.from != envelope.from || entry.nonce != nonce || same_hash(entry.hash, hash)) continue;
    auto holder = core::parse_hash(entry.hash);
    if (!holder) continue;
    auto known = rpc::transaction_by_hash(client, *holder);
    if (!known) return std::unexpected(std::move(known.error()));
    if (!known->has_value()) continue;
    return core::fail(core::ErrorKind::Refused,
                      core::fill("the transaction {} of this wallet already holds nonce {}; nothing was sent: quote "
                                 "again",
                                 {entry.hash, std::to_string(nonce)}));
  }
  return {};
}

// Whether the node knows the transaction `hash` (eth_getTransactionByHash): true or false by its answer,
// nullopt when it gave none that says (its lookup failed).
std::optional<bool> node_holds(rpc::RpcClient& client, const std::string& hash) {
  auto parsed = core::parse_hash(hash);
  if (!parsed) return std::nullopt;
  auto known = rpc::transaction_by_hash(client, *parsed);
  if (!known) return std::nullopt;
  return known->has_value();
}

// The seam of the process test that kills the engine between the history entry and the broadcast.
void stop_here_when_a_test_asks() {
  const char* asked = std::getenv("CORVAN_ENGINE_TEST_KILL_BEFORE_BROADCAST");
  if (asked != nullptr && std::string_view(asked) == "1") (void)std::raise(SIGKILL);
}

core::Error expired() { return core::Error{core::ErrorKind::Refused, "the quote expired; review again", {}, 0, 0}; }

// The window's answer to a broadcast: {"hash"}, with "warning" when history.json could not be written.
core::Result<core::JsonValue> hash_answer(core::Result<Broadcast> broadcast) {
  if (!broadcast) return std::unexpected(std::move(broadcast.error()));
  core::JsonValue answer = core::JsonValue::object();
  answer.set("hash", core::JsonValue::string(std::move(broadcast->hash)));
  if (broadcast->warning) answer.set("warning", core::JsonValue::string(std::move(*broadcast->warning)));
  if (broadcast->note) answer.set("note", core::JsonValue::string(std::move(*broadcast->note)));
  return answer;
}

}  // namespace

core::Result<core::SignedEnvelope> sign_and_check(EngineState& state, const core::UnsignedEnvelope& envelope) {
  core::JsonValue params = core::JsonValue::object();
  params.set("envelope", core::serialize_unsigned_envelope(envelope));
  auto answer = signer_call(state.signer_client, "sign_envelope", std::move(params));
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto signed_envelope = core::deserialize_signed_envelope(*answer);
  if (!signed_envelope) {
    core::Error error = std::move(signed_envelope.error());
    error.kind = core::ErrorKind::Json;
    return std::unexpected(std::move(error));
  }
  if (auto checked = core::check_signed_envelope(*signed_envelope, envelope); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return signed_envelope;
}

core::Result<Broadcast> broadcast_signed(EngineState& state, const core::SignedEnvelope& signed_envelope,
                                         const core::UnsignedEnvelope& envelope, const platform::Clock& clock,
                                         const rpc::RpcLimits& node_limits) {
  rpc::RpcClient client(state.settings.rpc, node_limits);
  std::string hash = core::hex_encode(core::keccak256(signed_envelope.raw));
  if (auto free = nonce_is_free(state, envelope, hash, client); !free) return std::unexpected(std::move(free.error()));

  const Recorded recorded = append_history(state, hash, envelope, clock);
  std::optional<core::Error> write_failure = recorded.write_failure;
  stop_here_when_a_test_asks();
  auto sent = rpc::send_raw_transaction(client, signed_envelope.raw);
  std::optional<std::string> note;
  if (!sent) {
    // A refusal ("already known") may come from a node that holds the transaction all the same, sent
    // there first by another program: only its answer that it knows no such transaction makes it sure.
    const bool may_have_reached = client.may_have_reached();
    std::optional<bool> held = false;
    if (client.node_refused()) held = node_holds(client, hash);
    if (held == false && !may_have_reached) {
      // The node surely holds nothing: an entry left would only show a transaction that never existed.
      if (recorded.added) {
        std::erase_if(state.history, [&](const Sent& entry) { return entry.hash == hash; });
        (void)write_history(state);  // an entry left in the file shows as dropped after a restart
      }
      return std::unexpected(std::move(sent.error()));
    }
    if (held != true) {
      if (write_failure) (void)history_warning(*write_failure, hash);  // on standard error only
      core::Error unknown = std::move(sent.error());
      unknown.message += core::fill("; the transaction {} may still reach the chain: look it up before sending again",
                                    {hash});
      return std::unexpected(std::move(unknown));
    }
    // The note rides in a success answer, which the window handler leaves as it is: the node's words come raw.
    note = core::fill("the node refused the broadcast ({}) but already holds the transaction: it stays in the history",
                      {core::escape_shown(core::error_text(sent.error()))});
    sent = core::keccak256(signed_envelope.raw);
  }
  std::string node_hash = core::hex_encode(*sent);
  if (!same_hash(node_hash, hash)) {
    // The node's hash is the one the person is answered with, so the entry takes it too.
    for (Sent& entry : state.history) {
      if (same_hash(entry.hash, hash)) entry.hash = node_hash;
    }
    auto rewritten = write_history(state);
    write_failure = rewritten ? std::nullopt : std::optional<core::Error>(std::move(rewritten.error()));
  }
  std::optional<std::string> warning;
  if (write_failure) warning = history_warning(*write_failure, node_hash);
  return Broadcast{std::move(node_hash), std::move(warning), std::move(note)};
}

core::Result<core::JsonValue> send_quote(EngineState& state, std::string_view quote_id, const platform::Clock& clock,
                                         const rpc::RpcLimits& node_limits) {
  if (state.watch) {
    return core::fail(core::ErrorKind::Refused,
                      "this wallet is watch-only: export the envelope and sign it where the key is");
  }
  auto found = state.quotes.find(std::string(quote_id));
  if (found == state.quotes.end()) return std::unexpected(expired());
  Quote quote = std::move(found->second);
  state.quotes.erase(found);
  const std::int64_t age = clock.monotonic_ms() - quote.created;
  if (age > kQuoteLifeMs) return std::unexpected(expired());

  auto signed_envelope = sign_and_check(state, quote.envelope);
  if (!signed_envelope) return std::unexpected(std::move(signed_envelope.error()));
  return hash_answer(broadcast_signed(state, *signed_envelope, quote.envelope, clock, node_limits));
}

core::Result<core::JsonValue> export_quote_envelope(const EngineState& state, std::string_view quote_id) {
  auto found = state.quotes.find(std::string(quote_id));
  if (found == state.quotes.end()) return std::unexpected(expired());
  return core::serialize_unsigned_envelope(found->second.envelope);
}

core::Result<core::JsonValue> import_signed_envelope(EngineState& state, const core::JsonValue& value,
                                                     const platform::Clock& clock, const rpc::RpcLimits& node_limits) {
  auto signed_envelope = core::deserialize_signed_envelope(value);
  if (!signed_envelope) {
    core::Error error = std::move(signed_envelope.error());
    error.kind = core::ErrorKind::Json;
    return std::unexpected(std::move(error));
  }
  // Checked once here, so that a wrong hash is told as such rather than as matching no quote.
  if (core::keccak256(signed_envelope->raw) != signed_envelope->hash) {
    return core::fail(core::ErrorKind::Input, "the signed envelope's hash is not the hash of its transaction");
  }
  auto match = std::ranges::find_if(state.quotes, [&](const auto& entry) {
    return core::check_signed_envelope(*signed_envelope, entry.second.envelope).has_value();
  });
  if (match == state.quotes.end()) {
    return core::fail(core::ErrorKind::Refused, "this signed envelope answers no open quote of this wallet");
  }
  const std::string quote_id = match->first;
  const core::UnsignedEnvelope envelope = match->second.envelope;
  auto answer = hash_answer(broadcast_signed(state, *signed_envelope, envelope, clock, node_limits));
  if (answer) state.quotes.erase(quote_id);
  return answer;
}

core::Result<core::JsonValue> send_route(EngineState& state, const RouteCall& call) {
  auto quote_id = required_text(call.body, "quote_id");
  if (!quote_id) return std::unexpected(std::move(quote_id.error()));
  return send_quote(state, *quote_id, call.window.clock);
}

core::Result<core::JsonValue> export_envelope_route(EngineState& state, const RouteCall& call) {
  auto quote_id = required_text(call.body, "quote_id");
  if (!quote_id) return std::unexpected(std::move(quote_id.error()));
  return export_quote_envelope(state, *quote_id);
}

core::Result<core::JsonValue> import_envelope_route(EngineState& state, const RouteCall& call) {
  const core::JsonValue* given = call.body.find("signed");
  if (given == nullptr) return std::unexpected(missing_signed());
  if (const std::string* text = given->as_string()) {
    auto parsed = core::parse_json(*text, core::kJsonDepth);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return import_signed_envelope(state, *parsed, call.window.clock);
  }
  return import_signed_envelope(state, *given, call.window.clock);
}

}  // namespace engine
