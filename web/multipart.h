// The multipart/form-data bodies of file uploads: the boundary of the
// Content-Type, the parts with their field name, file name, type and bytes.
// Small on purpose: only what browsers send for a form with a file field.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct MultipartPart {
  std::string name;          // the form field ("file")
  std::string filename;      // empty for a plain field
  bool has_filename = false; // the disposition named a file (maybe "")
  std::string content_type;  // empty when the part gave none
  std::string content;
  bool operator==(const MultipartPart&) const = default;
};

// The boundary of a "multipart/form-data; boundary=..." Content-Type (quoted
// or not), or nothing when the type is another or the boundary is missing or
// longer than 70 characters.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// The parts of a multipart body, in order; nothing when the body is not
// framed by `boundary` (no opening delimiter, a part without its header end,
// no closing delimiter). A preamble before the first delimiter and an epilogue
// after the last are ignored. Linear in the size of the body.
std::optional<std::vector<MultipartPart>> parse_multipart(std::string_view body, std::string_view boundary);

// A body that parse_multipart reads back as `parts`, provided no content
// holds "\r\n--" + boundary and no name, file name or type holds a quote or a
// line end.
std::string write_multipart(const std::vector<MultipartPart>& parts, std::string_view boundary);

}  // namespace kv
