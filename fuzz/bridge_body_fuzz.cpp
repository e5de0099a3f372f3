// The bridge's POST /rpc, fed the bodies a website sends, single requests and batches alike: the first
// input byte picks the Origin (connected or not), whether websites are allowed and the person's answer;
// the rest is the body. Every body is answered 200 with one answer object, or an array of them in the
// batch's order (one error object for a batch over its length), or 400 with the -32700 answer, which
// names the bound for a body of too many values; no request poisons the state's lock; the files written
// read back to the state.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json.h"
#include "core/site_rules.h"
#include "engine/bridge/bridge_handler.h"
#include "fuzz/bridge_fuzz_state.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const std::string body(fuzz::as_text(data + 1, size - 1));
  fuzz::BridgeWorld world((choice & 2) == 0);
  const std::string origin = (choice & 1) == 0 ? std::string(fuzz::kConnectedOrigin) : "http://b.example";
  const engine::BridgeHandler handler(world.state, 26999, world.clock);
  engine::HttpResponse answer;
  {
    const fuzz::Decider decider(*(*world.state->lock())->pending, (choice & 4) == 0);
    answer = handler.handle({"POST", "/rpc", {{"origin", origin}}, body});
  }

  fuzz::check(answer.cors_origin == origin, "an answer without the website's origin", answer.body);
  fuzz::check(answer.content_type == "application/json", "an answer that is not JSON", answer.body);
  const auto parsed = core::parse_json(answer.body);
  fuzz::check(parsed.has_value(), "an answer's body does not parse", answer.body);
  const auto request = core::parse_json(body, core::kJsonRequestDepth, core::kMaxSiteValues);
  if (!request) {
    const std::string message = core::passed_value_bound(request.error(), core::kMaxSiteValues)
                                    ? "a request holds at most " + std::to_string(core::kMaxSiteValues) + " values"
                                    : "bad JSON";
    fuzz::check(answer.status == 400 && answer.body == R"({"error":{"code":-32700,"message":")" + message +
                                                           R"("},"id":null,"jsonrpc":"2.0"})",
                "a body that is not read got another answer", answer.body);
  } else if (const auto* elements = request->as_array(); elements != nullptr && elements->size() > engine::BatchLimits{}.max_requests) {
    fuzz::check(answer.status == 200 && parsed->find("error") != nullptr, "a batch over its length answered", answer.body);
    fuzz::check_answer(*parsed, core::JsonValue::null());
  } else if (elements != nullptr) {
    const auto* answers = parsed->as_array();
    fuzz::check(answer.status == 200 && answers != nullptr && answers->size() == elements->size(),
                "a batch not answered one for one", answer.body);
    for (std::size_t i = 0; i < elements->size(); ++i) {
      const core::JsonValue* id = (*elements)[i].find("id");
      fuzz::check_answer((*answers)[i], id != nullptr ? *id : core::JsonValue::null());
    }
  } else {
    fuzz::check(answer.status == 200, "a request not answered 200", answer.body);
    const core::JsonValue* id = request->find("id");
    fuzz::check_answer(*parsed, id != nullptr ? *id : core::JsonValue::null());
  }
  fuzz::check_state(world);
  return 0;
}
