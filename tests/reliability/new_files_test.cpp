// Files that must take a new name (returns lists begun anew, report records,
// merged lists) appear under that name only with their whole content: a
// crash between choosing the name and writing it can leave no empty file.
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "tests/support/server.h"

namespace kv {
namespace {

TEST(WriteNewFile, TakesTheFirstFreeNameWithItsWholeContent) {
  test::TempDir dir;
  test::write_text(dir.path() / "reporte_x.csv", "old");
  constexpr int kWriters = 16;
  std::vector<fs::path> written(kWriters);
  std::latch start(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      written[i] = write_new_file(dir.path(), "reporte_x.csv", "content " + std::to_string(i));
    });
  }
  for (std::thread& t : threads) t.join();

  std::set<std::string> names;
  for (int i = 0; i < kWriters; ++i) {
    names.insert(written[i].filename().string());
    EXPECT_EQ(test::read_text(written[i]), "content " + std::to_string(i));
  }
  std::set<std::string> expected;
  for (int n = 2; n <= kWriters + 1; ++n) expected.insert("reporte_x-" + std::to_string(n) + ".csv");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(test::read_text(dir.path() / "reporte_x.csv"), "old") << "a taken name is never written over";
  // Nothing else is left in the folder: no temporary file, no empty claim.
  EXPECT_EQ(list_files(dir.path()).size(), static_cast<size_t>(kWriters + 1));
}

TEST(WriteNewFile, FailsWithoutLeavingAnythingWhenTheFolderIsNotThere) {
  test::TempDir dir;
  EXPECT_THROW(write_new_file(dir.path() / "missing", "devoluciones-x.csv", "x"), fs::filesystem_error);
  test::write_text(dir.path() / "file", "a plain file");
  EXPECT_THROW(write_new_file(dir.path() / "file", "devoluciones-x.csv", "x"), fs::filesystem_error);
  EXPECT_EQ(list_files(dir.path()).size(), 1u);
}

}  // namespace
}  // namespace kv
