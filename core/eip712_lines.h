#pragma once

// The summary lines of EIP-712 typed data: what the person reads before signing, and what the signer
// makes again and compares, byte for byte, with the lines that were shown. Every program must therefore
// make the same lines from the same typed data.
//
// The lines: "Domain: " and every member that the domain separator hashes, in the order of the domain's
// type; "Type: " and primaryType; then the message's fields, two spaces of indent per level, nested
// structs and arrays beneath their field (an array of arrays level by level), down to depth 8 and the
// first 8 items of an array. Every value shows what the digest hashes: an integer as the decimal of its
// word (signed for "int" types), a bytes type given no text as "0x". So two requests with equal lines
// sign equal digests, unless a line shows a cut-off ("and N more", "…", "(deeper fields not shown)").
// A line holds no control character, invisible character or direction mark of its own: see
// escape_controls.
//
// Pure functions: thread-safe.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace core {

// How many lines, and how many bytes in all, one call may make. A missing struct member shows every
// field of its type at every level, so the lines of data whose digest fails can grow exponentially;
// the budget bounds the work whatever the data.
struct LineBudget {
  std::size_t max_lines = 0;
  std::size_t max_bytes = 0;  // summed over the lines, without separators
};

// What a person may be shown for one request; typed data that needs more is refused before it is shown.
inline constexpr LineBudget kShownTypedDataLines{10000, std::size_t{1} << 20};

// The budget for a caller that compares: lines equal to `shown` are made in full, and anything longer is
// cut short, which compares as "not equal" with bounded work.
[[nodiscard]] LineBudget line_budget_to_compare(std::span<const std::string> shown);

struct TypedDataLines {
  std::vector<std::string> lines;
  // False when the budget ran out: `lines` then holds only the beginning and equals nothing shown.
  bool complete = true;
};

// The summary lines of checked typed data. The errors of check_typed_data, and Input "the domain field
// {} of type {} cannot be shown" for a domain member of a struct or array type. Nothing else fails:
// missing members show as "(none)", members of the wrong kind as they are. Refusing such data is the
// digest's task.
[[nodiscard]] Result<TypedDataLines> typed_data_lines(const JsonValue& typed_data, LineBudget budget);

// A value as a line shows it: "(none)" for null; a string of at most 80 bytes as it is; a longer one as
// its first 40 bytes (cut back to a character boundary), "…", and " (N characters)"; anything else as
// its compact JSON text.
[[nodiscard]] std::string value_text(const JsonValue& value);

// `line` with each backslash doubled, and each control character (U+0000 to U+001F, U+007F to U+009F,
// U+2028, U+2029), invisible character or direction control (U+200B to U+200F, U+202A to U+202E, U+2060
// to U+2064, U+2066 to U+2069, U+FEFF) written as "\n", "\r", "\t" or "\u" and four lower-case hex
// digits.
[[nodiscard]] std::string escape_controls(std::string_view line);

}  // namespace core
