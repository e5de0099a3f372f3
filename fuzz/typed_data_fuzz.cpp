// Typed data as a website sends it: the checks, the digest and the summary lines. Lines that came out
// complete come out the same again, and so does the digest (nothing is kept between calls); a comparing
// budget made from the lines gives them again. An input that takes longer than the run's -timeout fails
// it: the readers' work bounds must stop every input well before.
#include <cstddef>
#include <cstdint>

#include "core/eip712.h"
#include "core/eip712_lines.h"
#include "core/json.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto typed = core::parse_json(fuzz::as_text(data, size), core::kJsonRequestDepth);
  if (!typed) return 0;
  if (!core::check_typed_data(*typed)) return 0;

  const auto digest = core::typed_data_digest(*typed);
  const auto lines = core::typed_data_lines(*typed, core::kShownTypedDataLines);
  (void)core::domain_chain_id(*typed);
  // Typed data that cannot be shown is refused, as an Input error, so it is never signed.
  if (!lines) {
    fuzz::check(lines.error().kind == core::ErrorKind::Input, "lines failed with another kind of error");
    return 0;
  }
  if (!lines->complete) return 0;

  const auto digest_again = core::typed_data_digest(*typed);
  fuzz::check(digest == digest_again, "a second digest differs");
  const auto lines_again = core::typed_data_lines(*typed, core::kShownTypedDataLines);
  fuzz::check(lines_again.has_value() && lines_again->complete && lines_again->lines == lines->lines,
              "second lines differ");
  const auto compared = core::typed_data_lines(*typed, core::line_budget_to_compare(lines->lines));
  fuzz::check(compared.has_value() && compared->complete && compared->lines == lines->lines,
              "the comparing budget does not make the shown lines");
  return 0;
}
