/*
 * UTF-8 validation and repair, case mapping, trimming, number reading and writing, URL and HTML
 * escaping, and code-point conversions. The validate, drop, replace and decode loops all rest on
 * utf8_sequence_length. They differ only in what they do when it returns 0. ICU is used for
 * non-ASCII case mapping and for classifying Unicode white space. The number readers trim their
 * input first, then accept a narrow grammar before handing the digits to std::from_chars.
 */
#include "common/text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>

namespace kv {

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when ill-formed.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  auto cont = [&](size_t k) {
    // The bounds check makes a sequence cut off at the end of the text ill-formed.
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  // 0xC0 and 0xC1 could only start overlong two-byte forms, so they are rejected. Stray
  // continuation bytes 0x80 to 0xBF fall through to 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    // ED A0 and above would encode U+D800 to U+DFFF.
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    // F0 below 90 is overlong, and F4 at 90 or above lies past U+10FFFF.
    if (b0 == 0xF0 && b1 < 0x90) return 0;
    if (b0 == 0xF4 && b1 >= 0x90) return 0;
    return 4;
  }
  // Lead bytes F5 to FF.
  return 0;
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_unicode_space(char32_t c) {
  // The white space Python's str.strip removes: ASCII blanks, the separators
  // FS..US, and every Unicode space character.
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85) return true;
  if (c < 0x80) return false;
  // Non-ASCII code points are classified by ICU's white-space property.
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

}  // namespace

size_t utf8_valid_prefix(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // Whole files are checked before reading: ASCII runs go eight bytes at
    // a time.
    uint64_t word;
    if (i + sizeof word <= text.size()) {
      std::memcpy(&word, text.data() + i, sizeof word);
      // If no byte in the word has its high bit set, all eight are ASCII. memcpy avoids an
      // unaligned read. After a non-ASCII word, one sequence is consumed and the word test resumes
      // from there.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += sizeof word;
        continue;
      }
    }
    const size_t n = utf8_sequence_length(text, i);
    // Offset of the first byte that starts no valid sequence.
    if (n == 0) return i;
    i += n;
  }
  return text.size();
}

bool is_valid_utf8(std::string_view text) { return utf8_valid_prefix(text) == text.size(); }

std::string drop_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_sequence_length(text, i);
    if (n == 0) {
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_sequence_length(text, i);
    if (n == 0) {
      // One replacement per rejected byte. A three-byte sequence cut to E2 80 fails at E2, then
      // the lone 80 fails too, giving two U+FFFD.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // ASCII fast path; it skips the round trip through ICU.
  if (ascii) return ascii_lower(text);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale gives language-neutral mappings.
  return to_utf8(u.toLower(icu::Locale::getRoot()));
}

std::string to_upper(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  return to_utf8(u.toUpper(icu::Locale::getRoot()));
}

std::string trim(std::string_view text) {
  // Most texts are ASCII: trimmed byte by byte, without decoding.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    size_t b = 0, e = text.size();
    while (b < e && is_unicode_space(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && is_unicode_space(static_cast<unsigned char>(text[e - 1]))) --e;
    return std::string(text.substr(b, e - b));
  }
  std::u32string u = utf8_to_u32(text);
  size_t b = 0, e = u.size();
  while (b < e && is_unicode_space(u[b])) ++b;
  while (e > b && is_unicode_space(u[e - 1])) --e;
  // The original bytes come back only when nothing was trimmed and the text was valid. Otherwise
  // re-encoding from code points turns ill-formed bytes into U+FFFD.
  if (b == 0 && e == u.size() && is_valid_utf8(text)) return std::string(text);
  return u32_to_utf8(std::u32string_view(u).substr(b, e - b));
}

std::string trim_ascii(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::optional<long long> parse_int(std::string_view text) {
  std::string t = trim(text);
  std::string_view s = t;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // A lone sign, or nothing at all, reads as no number.
  if (s.empty()) return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '_' && i > 0 && i + 1 < s.size() && s[i - 1] != '_' && s[i + 1] >= '0' &&
               s[i + 1] <= '9') {
      continue;
    } else {
      return std::nullopt;
    }
  }
  long long value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Values beyond long long make from_chars fail, giving no result.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return negative ? -value : value;
}

std::optional<double> parse_double(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  // Lower-casing lets "INF", "NaN" and "1E5" through the checks below.
  std::string lower = ascii_lower(t);
  std::string_view s = lower;
  double sign = 1;
  if (s[0] == '+' || s[0] == '-') {
    sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  if (s == "inf" || s == "infinity") return sign * INFINITY;
  // The sign is dropped for nan.
  if (s == "nan") return NAN;
  // Digits with at most one point and an optional exponent; no hex, no blanks.
  bool seen_digit = false, seen_point = false;
  size_t i = 0;
  // One digit anywhere is enough, so ".5" and "5." both pass.
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') seen_digit = true;
    else if (s[i] == '.' && !seen_point) seen_point = true;
    else break;
  }
  if (!seen_digit) return std::nullopt;
  if (i < s.size()) {
    // After the mantissa only an exponent may follow.
    if (s[i] != 'e') return std::nullopt;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // "1e" and "1e+" are rejected.
    if (i >= s.size()) return std::nullopt;
    for (; i < s.size(); ++i)
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  double value = 0;
  std::string body(s);
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec != std::errc() && ec != std::errc::result_out_of_range) return std::nullopt;
  (void)ptr;
  return sign * value;
}

std::string format_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  // Shortest round-trip digits in scientific form: 123.456 gives "1.23456e+02", so digits "123456"
  // and exponent 2.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  std::string sci(buf, end);  // d.ddddde[+-]xx
  const size_t epos = sci.find('e');
  std::string mantissa = sci.substr(0, epos);
  const int exponent = std::stoi(sci.substr(epos + 1));
  bool negative = false;
  if (!mantissa.empty() && mantissa[0] == '-') {
    negative = true;
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  std::string out;
  // Exponents -4 through 15 print in fixed notation. 1e-5 and 1e16 take the exponent form.
  if (exponent >= -5 + 1 && exponent < 16) {
    // Fixed notation, at least one digit after the point.
    if (exponent >= 0) {
      std::string int_part = digits.substr(0, std::min<size_t>(digits.size(), exponent + 1));
      while (int_part.size() < static_cast<size_t>(exponent + 1)) int_part += '0';
      std::string frac = digits.size() > static_cast<size_t>(exponent + 1) ? digits.substr(exponent + 1) : "0";
      out = int_part + "." + frac;
    } else {
      // 0.5 gives exponent -1, so no leading zeros after the point: "0.5".
      out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ebuf[16];
    // At least two exponent digits, so 1e16 becomes "1e+16".
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += ebuf;
  }
  return negative ? "-" + out : out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Empty text gives one empty part, and "a,,b" gives "a", "" and "b".
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  if (what.empty()) return text;
  // The search resumes after the inserted text, so replacing "a" with "aa" in "aa" gives "aaaa"
  // and ends.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

namespace {

bool is_url_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void append_percent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // High nibble first, in upper-case hex.
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Works byte by byte, so a two-byte UTF-8 character becomes two %XX groups.
    if (is_url_unreserved(c)) out += static_cast<char>(c);
    else append_percent(out, c);
  }
  return out;
}

std::string form_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (is_url_unreserved(c)) out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else append_percent(out, c);
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

std::u32string utf8_to_u32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_sequence_length(text, i);
    if (n == 0) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    const auto b0 = static_cast<unsigned char>(text[i]);
    char32_t cp;
    if (n == 1) cp = b0;
    else if (n == 2) cp = ((b0 & 0x1F) << 6) | (text[i + 1] & 0x3F);
    else if (n == 3) cp = ((b0 & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
    else cp = ((b0 & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) | (text[i + 3] & 0x3F);
    out += cp;
    i += n;
  }
  return out;
}

std::string u32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string utf8_to_cp1252(std::string_view text, char replacement) {
  // The 0x80-0x9F block of Windows-1252; the rest of 0xA0-0xFF is Latin-1.
  static constexpr char32_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  out.reserve(text.size());
  for (char32_t c : utf8_to_u32(text)) {
    // ASCII and U+00A0 to U+00FF keep their value as the byte. U+0080 to U+009F are not in this
    // range, and no table entry matches them, so they become `replacement`.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    char mapped = 0;
    for (int k = 0; k < 32; ++k) {
      // Zero entries mark the code page's unassigned bytes. A match at index k gives byte 0x80 +
      // k, so U+20AC becomes 0x80.
      if (kHigh[k] != 0 && kHigh[k] == c) {
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    // A mapped byte is never 0, so 0 here means no match. Ill-formed input decoded as U+FFFD ends
    // here too.
    out += mapped ? mapped : replacement;
  }
  return out;
}

}  // namespace kv
