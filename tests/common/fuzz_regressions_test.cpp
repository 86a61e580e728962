// Every seed input and every kept crash input of the fuzz targets, run through
// the same entry points in the regular build, so a fault the fuzzer once found
// cannot come back unnoticed; and the one hostile body no fuzz input can be
// large enough to hold, sent to the real server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "fuzz/targets.h"
#include "tests/support/server.h"

// The targets are compiled into this program from their own sources.
#include "fuzz/csv_reader.cpp"
#include "fuzz/csv_tokenizer.cpp"
#include "fuzz/list_body.cpp"
#include "fuzz/nested_customer_search.cpp"
#include "fuzz/normalize_field_name.cpp"
#include "fuzz/php_vars.cpp"
#include "fuzz/request_body.cpp"
#include "fuzz/session_cookie.cpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

using Entry = int (*)(const uint8_t*, size_t);

struct Target {
  const char* name;
  Entry entry;
};

const Target kTargets[] = {
    {"csv_reader", fuzz::csv_reader},
    {"csv_tokenizer", fuzz::csv_tokenizer},
    {"list_body", fuzz::list_body},
    {"php_vars", fuzz::php_vars},
    {"session_cookie", fuzz::session_cookie},
    {"request_body", fuzz::request_body},
    {"normalize_field_name", fuzz::normalize_field_name},
    {"nested_customer_search", fuzz::nested_customer_search},
};

fs::path fuzz_dir() { return fs::path(KV_TEST_SOURCE_DIR).parent_path() / "fuzz"; }

class FuzzInputs : public testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, EveryKeptInputPasses) {
  const Target& target = GetParam();
  size_t seeds = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    std::vector<fs::path> files = list_files(fuzz_dir() / kind / target.name);
    if (std::string(kind) == "corpus") seeds = files.size();
    for (const fs::path& file : files) {
      const std::string bytes = read_file_or_throw(file);
      try {
        target.entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      } catch (const std::exception& e) {
        ADD_FAILURE() << file << ": " << e.what();
      }
    }
  }
  EXPECT_GT(seeds, 0u) << "no seed corpus for " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

// A body of brackets nested far deeper than any request needs: refused like a
// body that is not JSON, and the server goes on serving.
TEST(HostileBody, DeepNestingIsRefusedAndTheServerLives) {
  if (!test::db_env().available()) GTEST_SKIP() << "the test databases are not running";
  test::TestServer server;
  test::Client client = server.logged_in_client();
  // As deep as each route's body limit lets a body be.
  for (const auto& [route, depth] : {std::pair<std::string, size_t>{"/api/config", 30'000},
                                     {"/api/download-csv", 1'000'000}, {"/api/save-csv", 1'000'000}}) {
    const std::string body = "{\"orders\": [{\"nombre\": " + std::string(depth, '[') + std::string(depth, ']') +
                             ", \"productos\": [{}]}], \"header_text\": 1}";
    EXPECT_EQ(client.post(route, body, "application/json").status, 400) << route;
    EXPECT_EQ(client.get("/api/ping").status, 200) << "after " << route;
  }
  // Up to the limit (the body's own object counting as one level) a body is
  // read as any other.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_EQ(client.post("/api/download-csv", "{\"x\": " + nested(kMaxBodyNesting - 1) + "}", "application/json").status,
            200);
  EXPECT_EQ(client.post("/api/download-csv", "{\"x\": " + nested(kMaxBodyNesting) + "}", "application/json").status,
            400);
}

}  // namespace
}  // namespace kv
