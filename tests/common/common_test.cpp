// The shared helpers: CSV, text, files.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "common/csv.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "tests/support/server.h"

namespace kv {
namespace {

// Fields are quoted only when they hold a comma, a quote, LF or CR, with inner quotes doubled, so
// "say \"hi\"" becomes "\"say \"\"hi\"\"\"". Empty fields and blanks stay bare, and every record
// ends with CRLF.
TEST(Csv, MinimalQuotingAndCrlf) {
  EXPECT_EQ(csv_record({"a", "b c", "", "x,y", "say \"hi\"", "l1\nl2", "cr\r"}),
            "a,b c,,\"x,y\",\"say \"\"hi\"\"\",\"l1\nl2\",\"cr\r\"\r\n");
}

TEST(Csv, ReaderCases) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<CsvRecord> want;
  };
  // A lone CR ends a record just as LF or CRLF does. A blank line gives an empty record rather
  // than being skipped, and empty input gives no record at all.
  const std::vector<Case> cases = {
      {"crlf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"lf and no final end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"lone cr", "a\rb", {{"a"}, {"b"}}},
      {"blank line is an empty record", "a\r\n\r\nb\r\n", {{"a"}, {}, {"b"}}},
      {"quoted comma, quote and line end", "\"x,y\",\"a\"\"b\",\"l1\r\nl2\"\r\n", {{"x,y", "a\"b", "l1\r\nl2"}}},
      {"trailing comma", "a,\r\n", {{"a", ""}}},
      {"quote inside an unquoted field is kept", "ab\"c,d", {{"ab\"c", "d"}}},
      {"text after a closing quote is kept", "\"ab\"cd,e", {{"abcd", "e"}}},
      {"unterminated quote keeps what was read", "\"abc", {{"abc"}}},
      {"empty input", "", {}},
      {"empty quoted field", "\"\",x", {{"", "x"}}},
  };
  // The case name is printed with any mismatch, so a failure shows which input broke.
  for (const Case& c : cases) EXPECT_EQ(csv_parse(c.text), c.want) << c.name;
}

TEST(Csv, RoundTripOfAwkwardFields) {
  // Each field forces a different quoting path: comma, lone quote, CRLF, leading blank and
  // non-ASCII. Writing them and parsing back must give the same single record.
  const CsvRecord fields = {"N° Interno", "a,b", "\"", "\r\n", " lead", "ñ"};
  EXPECT_EQ(csv_parse(csv_record(fields)), std::vector<CsvRecord>{fields});
  // strip_bom drops the UTF-8 byte-order mark EF BB BF from the front.
  EXPECT_EQ(strip_bom("\xEF\xBB\xBFx"), "x");
}

// Case mapping is Unicode-aware and may change length: ß uppercases to SS, and İ lowercases to i
// plus a combining dot. trim also removes the no-break space U+00A0, while trim_ascii keeps it.
TEST(Text, CaseAndTrim) {
  EXPECT_EQ(to_lower("ÑANDÚ Straße İ"), "ñandú straße i̇");
  EXPECT_EQ(to_upper("straße ñ"), "STRASSE Ñ");
  EXPECT_EQ(trim("\u00a0 hola \t\n"), "hola");
  EXPECT_EQ(trim_ascii("\u00a0x "), "\u00a0x");
}

TEST(Text, Numbers) {
  struct Case {
    const char* text;
    std::optional<long long> want;
  };
  // parse_int accepts surrounding blanks, a sign and underscores between digits. It refuses a
  // decimal point, an exponent, a leading underscore and non-ASCII digits.
  for (const Case& c : std::vector<Case>{{"12", 12}, {" -3 ", -3}, {"+4", 4}, {"1_000", 1000}, {"2.0", std::nullopt},
                                         {"", std::nullopt}, {"-", std::nullopt}, {"1e3", std::nullopt},
                                         {"_1", std::nullopt}, {"٣", std::nullopt}}) {
    EXPECT_EQ(parse_int(c.text), c.want) << c.text;
  }
  // A comma as decimal separator is refused; a leading dot is accepted.
  EXPECT_EQ(parse_double(" 2,5 "), std::nullopt);
  EXPECT_EQ(parse_double("2.5"), 2.5);
  EXPECT_EQ(parse_double(".5"), 0.5);
  // Whole values keep ".0". Exponent form, with at least two exponent digits, starts at 1e16 and
  // 1e-5, so 0.0001 stays plain.
  for (auto [v, want] : std::vector<std::pair<double, std::string>>{
           {2.0, "2.0"}, {0.1, "0.1"}, {1e16, "1e+16"}, {1e-5, "1e-05"}, {0.0001, "0.0001"}, {-1.5, "-1.5"},
           {123456789.25, "123456789.25"}}) {
    EXPECT_EQ(format_float(v), want);
  }
}

// Overlong forms and surrogates are invalid. replace_invalid_utf8 puts U+FFFD (EF BF BD) for the
// bad byte. utf8_to_cp1252 maps each character to its single Windows-1252 byte, the euro to 0x80,
// and anything without one to '?'.
TEST(Text, Utf8AndCodePage) {
  EXPECT_TRUE(is_valid_utf8("ñ°ó€"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));       // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));   // surrogate
  EXPECT_EQ(replace_invalid_utf8("a\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(utf8_to_cp1252("ñó° €“”"), "\xF1\xF3\xB0 \x80\x93\x94");
  EXPECT_EQ(utf8_to_cp1252("✓ 漢"), "? ?");
  EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#x27;&amp;&#x27;&lt;/a&gt;");
}

// The one UTF-8 check: the length of the valid prefix, the first bad byte
// wherever it sits (inside or after an ASCII run of eight).
TEST(Text, Utf8ValidPrefix) {
  // Worked count for the last case: 8 ASCII bytes plus the 3-byte euro plus 8 more give 19, and
  // the stray 0x80 stops the prefix there. "ñandú" is 7 because ñ and ú take two bytes each.
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"ñandú", 7},
      {"abcdefgh\xFF", 8},                   // after a whole ASCII word
      {"abcdefghij\xC3", 10},                // a sequence cut at the end
      {"a\xC0\xAF", 1},                      // overlong
      {"ab\xED\xA0\x80", 2},                 // surrogate
      {"\xF4\x90\x80\x80", 0},               // above U+10FFFF
      {"\xF0\x9F\x98\x80 ok", 7},            // four bytes, then ASCII
      {"12345678\xE2\x82\xAC" "12345678\x80", 19},  // euro sign between words, a stray continuation
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(utf8_valid_prefix(text), want) << text;
    // is_valid_utf8 must agree with the prefix covering the whole text.
    EXPECT_EQ(is_valid_utf8(text), want == text.size()) << text;
  }
}

TEST(Text, ReplaceAndUrlEncoding) {
  EXPECT_EQ(replace_all("MLA123MLA", "MLA", ""), "123");
  EXPECT_EQ(replace_all("k=key&x=key", "key", "***"), "k=***&x=***");
  // Scanning resumes after each inserted text, so a replacement that contains the pattern cannot
  // loop. An empty pattern leaves the text unchanged.
  EXPECT_EQ(replace_all("aaa", "a", "aa"), "aaaaaa");  // replacements are not searched again
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
  // form_encode writes a space as '+', while percent_encode writes it as %20. Both escape '/' and
  // keep '~' or '.' as they are.
  EXPECT_EQ(form_encode("a b&c=ñ/~"), "a+b%26c%3D%C3%B1%2F~");
  EXPECT_EQ(percent_encode("a b/..?#"), "a%20b%2F..%3F%23");
}

// Null, false, zero of either number type, and empty string, array or object all count as empty. A
// single space or an array holding 0 does not.
TEST(Json, EmptyValuesAndText) {
  for (const Json& v : {Json(nullptr), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()})
    EXPECT_TRUE(is_empty_value(v)) << v.dump();
  for (const Json& v : {Json(true), Json(1), Json(" "), Json::array({0})}) EXPECT_FALSE(is_empty_value(v)) << v.dump();
  EXPECT_EQ(value_text(Json(3)), "3");
  EXPECT_EQ(value_text(Json(2.0)), "2.0");
  EXPECT_EQ(value_text(Json(nullptr)), "");
}

// Both '/' and '\\' separate parts. ".", "..", a trailing separator or an embedded NUL leave
// nothing.
TEST(Files, NamesFromOutsideKeepOnlyTheirLastPart) {
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"a.csv", "a.csv"}, {"sub/a.csv", "a.csv"}, {"..\\..\\a.csv", "a.csv"}, {"/etc/passwd", "passwd"},
           {"..", ""}, {".", ""}, {"", ""}, {"dir/", ""}, {std::string("a\0b", 3), ""}}) {
    EXPECT_EQ(base_name(in), want) << in;
  }
  // The third argument turns on case-insensitive matching. The literal "_" before "*" must be
  // present, so "reporte.csv" fails.
  EXPECT_TRUE(glob_match("devoluciones-*.csv", "DEVOLUCIONES-01.CSV", true));
  EXPECT_FALSE(glob_match("devoluciones-*.csv", "DEVOLUCIONES-01.CSV", false));
  EXPECT_FALSE(glob_match("reporte_*.csv", "reporte.csv", false));
}

TEST(Files, AtomicReplaceLeavesNoTemporaryFiles) {
  test::TempDir dir;
  write_file_atomic(dir.path() / "x.txt", "old");
  write_file_atomic(dir.path() / "x.txt", "new");
  EXPECT_EQ(*read_file(dir.path() / "x.txt"), "new");
  EXPECT_EQ(list_files(dir.path()).size(), 1u);  // no temporary file left behind
}

// What a write returns identifies the file as any later reader finds it, so
// a writer can stamp its bytes without reading them back.
TEST(Files, WriteStampIsWhatALaterReaderSees) {
  test::TempDir dir;
  // All five stamp fields must match. read_stamp takes the stamp from a fresh read-only
  // descriptor, as an unrelated reader would.
  auto same = [](const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.inode == b.inode && a.mtime_sec == b.mtime_sec &&
           a.mtime_nsec == b.mtime_nsec && a.size == b.size;
  };
  auto read_stamp = [](const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const FileStamp stamp = file_stamp(fd);
    ::close(fd);
    return stamp;
  };
  const FileStamp first = write_file_atomic(dir.path() / "x.csv", "uno");
  EXPECT_TRUE(same(first, read_stamp(dir.path() / "x.csv")));
  EXPECT_EQ(first.size, 3);
  const FileStamp second = write_file_atomic(dir.path() / "x.csv", "uno");
  // Rewriting identical bytes still yields a different stamp, because the replacement is a new
  // file.
  EXPECT_FALSE(same(first, second));  // a new write is a new file, even of the same bytes
  FileStamp fresh;
  // x.csv already exists, so write_new_file does not overwrite it and picks x-2.csv instead. The
  // stamp comes back through the pointer.
  const fs::path taken = write_new_file(dir.path(), "x.csv", "dos", &fresh);
  EXPECT_EQ(taken.filename(), "x-2.csv");
  EXPECT_TRUE(same(fresh, read_stamp(taken)));
}

// A failed write names the file that was meant (never a temporary name) and
// says why in words; nothing is left behind.
TEST(Files, FailedWriteNamesTheFileAndTheReason) {
  test::TempDir dir;
  // A regular file used as a folder must fail with a different reason than a folder that does not
  // exist.
  test::write_text(dir.path() / "bloqueo", "un archivo");
  struct Case {
    fs::path target;
    std::string reason;
  } cases[] = {
      {dir.path() / "falta" / "x.csv", "la carpeta no existe"},
      {dir.path() / "bloqueo" / "x.csv", "una parte de la ruta no es una carpeta"},
  };
  for (const Case& c : cases) {
    try {
      write_file_atomic(c.target, "datos");
      // Reached only when the write did not throw, which marks that case as failed.
      ADD_FAILURE() << c.target;
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(write_failure_text(e), "No se pudo escribir " + c.target.string() + ": " + c.reason);
    }
  }
  try {
    write_new_file(dir.path() / "falta", "x.csv", "datos");
    ADD_FAILURE();
  } catch (const fs::filesystem_error& e) {
    // path1 is the intended final name inside the missing folder.
    EXPECT_EQ(e.path1(), dir.path() / "falta" / "x.csv");
  }
  EXPECT_EQ(disk_failure_reason(std::error_code(ENOSPC, std::generic_category())), "el disco est\u00E1 lleno");
  EXPECT_EQ(disk_failure_reason(std::error_code(EROFS, std::generic_category())), "la unidad es de solo lectura");
  // Only "bloqueo" remains, so the failed writes left no temporary files.
  EXPECT_EQ(list_files(dir.path()).size(), 1u);
}

}  // namespace
}  // namespace kv
