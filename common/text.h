// Text helpers: UTF-8 checks, Unicode case mapping (through ICU), trimming,
// number reading and writing in the forms the stored files use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The length of the longest prefix of `text` that is well-formed UTF-8 (no
// overlongs, no surrogates, nothing above U+10FFFF): text.size() when all of
// it is, else the offset of the first byte that begins no valid sequence.
// The one UTF-8 check of the program; the others below build on it.
size_t utf8_valid_prefix(std::string_view text);

// True when `text` is well-formed UTF-8 (utf8_valid_prefix covers it all).
bool is_valid_utf8(std::string_view text);

// `text` with every byte that is not part of a well-formed UTF-8 sequence
// removed.
std::string drop_invalid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// Full Unicode case mapping of UTF-8 text (language-neutral rules), so that
// "ÑANDÚ" and "ñandú" meet and "ß" upper-cases to "SS".
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Removes surrounding white space: ASCII blanks and every Unicode white-space
// character (no-break space included), as the browser and Python-era files
// have it.
std::string trim(std::string_view text);

// Only ASCII blanks (space, tab, CR, LF, VT, FF).
std::string trim_ascii(std::string_view text);

// Reads a whole number in decimal: surrounding white space and one leading
// sign accepted, digits only (underscores as digit separators accepted, as the
// older readers did). Anything else gives nothing.
std::optional<long long> parse_int(std::string_view text);

// Reads a decimal number (sign, digits, one point, exponent; surrounding white
// space accepted; also "inf"/"nan" forms). Anything else gives nothing.
std::optional<double> parse_double(std::string_view text);

// A float in its shortest round-trip form with a point ("2.0", "0.5",
// "1e+16"), the way the stored files have always written fractions.
std::string format_float(double value);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

// ASCII-only lower case, for file extensions and fixed keywords.
std::string ascii_lower(std::string_view text);

// Splits on every occurrence of `sep` (empty parts kept).
std::vector<std::string> split(std::string_view text, char sep);

// `text` with every occurrence of `what` replaced by `with` (left to right,
// replacements not searched again); an empty `what` changes nothing.
std::string replace_all(std::string text, std::string_view what, std::string_view with);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~),
// so the result can stand as one path segment or query value.
std::string percent_encode(std::string_view text);

// application/x-www-form-urlencoded: blanks as '+', every other byte outside
// the unreserved set as %XX.
std::string form_encode(std::string_view text);

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string html_escape(std::string_view text);

// UTF-8 to Windows-1252 for the standard PDF fonts. Characters the code page
// cannot hold become `replacement` so that nothing vanishes silently.
std::string utf8_to_cp1252(std::string_view text, char replacement = '?');

// Decodes UTF-8 into code points (ill-formed bytes give U+FFFD).
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);

}  // namespace kv
