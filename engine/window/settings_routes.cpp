#include "engine/window/settings_routes.h"

#include <utility>

#include "authority/receipts.h"
#include "core/json_record.h"
#include "core/shown_text.h"
#include "engine/data_files.h"
#include "engine/engine_state.h"
#include "engine/http/request_helpers.h"

namespace engine {

namespace {

core::JsonValue ok() {
  core::JsonValue answer = core::JsonValue::object();
  answer.set("ok", core::JsonValue::boolean(true));
  return answer;
}

}  // namespace

core::Result<core::JsonValue> settings_route(EngineState& state, const RouteCall&) {
  return settings_json(state.settings);
}

core::Result<core::JsonValue> change_settings_route(EngineState& state, const RouteCall& call) {
  const core::JsonValue& body = call.body;
  if (const core::JsonValue* rpc = body.find("rpc"); rpc != nullptr && rpc->is_string()) {
    state.settings.rpc = *rpc->as_string();
  }
  // The settings file's own rule for the member: 7.0, 7e0 and "7" are not taken for 7.
  if (const core::JsonValue* idle = body.find("idle_lock_min"); idle != nullptr) {
    if (const auto minutes = core::read_u64(*idle)) state.settings.idle_lock_min = *minutes;
  }
  if (const core::JsonValue* theme = body.find("theme"); theme != nullptr && theme->is_string()) {
    state.settings.theme = *theme->as_string();
  }
  if (auto written = write_settings(state); !written) return std::unexpected(std::move(written.error()));
  return settings_json(state.settings);
}

core::Result<core::JsonValue> activity_route(EngineState&, const RouteCall&) { return ok(); }

core::Result<core::JsonValue> bridge_on_route(EngineState& state, const RouteCall& call) {
  const core::JsonValue* on = call.body.find("on");
  state.settings.bridge_on = on == nullptr || on->as_bool().value_or(true);
  if (auto written = write_settings(state); !written) return std::unexpected(std::move(written.error()));
  core::JsonValue answer = core::JsonValue::object();
  answer.set("on", core::JsonValue::boolean(state.settings.bridge_on));
  return answer;
}

core::Result<core::JsonValue> remove_sites_route(EngineState& state, const RouteCall& call) {
  auto origin = required_text(call.body, "origin");
  if (!origin) return std::unexpected(std::move(origin.error()));
  remove_sites(state.sites, *origin);
  if (auto written = write_sites(state); !written) return std::unexpected(std::move(written.error()));
  core::JsonValue answer = core::JsonValue::object();
  answer.set("sites", sites_json(state.sites));
  return answer;
}

core::Result<core::JsonValue> verify_receipts_route(EngineState&, const RouteCall& call) {
  auto lines = required_text(call.body, "lines");
  if (!lines) return std::unexpected(std::move(lines.error()));
  auto receipts = authority::read_receipts(*lines);
  if (!receipts) return std::unexpected(std::move(receipts.error()));
  auto pool_key = required_text(call.body, "pool_key");
  if (!pool_key) return std::unexpected(std::move(pool_key.error()));
  auto member_key = required_text(call.body, "member_key");
  if (!member_key) return std::unexpected(std::move(member_key.error()));
  auto report = authority::verify_receipts(*receipts, *pool_key, *member_key);
  if (!report) return std::unexpected(std::move(report.error()));
  // The pool's texts: a bad receipt's share hash comes as the pool gave it, and its reason may quote a
  // character of the pool's fields. The keys were read as hex and are the person's own.
  for (authority::ReceiptVerdict& verdict : report->verdicts) {
    verdict.share_hash = core::escape_shown(verdict.share_hash);
    verdict.reason = core::escape_shown(verdict.reason);
  }
  // Every value the engine answers has sorted keys; the report's own text keeps the command line's order.
  return core::parse_json(authority::receipt_report_json(*report));
}

}  // namespace engine
