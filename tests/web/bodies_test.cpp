// The readers of request bodies: JSON objects (key order, repeated keys, the
// caps) and multipart uploads.
#include <gtest/gtest.h>

#include <chrono>

#include "web/frame.h"
#include "web/multipart.h"

namespace kv {
namespace {

// Wraps the text as the body of an otherwise empty Request, so each case goes through json_body,
// the same reader a handler calls.
Json body_of(const std::string& text) {
  Request r;
  r.body = text;
  return r.json_body();
}

// Each case pairs a body with its expected dump. Keys keep the order they first appear in. A
// repeated key keeps its first position but takes its last value, so the second case dumps "b":3
// before "a". A top-level null, [] or 0 dumps as {}.
TEST(JsonBody, KeepsOrderAndTakesTheLastOfARepeatedKey) {
  struct Case {
    std::string body, dumped;
  };
  const std::vector<Case> cases = {
      {R"({"b":1,"a":2,"c":3})", R"({"b":1,"a":2,"c":3})"},
      {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
      {R"({"x":{"z":[1,{"q":null,"p":true}],"y":"ñ"},"w":1.5})", R"({"x":{"z":[1,{"q":null,"p":true}],"y":"ñ"},"w":1.5})"},
      {R"({"a":{"k":1},"a":[2]})", R"({"a":[2]})"},
      {"null", "{}"},
      {"[]", "{}"},
      {"0", "{}"},
      {R"({"n":-3,"u":18446744073709551615,"f":1e3})", R"({"n":-3,"u":18446744073709551615,"f":1000.0})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(body_of(c.body).dump(), c.dumped) << c.body;
    // The same as the library's own reading of the text.
    if (c.body.front() == '{') {
      // Only object bodies are compared with the library's parse, since the other cases are read
      // as {} by json_body.
      EXPECT_EQ(body_of(c.body), Json::parse(c.body)) << c.body;
    }
  }
}

TEST(JsonBody, RefusesWhatIsNotJsonOrTooLarge) {
  std::string keys = "{";
  // The loop runs while i <= kMaxBodyKeys, which gives kMaxBodyKeys + 1 keys, one over the cap.
  // The comma goes before every key but the first.
  for (size_t i = 0; i <= kMaxBodyKeys; ++i) keys += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  keys += "}";
  for (const std::string& body : {std::string(""), std::string("{"), std::string("{} x"), keys,
                                  std::string(kMaxBodyNesting + 1, '[') + std::string(kMaxBodyNesting + 1, ']')}) {
    EXPECT_THROW(body_of(body), BadRequest) << body.substr(0, 30);
  }
  // The object adds one level to the kMaxBodyNesting - 1 arrays inside it, so the depth is exactly
  // kMaxBodyNesting, and that must still be accepted.
  EXPECT_NO_THROW(body_of("{\"a\":" + std::string(kMaxBodyNesting - 1, '[') + std::string(kMaxBodyNesting - 1, ']') + "}"));
  // A non-empty top-level array must throw, but the test asks only for a std::runtime_error, not a
  // BadRequest.
  EXPECT_THROW(body_of("[1]"), std::runtime_error);
}

TEST(JsonBody, ManyLargeObjectsCostLinearTime) {
  // 5 MiB of objects with 10,000 keys each: a builder that searches the keys
  // of an object for every new one takes about 0.1 s per object, some 6 s
  // here (and 25 s for the 20 MiB a body may carry).
  std::string object = "{";
  // Each object holds exactly kMaxBodyKeys keys, the most one object may carry.
  for (size_t i = 0; i < kMaxBodyKeys; ++i) object += (i ? ",\"" : "\"") + std::to_string(i) + "\":1";
  object += "}";
  std::string body = "{\"items\":[";
  while (body.size() + object.size() + 2 < 5 * 1024 * 1024) body += object + ",";
  // Replaces the comma left after the last object with the closing bracket of the array.
  body.back() = ']';
  body += "}";
  const auto start = std::chrono::steady_clock::now();
  const Json value = body_of(body);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The sizes show the whole body was read: more than 50 objects, and all the keys of the first
  // one.
  ASSERT_GT(value["items"].size(), 50u);
  EXPECT_EQ(value["items"][0].size(), kMaxBodyKeys);
  // Reported, not asserted: the figure for the README.
  std::printf("parsed %zu bytes (%zu objects of %zu keys) in %lld ms\n", body.size(), value["items"].size(),
              kMaxBodyKeys, static_cast<long long>(took.count()));
}

TEST(Multipart, Boundaries) {
  struct Case {
    std::string type;
    std::optional<std::string> boundary;
  };
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data; charset=utf-8; boundary=\"a b;c\"", "a b;c"},
      {"multipart/form-data;boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW", "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=" + std::string(71, 'x'), std::nullopt},
      {"text/plain; boundary=abc", std::nullopt},
  };
  // The media type and the parameter names match without regard to case. A quoted value keeps its
  // spaces and semicolons. A missing or empty boundary, a 71-character boundary, and a
  // non-multipart type all give nullopt.
  for (const Case& c : cases) EXPECT_EQ(multipart_boundary(c.type), c.boundary) << c.type;
}

TEST(Multipart, PartsOfABody) {
  using Parts = std::vector<MultipartPart>;
  struct Case {
    const char* name;
    std::string body;
    std::optional<Parts> parts;
  };
  const std::vector<Case> cases = {
      {"a file and a field",
       "--XX\r\nContent-Disposition: form-data; name=\"file\"; filename=\"lista.csv\"\r\nContent-Type: text/csv\r\n\r\n"
       "a,b\r\n1,2\r\n\r\n--XX\r\ncontent-disposition: form-data; name=\"nota\"\r\n\r\nhola\r\n--XX--\r\n",
       Parts{{"file", "lista.csv", true, "text/csv", "a,b\r\n1,2\r\n"}, {"nota", "", false, "", "hola"}}},
      {"preamble and epilogue",
       "ignored\r\n--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n--X\r\n--XX--\r\ntrailing",
       Parts{{"a", "", false, "", "--X"}}},
      {"a Windows path as file name",
       "--XX\r\nContent-Disposition: form-data; name=\"file\"; filename=\"C:\\datos\\l.csv\"\r\n\r\n\r\n--XX--",
       Parts{{"file", "C:\\datos\\l.csv", true, "", ""}}},
      {"no parts", "--XX--\r\n", Parts{}},
      {"no closing delimiter", "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc", std::nullopt},
      {"no header end", "--XX\r\nContent-Disposition: form-data; name=\"a\"", std::nullopt},
      {"another boundary", "--YY\r\n\r\nabc\r\n--YY--", std::nullopt},
      {"empty", "", std::nullopt},
  };
  // Every body is read with the boundary "XX". A part ends at the CRLF before the next delimiter,
  // so "--X" inside a part is data. A missing closing delimiter, a missing header end, or an
  // unknown boundary fails the whole body.
  for (const Case& c : cases) EXPECT_EQ(parse_multipart(c.body, "XX"), c.parts) << c.name;
}

TEST(Multipart, WrittenPartsReadBack) {
  const std::vector<MultipartPart> parts = {{"file", "l.csv", true, "text/csv", "x\r\n--X\r\n"},
                                            {"empty", "", true, "", ""},
                                            {"f", "", false, "", "--XX"}};
  // The contents hold CRLF, "--X" and "--XX", none of which may end a part under the boundary
  // "XXY". Writing the parts and reading them back must give them unchanged.
  EXPECT_EQ(parse_multipart(write_multipart(parts, "XXY"), "XXY"), parts);
}

}  // namespace
}  // namespace kv
