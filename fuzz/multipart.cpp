// The multipart reader of file uploads: any boundary and any body, read
// without fault and only ever into pieces of the body; and parts written with
// a boundary they do not hold read back exactly as they were.
//
// Input: the boundary up to the first line feed, then the body. The same body
// is also cut at NUL bytes into parts (name, file name, type, content, ...)
// for the round trip.
#include <string>
#include <vector>

#include "fuzz/targets.h"
#include "web/multipart.h"

namespace kv::fuzz {

int multipart(const uint8_t* data, size_t size);

namespace multipart_detail {

std::string without(std::string text, std::string_view drop) {
  std::erase_if(text, [&](char c) { return drop.find(c) != std::string_view::npos; });
  return text;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(text.begin());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

}  // namespace multipart_detail

int multipart(const uint8_t* data, size_t size) {
  using namespace multipart_detail;
  const std::string_view input = as_text(data, size);
  const size_t newline = input.find('\n');
  const std::string_view boundary = newline == std::string_view::npos ? std::string_view("B") : input.substr(0, newline);
  const std::string_view body = newline == std::string_view::npos ? input : input.substr(newline + 1);

  // The boundary of a Content-Type is 1 to 70 characters, or nothing.
  if (auto b = multipart_boundary("multipart/form-data; boundary=" + std::string(boundary))) {
    expect(!b->empty() && b->size() <= 70, "a boundary out of bounds");
  }

  // Any body: parts are pieces of it, and there are no more parts than
  // delimiters fit in it.
  if (auto parts = parse_multipart(body, boundary)) {
    expect(parts->size() <= body.size() / (boundary.size() + 2) + 1, "more parts than delimiters");
    for (const MultipartPart& part : *parts) {
      expect(part.content.empty() || body.find(part.content) != std::string_view::npos, "content not from the body");
      expect(part.name.size() <= body.size() && part.filename.size() <= body.size(), "a name not from the body");
    }
  }

  // Round trip.
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t nul = body.find('\0', start);
    pieces.emplace_back(body.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  std::vector<MultipartPart> parts;
  for (size_t i = 0; i < pieces.size(); i += 4) {
    MultipartPart part;
    part.name = without(pieces[i], "\"\r\n");
    if (i + 1 < pieces.size()) {
      part.filename = without(pieces[i + 1], "\"\r\n");
      part.has_filename = !part.filename.empty() || (pieces[i + 1].size() % 2 == 1);
    }
    if (i + 2 < pieces.size()) part.content_type = trimmed(without(pieces[i + 2], "\r\n"));
    if (i + 3 < pieces.size()) part.content = pieces[i + 3];
    parts.push_back(std::move(part));
  }
  std::string chosen;
  for (int n = 0;; ++n) {
    chosen = "kvB" + std::to_string(n);
    bool clashes = false;
    for (const MultipartPart& part : parts) clashes = clashes || part.content.find("\r\n--" + chosen) != std::string::npos;
    if (!clashes) break;
  }
  const auto back = parse_multipart(write_multipart(parts, chosen), chosen);
  expect(back.has_value(), "written parts do not read back");
  expect(*back == parts, "written parts read back otherwise");
  return 0;
}

}  // namespace kv::fuzz

KV_FUZZ_ENTRY(multipart)
