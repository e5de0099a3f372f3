// The engine's HTTP request reader, fed the bytes a client sends. The first input byte cuts the rest into
// reads of that many bytes (0: one read); the outcome must not depend on the cut, since a client chooses
// it. A request that reads keeps its head within the bound, its body within the limit, and its header
// names lower-cased and trimmed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/unicode.h"
#include "engine/http/http_request.h"
#include "fuzz/fuzz_check.h"

namespace {

class ChoppedSource final : public engine::ByteSource {
 public:
  ChoppedSource(std::string_view bytes, std::size_t step) : bytes_(bytes), step_(step) {}
  [[nodiscard]] core::Result<std::size_t> read_some(std::span<char> buffer) override {
    const std::size_t n = std::min({buffer.size(), step_, bytes_.size()});
    std::copy_n(bytes_.begin(), n, buffer.begin());
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t step_;
};

bool is_trimmed(std::string_view text) { return core::trim_unicode(text).size() == text.size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes = fuzz::as_text(data + 1, size - 1);
  const std::size_t step = data[0] == 0 ? bytes.size() + 1 : data[0];

  ChoppedSource whole(bytes, bytes.size() + 1);
  const engine::RequestRead once = engine::read_request(whole);
  ChoppedSource cut(bytes, step);
  const engine::RequestRead chopped = engine::read_request(cut);
  fuzz::check(once.end == chopped.end, "how the bytes are cut into reads changes the outcome");
  if (once.end == engine::RequestEnd::Unanswered) return 0;
  fuzz::check(once.request == chopped.request, "how the bytes are cut into reads changes the request");

  const engine::HttpRequest& request = once.request;
  fuzz::check(!request.path.empty(), "an empty path");
  std::size_t head = request.method.size() + request.path.size();
  for (const auto& [name, value] : request.headers) {
    head += name.size() + 1 + value.size();
    fuzz::check(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }),
                "a header name keeps a capital", name);
    fuzz::check(is_trimmed(name) && is_trimmed(value), "a header name or value keeps white space at an end");
    fuzz::check(name.find(':') == std::string::npos, "a header name holds a colon", name);
  }
  fuzz::check(head <= engine::max_head_bytes, "a head past the bound was read");
  fuzz::check(request.body.size() <= engine::max_body_bytes, "a body past the limit was read");
  return 0;
}
