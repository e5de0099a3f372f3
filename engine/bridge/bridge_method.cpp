#include "engine/bridge/bridge_method.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/address.h"
#include "core/error.h"
#include "core/hex.h"
#include "core/shown_text.h"
#include "core/site_rules.h"
#include "core/u256.h"
#include "core/unicode.h"
#include "engine/bridge/rpc_answers.h"
#include "engine/bridge/site_transaction.h"
#include "engine/chain/state_document.h"
#include "engine/data_files.h"
#include "engine/engine_state.h"
#include "engine/http/request_helpers.h"
#include "engine/pending_queue.h"
#include "engine/signer_client.h"
#include "platform/process_end.h"

namespace engine {
namespace {

using core::JsonValue;

constexpr std::size_t kSymbolChars = 12;

// What a request is judged by, taken under the state's lock at its arrival.
struct Snapshot {
  bool connected = false;
  bool websites_allowed = false;
  std::optional<core::Address> address;
  std::uint64_t chain_id = 0;
  std::string node_url;
  std::shared_ptr<ForwardedReads> reads;  // the kept node clients, for the reads forwarded to node_url
  bool unlocked = false;
  std::shared_ptr<PendingQueue> queue;
};

// Touches the Origin's first site entry and takes the snapshot; none when the lock is poisoned.
std::optional<Snapshot> take_snapshot(SharedState& shared, std::string_view origin, const platform::Clock& clock) {
  auto held = shared.lock();
  if (!held) return std::nullopt;
  EngineState& state = **held;
  catch_up_with_signer(state);  // a wallet locked or a signer ended meanwhile is not shown unlocked
  Snapshot snapshot;
  for (Site& site : state.sites) {
    if (site.origin == origin) {
      site.last_seen_unix = clock.unix_seconds();
      snapshot.connected = true;
      break;
    }
  }
  snapshot.websites_allowed = state.settings.bridge_on;
  snapshot.address = wallet_address(state);
  snapshot.chain_id = state.network.chain_id;
  snapshot.node_url = state.settings.rpc;
  snapshot.reads = state.forwarded_reads;
  snapshot.unlocked = is_unlocked(state);
  snapshot.queue = state.pending;
  return snapshot;
}

// Gives back what `value` holds now, before the request that held it waits for the person.
void release(JsonValue& value) { value = JsonValue(); }

JsonValue chain_answer(JsonValue id, const JsonValue& params, std::uint64_t chain_id) {
  const auto* items = params.as_array();
  if (items != nullptr && !items->empty()) {
    const JsonValue* named = (*items)[0].find("chainId");
    const std::string* text = named != nullptr ? named->as_string() : nullptr;
    if (text != nullptr) {
      const auto quantity = optional_quantity(*text);
      if (quantity && core::to_u64(*quantity) == chain_id) return rpc_result(std::move(id), JsonValue::null());
    }
  }
  return rpc_error(std::move(id), kOtherChain, "this wallet is on one network; others are not added from a website");
}


// The answer to an approval whose file could not be written, told on standard error too.
JsonValue unkept_answer(JsonValue id, std::string_view file, std::string_view what, const core::Error& failure) {
  const std::string why = core::error_text(failure);
  platform::write_error_text(core::fill("engine: {} could not be written ({}); a website's {} was not kept\n",
                                        {file, why, what}));
  return rpc_error(std::move(id), kInternal,
                   core::fill("the wallet could not keep this approval ({}); nothing was changed", {why}));
}

JsonValue connect(SharedState& shared, std::string_view origin, JsonValue id, const Snapshot& snapshot,
                  const platform::Clock& clock, const ClientWatch& client) {
  if (snapshot.connected) return rpc_result(std::move(id), accounts_value(snapshot.address));
  const Answer answer = ask_and_wait(*snapshot.queue, origin, core::Ask{core::ConnectAsk{}}, clock, client);
  if (answer != Answer::Yes) return decision_error(std::move(id), answer);
  {
    auto held = shared.lock();
    // Telling the site it is connected while nothing was recorded would leave it refused at its next
    // request without a reason it could show.
    if (!held) return engine_busy_answer(std::move(id));
    EngineState& state = **held;
    const std::uint64_t now = clock.unix_seconds();
    state.sites.push_back(Site{.origin = std::string(origin), .connected_unix = now, .last_seen_unix = now});
    // A connection that is gone after a restart was never really given: the site is told, and not
    // connected now either.
    if (auto written = write_sites(state); !written) {
      state.sites.pop_back();
      return unkept_answer(std::move(id), sites_file, "connection", written.error());
    }
  }
  return rpc_result(std::move(id), accounts_value(snapshot.address));
}

JsonValue signer_answer(JsonValue id, core::Result<JsonValue> reply) {
  if (!reply) return rpc_error(std::move(id), kFailed, core::error_text(reply.error()));
  const JsonValue* signature = reply->find("signature");
  return rpc_result(std::move(id), signature != nullptr ? *signature : JsonValue::null());
}

JsonValue sign_message(SharedState& shared, std::string_view origin, JsonValue id, JsonValue params,
                       const Snapshot& snapshot, const platform::Clock& clock, const ClientWatch& client) {
  auto checked = core::check_message_request(params, *snapshot.address);
  release(params);
  if (!checked) return rpc_error(std::move(id), kUnsupported, core::error_text(checked.error()));
  const Answer answer = ask_and_wait(*snapshot.queue, origin, checked->ask, clock, client);
  if (answer != Answer::Yes) return decision_error(std::move(id), answer);
  auto held = shared.lock();
  if (!held) return engine_busy_answer(std::move(id));
  if (!snapshot.unlocked && !is_unlocked(**held)) {
    return rpc_error(std::move(id), kUnauthorized, "the wallet is locked; nothing was signed");
  }
  JsonValue request = JsonValue::object();
  request.set("message", JsonValue::string(core::hex_encode(checked->message)));
  return signer_answer(std::move(id), signer_call((*held)->signer_client, "sign_message", std::move(request)));
}

JsonValue sign_typed(SharedState& shared, std::string_view origin, JsonValue id, JsonValue params,
                     const Snapshot& snapshot, const platform::Clock& clock, const ClientWatch& client) {
  auto checked = core::check_typed_data_request(params, *snapshot.address, snapshot.chain_id);
  if (!checked) return rpc_error(std::move(id), kUnsupported, core::error_text(checked.error()));
  JsonValue lines = JsonValue::array();
  for (const std::string& line : std::get<core::SignTypedDataAsk>(checked->ask).lines) {
    lines.push(JsonValue::string(line));
  }
  JsonValue request = JsonValue::object();
  request.set("lines", std::move(lines));
  // The typed data the check read: from its text when the site gave one, else the second parameter
  // itself, which the check found there.
  request.set("typed", checked->read_from_text ? std::move(*checked->read_from_text)
                                               : std::move((*params.as_array())[1]));
  release(params);
  const Answer answer = ask_and_wait(*snapshot.queue, origin, checked->ask, clock, client);
  if (answer != Answer::Yes) return decision_error(std::move(id), answer);
  auto held = shared.lock();
  if (!held) return engine_busy_answer(std::move(id));
  return signer_answer(std::move(id), signer_call((*held)->signer_client, "sign_typed", std::move(request)));
}

// The options of wallet_watchAsset: in the first parameter, else in params itself.
const JsonValue* watch_options(const JsonValue& params) {
  if (const auto* items = params.as_array(); items != nullptr && !items->empty()) {
    if (const JsonValue* options = (*items)[0].find("options")) return options;
  }
  return params.find("options");
}

JsonValue watch_asset(SharedState& shared, std::string_view origin, JsonValue id, JsonValue params,
                      const Snapshot& snapshot, const platform::Clock& clock, const ClientWatch& client) {
  const JsonValue* options = watch_options(params);
  const JsonValue* address_member = options != nullptr ? options->find("address") : nullptr;
  const std::string* address_text = address_member != nullptr ? address_member->as_string() : nullptr;
  const auto address = address_text != nullptr ? optional_address(*address_text) : std::nullopt;
  if (!address) return rpc_error(std::move(id), kBadParams, "wallet_watchAsset needs options.address");
  const JsonValue* symbol_member = options->find("symbol");
  const std::string* symbol_text = symbol_member != nullptr ? symbol_member->as_string() : nullptr;
  std::string symbol(core::first_chars(symbol_text != nullptr ? *symbol_text : "?", kSymbolChars));
  release(params);

  const Answer answer =
      ask_and_wait(*snapshot.queue, origin, core::Ask{core::WatchAssetAsk{*address, symbol}}, clock, client);
  if (!reached_the_person(answer)) return decision_error(std::move(id), answer);
  if (answer != Answer::Yes) return rpc_result(std::move(id), JsonValue::boolean(false));
  {
    auto held = shared.lock();
    // As after a connect: a yes that could not be recorded is not reported as shown.
    if (!held) return engine_busy_answer(std::move(id));
    JsonValue token = JsonValue::object();
    token.set("address", JsonValue::string(core::checksum_text(*address)));
    token.set("origin", JsonValue::string(std::string(origin)));
    // Kept as it is shown: the symbol is the site's text, and the window lists it from this file.
    token.set("symbol", JsonValue::string(core::escape_shown(symbol)));
    EngineState& state = **held;
    state.settings.tokens.push_back(std::move(token));
    if (auto written = write_settings(state); !written) {
      state.settings.tokens.pop_back();
      return unkept_answer(std::move(id), settings_file, "token", written.error());
    }
  }
  return rpc_result(std::move(id), JsonValue::boolean(true));
}

// An answer as a value, or already as its text (a forwarded read, whose result is the node's text).
using MethodAnswer = std::variant<JsonValue, std::string>;

MethodAnswer answer_request(SharedState& state, std::string_view origin, JsonValue request,
                            const platform::Clock& clock, const ClientWatch& client) {
  // The members are taken out of the request, never copied, and the rest of it goes at once: a request
  // may wait minutes for the person.
  JsonValue* id_member = request.find("id");
  JsonValue id = id_member != nullptr ? std::move(*id_member) : JsonValue::null();
  JsonValue* method_member = request.find("method");
  std::string* method_text = method_member != nullptr ? method_member->as_string() : nullptr;
  const std::string method = method_text != nullptr ? std::move(*method_text) : std::string();
  JsonValue* params_member = request.find("params");
  JsonValue params = params_member != nullptr ? std::move(*params_member) : JsonValue::array();
  release(request);

  if (const auto reason = core::refusal_reason(method)) {
    return rpc_error(std::move(id), kUnsupported, std::string(*reason));
  }
  const std::optional<Snapshot> taken = take_snapshot(state, origin, clock);
  if (!taken) return engine_busy_answer(std::move(id));
  const Snapshot& snapshot = *taken;
  if (!snapshot.websites_allowed) {
    return rpc_error(std::move(id), kUnauthorized, "websites are not allowed to connect (Settings in Corvan Wallet)");
  }

  if (method == "eth_chainId") {
    return rpc_result(std::move(id), JsonValue::string(core::to_quantity(core::from_u64(snapshot.chain_id))));
  }
  if (method == "net_version") return rpc_result(std::move(id), JsonValue::string(std::to_string(snapshot.chain_id)));
  if (method == "eth_accounts") {
    return rpc_result(std::move(id), accounts_value(snapshot.connected ? snapshot.address : std::nullopt));
  }
  if (method == "wallet_switchEthereumChain" || method == "wallet_addEthereumChain") {
    return chain_answer(std::move(id), params, snapshot.chain_id);
  }
  if (core::read_only_method(method)) {
    auto result = snapshot.reads->forward(snapshot.node_url, method, params);
    if (!result) return rpc_error(std::move(id), kFailed, core::error_text(result.error()));
    // The node's text goes on as it stands, never built into a value.
    return rpc_result_text(id, std::move(*result));
  }

  if (!snapshot.address) return rpc_error(std::move(id), kUnauthorized, "no wallet on this machine yet");
  if (method == "eth_requestAccounts") {
    release(params);
    return connect(state, origin, std::move(id), snapshot, clock, client);
  }
  if (!snapshot.connected) return rpc_error(std::move(id), kUnauthorized, "connect first (eth_requestAccounts)");
  if (method == "personal_sign") {
    return sign_message(state, origin, std::move(id), std::move(params), snapshot, clock, client);
  }
  if (method == "eth_signTypedData_v4") {
    return sign_typed(state, origin, std::move(id), std::move(params), snapshot, clock, client);
  }
  if (method == "wallet_watchAsset") {
    return watch_asset(state, origin, std::move(id), std::move(params), snapshot, clock, client);
  }
  if (method == "eth_sendTransaction") {
    auto checked = core::check_send_request(params, *snapshot.address);
    release(params);
    if (!checked) return rpc_error(std::move(id), kBadParams, core::error_text(checked.error()));
    return send_site_transaction(state, *snapshot.queue, origin, std::move(id), *snapshot.address, *checked, clock,
                                 client);
  }
  return rpc_error(std::move(id), kUnsupported, method + " is not offered by this wallet");
}

}  // namespace

std::string bridge_method(SharedState& state, std::string_view origin, JsonValue request,
                          const platform::Clock& clock, const ClientWatch& client) {
  MethodAnswer answer = answer_request(state, origin, std::move(request), clock, client);
  if (std::string* text = std::get_if<std::string>(&answer)) return std::move(*text);
  return core::to_json(std::get<JsonValue>(answer));
}

}  // namespace engine
