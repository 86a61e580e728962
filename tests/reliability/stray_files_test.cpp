// What a write cut short leaves (its temporary file) is removed by the next
// start, and nothing else is: not a file that merely looks like one, not the
// temporary file of a write still going on in a running process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "common/files.h"
#include "tests/support/server.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The pid of a process that has ended (and been reaped).
long ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

TEST(StrayFiles, OnlyOurOwnTemporaryNamesTellTheirWriter) {
  const struct {
    const char* name;
    std::optional<long> writer;
  } cases[] = {
      {".config.json.tmp4242-0-123456", 4242},
      {".devolucion_ml_55.pdf.tmp17-12-0", 17},
      {".a.tmp1-2-3", 1},
      {".x.tmp.tmp9-1-1", 9},  // a name of its own with ".tmp" in it
      {"config.json.tmp4242-0-1", std::nullopt},  // no leading dot
      {"..tmp4242-0-1", std::nullopt},             // no name before the tail
      {".config.json.tmp4242-0", std::nullopt},    // a number short
      {".config.json.tmp4242-0-1-2", std::nullopt},
      {".config.json.tmp-1-0-1", std::nullopt},
      {".config.json.tmp0-0-1", std::nullopt},
      {".config.json.tmp4242-0-1~", std::nullopt},
      {".config.json.tmpx-0-1", std::nullopt},
      {".config.json.tmp99999999999999999999-0-1", std::nullopt},
      {".config.json", std::nullopt},
      {"reporte_devolucion_ml_x.csv", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(temp_file_writer(c.name), c.writer);
  }
}

TEST(StrayFiles, TheTemporaryFilesOfEndedWritersGoAndNothingElse) {
  test::TempDir dir;
  const std::string gone = std::to_string(ended_pid());
  const std::string alive = std::to_string(::getpid());
  const std::set<std::string> stray = {".devolucion_ml_55.pdf.tmp" + gone + "-3-998877",
                                       ".reporte_x.csv.tmp" + gone + "-0-1"};
  const std::set<std::string> kept = {
      ".config.json.tmp" + alive + "-0-1",  // its writer still runs
      "devolucion_ml_55.pdf",
      "config.json.tmp" + gone + "-0-1",
      ".notas.tmp" + gone,
      ".oculto",
  };
  for (const std::string& name : stray) test::write_text(dir.path() / name, "a medias");
  for (const std::string& name : kept) test::write_text(dir.path() / name, "entero");
  // A folder and a link that bear such a name are no files of ours.
  fs::create_directory(dir.path() / (".carpeta.tmp" + gone + "-0-1"));
  fs::create_symlink(dir.path() / "devolucion_ml_55.pdf", dir.path() / (".enlace.pdf.tmp" + gone + "-0-1"));

  const std::vector<fs::path> removed = remove_stray_temp_files(dir.path());
  std::set<std::string> removed_names;
  for (const fs::path& path : removed) removed_names.insert(path.filename().string());
  EXPECT_EQ(removed_names, stray);
  std::set<std::string> left = kept;
  left.insert(".carpeta.tmp" + gone + "-0-1");
  left.insert(".enlace.pdf.tmp" + gone + "-0-1");
  EXPECT_EQ(names_in(dir.path()), left);
  EXPECT_TRUE(remove_stray_temp_files(dir.path() / "no-existe").empty());
}

}  // namespace
}  // namespace kv
