#pragma once

// The summary lines of EIP-712 typed data: what the person reads before signing, and what the signer
// makes again and compares, byte for byte, with the lines that were shown. Every program must therefore
// make the same lines from the same typed data.
//
// The lines: "Domain: " and every member that the domain separator hashes, in the order of the domain's
// type (with its type in brackets where it is not the standard member's); "Type: " and primaryType;
// then the message's fields, two spaces of indent per level, nested structs and arrays beneath their
// field (an array of arrays level by level), down to depth 8 and the first 8 items of an array; last,
// one line "Type {}, no value shown: " for each struct type that the type hash includes but no shown
// value lists, with its fields. Every value shows what the digest hashes: an integer as the decimal of
// its word (signed for "int" types), a bytes type given no text as "0x", a string between double quotes.
// A name (field, type, domain member) that is not a plain identifier is quoted the same way, and every
// text is written by escape_shown: no name or value can imitate a separator, an indent or another line.
// So two requests with equal lines sign equal digests, unless a line shows a cut-off ("and N more", "…",
// "(deeper fields not shown)").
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
  // True when a line shows a cut-off: such lines may stand for more than one digest.
  bool cut = false;
};

// The summary lines of checked typed data. The errors of check_typed_data, and Input "the domain field
// {} of type {} cannot be shown" for a domain member of a struct or array type. Nothing else fails:
// missing members show as "(none)", members of the wrong kind as they are. Refusing such data is the
// digest's task.
[[nodiscard]] Result<TypedDataLines> typed_data_lines(const JsonValue& typed_data, LineBudget budget);

// A value as a line shows it: "(none)" for null; a string of at most 80 bytes quoted (quote_shown); a
// longer one as its first 40 bytes (cut back to a character boundary) quoted, "…", and " (N characters)";
// anything else as its compact JSON text, escaped (escape_shown).
[[nodiscard]] std::string value_text(const JsonValue& value);

}  // namespace core
