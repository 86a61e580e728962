// The multipart fuzz target's seed inputs (and any kept crash input), run
// through the same entry point in the regular build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/multipart.cpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

TEST(MultipartFuzzInputs, EveryKeptInputPasses) {
  const fs::path fuzz = fs::path(KV_TEST_SOURCE_DIR).parent_path() / "fuzz";
  size_t seeds = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path folder = fuzz / kind / "multipart";
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      const std::string input = bytes.str();
      if (std::string(kind) == "corpus") ++seeds;
      try {
        fuzz::multipart(reinterpret_cast<const uint8_t*>(input.data()), input.size());
      } catch (const std::exception& e) {
        ADD_FAILURE() << entry.path() << ": " << e.what();
      }
    }
  }
  EXPECT_GT(seeds, 0u);
}

}  // namespace
}  // namespace kv
