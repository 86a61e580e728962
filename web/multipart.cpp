/*
 * Reads and writes the multipart/form-data bodies of uploads. The boundary comes from the
 * Content-Type through header_param, the same parameter reader that gives each part its field and
 * file name from its Content-Disposition. parse_multipart walks the body once with a single
 * position: the opening delimiter, then for each part its header lines up to the blank line and
 * its bytes up to the next CRLF-plus-delimiter, until a delimiter is followed by "--".
 * write_multipart writes that same framing, so its output parses back into the same parts under
 * the conditions its declaration states.
 */
#include "web/multipart.h"

#include <algorithm>

#include "common/text.h"

namespace kv {

namespace {

// The longest boundary accepted, both when read from a Content-Type and when handed to
// parse_multipart.
constexpr size_t kMaxBoundary = 70;

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of `param` ("name", "filename") in a parameter list such as
// `form-data; name="file"; filename="a.csv"`. Quoted values end at the next
// quote: browsers percent-encode quotes inside them, and a file name with
// backslashes (a Windows path) must stay as it was sent.
std::optional<std::string> header_param(std::string_view header, std::string_view param) {
  // Parameters begin after the first ';', so the leading token ("form-data", the media type) is
  // never taken for a key; each turn starts on the ';' before the next parameter.
  size_t i = header.find(';');
  while (i != std::string_view::npos && i < header.size()) {
    ++i;  // past the ';'
    // Whichever comes first decides: '=' gives a key, ';' a bare parameter that is skipped. In
    // `form-data; x; name="f"` the first turn hits the ';' after x, and the second turn reads
    // name.
    const size_t eq = header.find_first_of("=;", i);
    if (eq == std::string_view::npos) return std::nullopt;
    if (header[eq] == ';') {  // a parameter without a value
      i = eq;
      continue;
    }
    // Keys compare in lower case, so `Name=` matches "name"; `param` must be passed in lower case.
    const std::string key = ascii_lower(trim_blanks(header.substr(i, eq - i)));
    size_t v = eq + 1;
    while (v < header.size() && (header[v] == ' ' || header[v] == '\t')) ++v;
    std::string value;
    size_t after;
    if (v < header.size() && header[v] == '"') {
      // There is no unescaping: the value ends at the first quote. An unclosed quote fails the
      // whole lookup.
      const size_t close = header.find('"', v + 1);
      if (close == std::string_view::npos) return std::nullopt;
      value = std::string(header.substr(v + 1, close - v - 1));
      after = close + 1;
    } else {
      // An unquoted value runs to the next ';', or to the end when find gives npos, which min
      // clamps to the size.
      const size_t end = std::min(header.find(';', v), header.size());
      value = std::string(trim_blanks(header.substr(v, end - v)));
      after = end;
    }
    if (key == param) return value;
    i = header.find(';', after);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  // The main type is checked before the ';' is required, so a bare "multipart/form-data" with no
  // parameters also gives nothing.
  const size_t semi = content_type.find(';');
  if (ascii_lower(trim_blanks(content_type.substr(0, semi))) != "multipart/form-data") return std::nullopt;
  if (semi == std::string_view::npos) return std::nullopt;
  std::optional<std::string> boundary = header_param(content_type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > kMaxBoundary) return std::nullopt;
  return boundary;
}

std::optional<std::vector<MultipartPart>> parse_multipart(std::string_view body, std::string_view boundary) {
  if (boundary.empty() || boundary.size() > kMaxBoundary) return std::nullopt;
  const std::string dash = "--" + std::string(boundary);
  const std::string delimiter = "\r\n" + dash;

  size_t pos;
  // Only the first delimiter may come without the CRLF before it; otherwise everything up to the
  // first CRLF-delimiter is a preamble and is skipped.
  if (body.starts_with(dash)) {
    pos = dash.size();
  } else {
    const size_t first = body.find(delimiter);
    if (first == std::string_view::npos) return std::nullopt;
    pos = first + delimiter.size();
  }

  std::vector<MultipartPart> parts;
  for (;;) {
    // Just past a delimiter: "--" closes the body, else the line ends.
    if (body.substr(pos).starts_with("--")) return parts;
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    // Blanks are allowed between a delimiter and its line end; anything else there fails the
    // parse.
    if (!body.substr(pos).starts_with("\r\n")) return std::nullopt;
    pos += 2;

    MultipartPart part;
    for (;;) {
      const size_t eol = body.find("\r\n", pos);
      if (eol == std::string_view::npos) return std::nullopt;
      const std::string_view line = body.substr(pos, eol - pos);
      pos = eol + 2;
      // The blank line ends the part's headers, leaving pos on the first byte of its content.
      if (line.empty()) break;
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      const std::string name = ascii_lower(trim_blanks(line.substr(0, colon)));
      const std::string_view value = trim_blanks(line.substr(colon + 1));
      // Only these two headers are kept. A disposition without filename leaves has_filename false,
      // while filename="" sets it with an empty name.
      if (name == "content-disposition") {
        if (auto field = header_param(value, "name")) part.name = std::move(*field);
        if (auto file = header_param(value, "filename")) {
          part.filename = std::move(*file);
          part.has_filename = true;
        }
      } else if (name == "content-type") {
        part.content_type = std::string(value);
      }
    }

    // The CRLF before the next delimiter belongs to the delimiter, not to the content. A missing
    // next delimiter fails the parse and drops the parts already read.
    const size_t end = body.find(delimiter, pos);
    if (end == std::string_view::npos) return std::nullopt;
    part.content = std::string(body.substr(pos, end - pos));
    parts.push_back(std::move(part));
    pos = end + delimiter.size();
  }
}

// Each part opens with "--" and the boundary, with no CRLF before it, and parse_multipart accepts
// this at the start of the body; the CRLF after each content then leads the next delimiter.
std::string write_multipart(const std::vector<MultipartPart>& parts, std::string_view boundary) {
  std::string out;
  for (const MultipartPart& part : parts) {
    out += "--";
    out += boundary;
    out += "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    if (part.has_filename) out += "; filename=\"" + part.filename + "\"";
    out += "\r\n";
    if (!part.content_type.empty()) out += "Content-Type: " + part.content_type + "\r\n";
    out += "\r\n";
    out += part.content;
    out += "\r\n";
  }
  out += "--";
  out += boundary;
  out += "--\r\n";
  return out;
}

}  // namespace kv
