// The masking of an access key in failure texts, spelling by spelling, and
// the cut that follows it.
#include "lookup/secret_text.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(SecretText, EverySpellingOfTheKeyIsMasked) {
  const std::string key = "a/b+c&d \"e\\";
  struct Case {
    const char* what;
    std::string text;
    std::string masked;
  } cases[] = {
      {"as given", "k=a/b+c&d \"e\\ fin", "k=*** fin"},
      {"form-encoded", "k=a%2Fb%2Bc%26d+%22e%5C&x=1", "k=***&x=1"},
      {"upper-case escapes", "k=a%2Fb%2Bc%26d%20%22e%5C", "k=***"},
      {"lower-case escapes", "k=a%2fb%2bc%26d%20%22e%5c", "k=***"},
      {"escapes mixed with bytes", "k=a%2fb+c%26d %22e%5C", "k=***"},
      {"every byte escaped", "k=%61%2f%62%2b%63%26%64%20%22%65%5c", "k=***"},
      {"JSON-escaped", R"({"k":"a\/b+c&d \"e\\"})", R"({"k":"***"})"},
      {"JSON \\u escapes", R"(a\u002fb\u002Bc\u0026d\u0020\u0022e\u005c)", "***"},
      {"HTML-escaped", "<p>a/b+c&amp;d &quot;e\\</p>", "<p>***</p>"},
      {"character references", "a&#47;b&#x2B;c&#38;d&#32;&#x22;e&#92;", "***"},
      {"blank as a line end", "a/b+c&d\n\"e\\", "***"},
      {"blank as a run", "a/b+c&d \t \"e\\", "***"},
      {"twice", "a/b+c&d \"e\\a/b+c&d \"e\\", "******"},
      {"a piece only", "a/b+c&d", "a/b+c&d"},
      {"another case", "A/B+C&D \"E\\", "A/B+C&D \"E\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_secret(c.text, key), c.masked) << c.what;
}

TEST(SecretText, BlanksOfTheKey) {
  // Runs of blanks inside the key match any run (the text may have been
  // collapsed onto one line); blanks around it do not count.
  EXPECT_EQ(mask_secret("x ab cd y", "ab  cd"), "x *** y");
  EXPECT_EQ(mask_secret("x ab++cd y", "ab cd"), "x *** y");
  EXPECT_EQ(mask_secret("x ab%20%0acd y", "ab cd"), "x *** y");
  EXPECT_EQ(mask_secret("x abcd y", " abcd\t"), "x *** y");
  EXPECT_EQ(mask_secret("x abcd y", "ab cd"), "x abcd y");
  EXPECT_EQ(mask_secret("a b", ""), "a b");
  EXPECT_EQ(mask_secret("a b", "  "), "a b");
  // A '%' of the key as itself or as %25; a '%' of the text that begins no
  // escape is itself.
  EXPECT_EQ(mask_secret("1%252 1%2 1%%2", "1%2"), "*** *** 1%%2");
  // Bytes of a UTF-8 key escaped one by one.
  EXPECT_EQ(mask_secret("k=%C3%B1and%c3%ba", "ñandú"), "k=***");
}

TEST(SecretText, ShownAddress) {
  const std::string key = "cl@ve/9";
  struct Case {
    std::string url;
    std::string shown;
  } cases[] = {
      {"https://usuario:secreta@pedidos.example/api", "https://usuario:***@pedidos.example/api"},
      {"https://usuario:cl%40ve%2f9@pedidos.example/api", "https://usuario:***@pedidos.example/api"},
      {"https://cl%40ve%2F9@pedidos.example/api", "https://***@pedidos.example/api"},
      {"https://pedidos.example/api?apikey=cl%40ve%2f9&x=1", "https://pedidos.example/api?apikey=***&x=1"},
      {"https://pedidos.example/cl@ve/9/api", "https://pedidos.example/***/api"},
      {"https://pedidos.example/api?mail=a@b", "https://pedidos.example/api?mail=a@b"},
      {"pedidos.example:8080/api", "pedidos.example:8080/api"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_address(c.url, key), c.shown) << c.url;
}

TEST(SecretText, TheCutKeepsMarksAndCharactersWhole) {
  struct Case {
    std::string text;
    size_t max;
    std::string cut;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\u2026"},
      {"ab***cd", 3, "ab\u2026"},
      {"ab***cd", 4, "ab\u2026"},
      {"ab***cd", 5, "ab***\u2026"},
      {"a\u00f1b", 2, "a\u2026"},
      {"a\u20acb", 3, "a\u2026"},
      {"a\u20acb", 4, "a\u20ac\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_masked_text(c.text, c.max), c.cut) << c.text << " " << c.max;
}

}  // namespace
}  // namespace kv
