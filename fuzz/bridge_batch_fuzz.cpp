// The bridge's batches under their limits: the first two input bytes pick a small length limit and a small
// size limit for the answers, so that the fuzzer reaches both cuts; the rest is the batch's body. A batch
// over its length gets the one -32005 object; any other batch one answer an element, in order, with the
// element's id, the answers kept within the size limit together, and from the first cut on only cuts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json.h"
#include "engine/bridge/bridge_handler.h"
#include "fuzz/bridge_fuzz_state.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const engine::BatchLimits limits{.max_requests = data[0] % 16u, .max_answer_bytes = data[1] * 16u};
  const auto body = core::parse_json(fuzz::as_text(data + 2, size - 2), core::kJsonRequestDepth);
  if (!body || !body->is_array()) return 0;
  const auto& elements = *body->as_array();
  fuzz::BridgeWorld world(true);
  std::string text;
  {
    const fuzz::Decider decider(*(*world.state->lock())->pending, (data[0] & 16) == 0);
    text = engine::answer_batch(elements, *world.state, fuzz::kConnectedOrigin, world.clock, engine::ClientWatch(),
                                limits);
  }
  const auto parsed = core::parse_json(text);
  fuzz::check(parsed.has_value(), "a batch's answer does not parse", text);
  if (elements.size() > limits.max_requests) {
    fuzz::check(text == R"({"error":{"code":-32005,"message":"a batch holds at most )" +
                            std::to_string(limits.max_requests) + R"( requests"},"id":null,"jsonrpc":"2.0"})",
                "a batch over its length got another answer", text);
    return 0;
  }
  const auto* answers = parsed->as_array();
  fuzz::check(answers != nullptr && answers->size() == elements.size(), "a batch not answered one for one", text);
  std::size_t kept_bytes = 0;
  bool cut = false;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const core::JsonValue& answer = (*answers)[i];
    const core::JsonValue* id = elements[i].find("id");
    fuzz::check_answer(answer, id != nullptr ? *id : core::JsonValue::null());
    const core::JsonValue* error = answer.find("error");
    const core::JsonValue* code = error != nullptr ? error->find("code") : nullptr;
    const bool is_cut = code != nullptr && core::to_json(*code) == "-32005";
    fuzz::check(!cut || is_cut, "an element answered after the cut", text);
    cut = cut || is_cut;
    if (!cut) kept_bytes += core::to_json(answer).size();
  }
  fuzz::check(kept_bytes <= limits.max_answer_bytes, "the kept answers pass the size limit", text);
  fuzz::check_state(world);
  return 0;
}
