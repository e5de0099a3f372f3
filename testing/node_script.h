#pragma once

// The fake node's answers as a file gives them, for the fake-node program that benchmarks and browser
// tests run as their node.
//
// The file is one JSON object; every member is optional:
//   {"keep_open": false,                      connections stay open between answers when true
//    "answers": [ANSWER...],                  standing answers, tried first in this order
//    "sequence": [ANSWER...]}                 then one of these per request, in order
// An ANSWER of "answers" names its "method" (text) and may give "params" (any JSON; absent: any params)
// and "times" (how many requests it answers; 0 or absent: every one). Any ANSWER gives at most one of
// "result" (any JSON, the JSON-RPC result), "error" (text, a JSON-RPC error with that message), both
// answered with the request's id, and "body" (text, the HTTP body as it is); and may give "status" (the
// HTTP status, 100 to 599; default 200), "delay_ms" (a wait before the answer), and the failures "close"
// (hang up without answering), "cut_body" (half the body, then hang up), "stall_body" (half the body,
// then silence) and "close_after" (answer, then hang up), each true or false. An answer without result,
// error or body answers with an empty body. A member that is not listed here is refused, so a misspelt
// one cannot pass unnoticed.
//
// Stateless; thread-safe.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "testing/fake_node.h"

namespace corvan_testing {

struct StandingAnswer {
  Match match;
  Reply reply;
  std::size_t times = 0;  // 0: every request that fits
};

struct NodeScript {
  bool keep_open = false;
  std::vector<StandingAnswer> answers;
  std::vector<Reply> sequence;
};

// The script in a file's text. Input errors name the place ("sequence[2].delay_ms: ...") and what is
// wrong; the Json error of a text that is not JSON.
[[nodiscard]] core::Result<NodeScript> parse_node_script(std::string_view text);

// Gives `node` the script's setting and answers.
void apply_node_script(FakeNode& node, const NodeScript& script);

// What a request was, as one compact JSON object without a line break: {"connection": n, "method": text,
// "params": value}; method "" and params null for a body that is not a JSON-RPC request.
[[nodiscard]] std::string record_line(const Request& request);

}  // namespace corvan_testing
