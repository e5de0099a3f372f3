#pragma once

// The one escape rule for every text that is shown to a person or set into a shown line: what reaches a
// screen reads as the characters that are stored, so no text can move the cursor, break a line, hide
// itself or turn the text around it.
//
// Pure functions: thread-safe.

#include <string>
#include <string_view>

namespace core {

// True for the characters that escape_shown writes as escapes (besides the backslash): the C0 and C1
// controls, DEL, U+2028, U+2029, and every Bidi_Control, Default_Ignorable_Code_Point and General_Category
// Cf (format) character of the Unicode data (core/shown_escapes_table.h, made by tools/gen_shown_escapes.py).
[[nodiscard]] bool is_escaped_when_shown(char32_t code_point);

// `text` with each backslash doubled; tab, line feed and carriage return as "\t", "\n", "\r"; every
// other character of is_escaped_when_shown as "\u" and four lower-case hex digits (BMP) or "\U" and
// eight; and each byte that is not part of well-formed UTF-8 as "\x" and two. Every backslash of the
// result starts an escape, so two texts never show alike.
[[nodiscard]] std::string escape_shown(std::string_view text);

// `text` between double quotes, escaped as by escape_shown with a quote inside written as \": its edges
// and whatever it holds stay unmistakable wherever it stands in a line.
[[nodiscard]] std::string quote_shown(std::string_view text);

// JSON text (as the JSON writer writes it) with every character of is_escaped_when_shown above U+007E
// written as a JSON escape ("\u" and four lower-case hex digits, a surrogate pair beyond the BMP): the
// same JSON value, and nothing in it acts on a terminal. The writer escapes C0 controls itself.
[[nodiscard]] std::string shown_json(std::string_view json_text);

}  // namespace core
