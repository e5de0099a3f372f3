#include "signer/signer_loop.h"

#include <string>

#include "core/unicode.h"
#include "signer/dispatch.h"
#include "signer/protocol.h"
#include "signer/session.h"

namespace signer {

void serve_lines(platform::LineReader& input, platform::LineWriter& output, const RequestHandler& handle) {
  for (;;) {
    auto read = input.read_line();
    if (!read || !read->has_value()) return;
    std::string& line = **read;
    // A line that is not UTF-8 means the peer is not speaking this protocol: stop rather than guess.
    if (!core::is_valid_utf8(line)) return;
    if (line.ends_with('\n')) {
      line.pop_back();
      if (line.ends_with('\r')) line.pop_back();
    }
    if (core::trim_unicode(line).empty()) continue;

    auto value = core::parse_json(line, core::kJsonRequestDepth);
    if (!value) {
      // The peer learns of its malformed line; if it cannot, the next read tells whether it is still there.
      (void)output.write_line(bad_request_line(value.error()));
      continue;
    }
    SignerRequest request = read_request(std::move(*value));
    auto outcome = handle(request.op, request.value);
    if (!output.write_line(reply_line({std::move(request.id), std::move(outcome)}))) return;
  }
}

int signer_main(platform::LineReader& input, platform::LineWriter& output, platform::FileSystem& files,
                const platform::Environment& environment) {
  const SignerPlatform platform{files, environment};
  SignerSession session;
  serve_lines(input, output, [&](std::string_view op, const core::JsonValue& request) {
    return dispatch_op(session, platform, op, request);
  });
  return 0;
}

}  // namespace signer
