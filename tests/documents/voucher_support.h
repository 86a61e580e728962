// Shared by the voucher and record tests: a private desk folder for code run
// inside the test process, the outside PDF tools, and small PNG files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <regex>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "documents/png_image.h"
#include "config/config.h"
#include "config/settings.h"
#include "tests/support/server.h"

namespace kv::test {

// Settings of this process pointed at a fresh folder: its own data folder,
// export folder and config.json, an empty stand-in for drive Z: and an empty
// resource folder (no logo unless a test puts one there). The settings and
// variables found before come back at the end, so later tests in the same
// program see what they expect.
class LocalDesk {
 public:
  LocalDesk() : saved_settings_(startup()) {
    for (const char* name : {"KVDEV_DRIVE_Z", "KVDEV_RESOURCE_DIR"}) {
      const char* value = std::getenv(name);
      saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    StartupSettings s = resolve_startup_settings({});
    s.paths.app_dir = dir_.path() / "app";
    s.paths.resource_dir = resources();
    s.paths.data_dir = data_dir();
    s.paths.export_dir = data_dir() / "exports";
    s.paths.config_path = config_path();
    fs::create_directories(s.paths.app_dir);
    fs::create_directories(drive_z());
    fs::create_directories(resources() / "static");
    install_settings(std::move(s));
    ::setenv("KVDEV_DRIVE_Z", drive_z().c_str(), 1);
    ::setenv("KVDEV_RESOURCE_DIR", resources().c_str(), 1);
  }
  ~LocalDesk() {
    install_settings(saved_settings_);
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  LocalDesk(const LocalDesk&) = delete;
  LocalDesk& operator=(const LocalDesk&) = delete;
  fs::path root() const { return dir_.path(); }
  fs::path data_dir() const { return root() / "app" / "data"; }
  fs::path config_path() const { return root() / "app" / "config.json"; }
  fs::path drive_z() const { return root() / "z"; }
  fs::path resources() const { return root() / "res"; }
  fs::path exports() const { return export_dir(); }
  fs::path reports() const { return report_dir(); }

  void write_config(const Json& cfg) const { write_text(config_path(), cfg.dump(2)); }
  Json stored_config() const { return Json::parse(read_text(config_path())); }

 private:
  StartupSettings saved_settings_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  TempDir dir_;
};

struct Run {
  int status = -1;
  std::string output;
};

// Runs a shell command and collects its standard output.
inline Run run(const std::string& command) {
  Run result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  result.status = ::pclose(pipe);
  return result;
}

// One word of `pdftotext -bbox`, with its baseline worked out in PDF
// coordinates (origin at the lower left). poppler boxes Helvetica words from
// 0.718 em above the baseline to 0.207 em below it.
struct Word {
  std::string text;
  double x_min, x_max, baseline, size;
};

inline std::vector<Word> words_of(const fs::path& pdf, double page_height = 841.8898) {
  const Run r = run("pdftotext -bbox '" + pdf.string() + "' - 2>/dev/null");
  std::vector<Word> words;
  static const std::regex word_re(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), word_re);
       it != std::sregex_iterator(); ++it) {
    const double x0 = std::stod((*it)[1]), y0 = std::stod((*it)[2]);
    const double x1 = std::stod((*it)[3]), y1 = std::stod((*it)[4]);
    const double size = (y1 - y0) / 0.925;
    std::string text = (*it)[5];
    for (auto [from, to] : {std::pair<const char*, const char*>{"&amp;", "&"}, {"&lt;", "<"},
                            {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}}) {
      for (size_t p; (p = text.find(from)) != std::string::npos;) text.replace(p, std::string(from).size(), to);
    }
    words.push_back(Word{text, x0, x1, page_height - (y1 - 0.207 * size), size});
  }
  return words;
}

// Every occurrence of `phrase` (blank-separated words) as words that follow
// one another on one line, left to right.
inline std::vector<std::vector<Word>> find_phrases(const std::vector<Word>& words,
                                                   const std::string& phrase) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= phrase.size();) {
    size_t end = phrase.find(' ', start);
    if (end == std::string::npos) end = phrase.size();
    if (end > start) parts.push_back(phrase.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::vector<Word>> found;
  if (parts.empty()) return found;
  for (const Word& first : words) {
    if (first.text != parts[0]) continue;
    std::vector<Word> line;
    for (const Word& w : words) {
      if (std::abs(w.baseline - first.baseline) < 0.05 && w.x_min >= first.x_min - 0.01) line.push_back(w);
    }
    std::sort(line.begin(), line.end(), [](const Word& a, const Word& b) { return a.x_min < b.x_min; });
    if (line.size() < parts.size()) continue;
    bool all = true;
    for (size_t k = 0; k < parts.size() && all; ++k) all = line[k].text == parts[k];
    if (all) found.emplace_back(line.begin(), line.begin() + static_cast<long>(parts.size()));
  }
  return found;
}

// The first occurrence of `phrase`, top of the page first; empty when absent.
inline std::vector<Word> find_phrase(const std::vector<Word>& words, const std::string& phrase) {
  auto all = find_phrases(words, phrase);
  if (all.empty()) return {};
  return *std::max_element(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.front().baseline < b.front().baseline;
  });
}

// A PNG made with libpng: `width` x `height` RGBA pixels of one colour with
// the given alpha.
inline std::string solid_png(unsigned width, unsigned height, std::uint8_t r, std::uint8_t g,
                             std::uint8_t b, std::uint8_t a) {
  png::Picture p;
  p.width = width;
  p.height = height;
  p.channels = 4;
  for (unsigned i = 0; i < width * height; ++i) p.samples.insert(p.samples.end(), {r, g, b, a});
  return png::encode(p);
}

}  // namespace kv::test
