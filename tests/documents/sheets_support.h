// What the sheet tests share: running a program (the real
// generador_comprobantes, or a PDF tool) with a given standard input, reading
// a sheet's words and their positions through `pdftotext -bbox`, rendering it
// through `pdftoppm`, and building small icon files.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/files.h"
#include "documents/png_image.h"
#include "tests/support/server.h"

namespace kv::test::sheets {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // exit status; -1 when the program did not end normally
  std::string out;
  std::string err;
};

// Runs `argv` (looked up on PATH) in `cwd` with `input` as its standard input.
// `env` empty: the test's own environment; else exactly those variables.
inline Outcome run_program(const std::vector<std::string>& argv, const fs::path& cwd,
                       const std::string& input = "",
                       const std::vector<std::string>& env = {}) {
  TempDir scratch;
  const std::string in_path = (scratch.path() / "stdin").string();
  const std::string out_path = (scratch.path() / "stdout").string();
  const std::string err_path = (scratch.path() / "stderr").string();
  write_text(in_path, input);
  std::vector<std::string> args = argv, vars = env;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> a, e;
    for (auto& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : vars) e.push_back(s.data());
    e.push_back(nullptr);
    if (vars.empty()) ::execvp(a[0], a.data());
    else ::execvpe(a[0], a.data(), e.data());
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_text(out_path);
  run.err = read_text(err_path);
  return run;
}

// The fixed moment the console form runs at, so its date default is known.
inline constexpr const char* kFakeNow = "2025-03-05 14:07:00";
inline constexpr const char* kFakeDate = "05/03/2025";

// Runs the real generador_comprobantes in `cwd` with a clean environment, the
// resource folder `resources`, and the clock at kFakeNow.
inline Outcome run_sheets(const fs::path& cwd, const std::string& input, const fs::path& resources) {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
                                  "KVDEV_RESOURCE_DIR=" + resources.string()};
  if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  // faketime preloads its library ahead of a sanitizer build's runtime, which
  // that runtime refuses unless told the order does not matter.
  env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return run_program({"/usr/bin/faketime", "-f", std::string("@") + kFakeNow, KV_SHEETS_BINARY},
                     cwd, input, env);
}

// The icon that ships with the program (the source tree is the resource
// folder of a build).
inline fs::path shipped_icon() {
  return fs::path(KV_TEST_SOURCE_DIR).parent_path() / "kv_logo_iso_ico.ico";
}

// One word as pdftotext sees it, in PDF coordinates (y upwards).
struct Word {
  std::string text;
  double x0 = 0, x1 = 0;
  double baseline = 0;
  double size = 0;
  double centre() const { return (x0 + x1) / 2; }
};

inline std::string unescape_html(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
      s.replace(at, std::string(from).size(), to);
    }
  }
  return s;
}

// The words of page 1. pdftotext gives each word's box from the font's
// ascent (0.718 em) to its descent (0.207 em) for Helvetica, so the box's
// height is 0.925 em and the baseline lies 0.207 em above its bottom.
inline std::vector<Word> pdf_words(const fs::path& pdf, double page_height) {
  const Outcome run = run_program({"pdftotext", "-bbox", pdf.string(), "-"}, fs::current_path());
  if (run.status != 0) throw std::runtime_error("pdftotext failed: " + run.err);
  static const std::regex word_re(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*)</word>)re");
  std::vector<Word> words;
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), word_re);
       it != std::sregex_iterator(); ++it) {
    const double y_min = std::stod((*it)[2]), y_max = std::stod((*it)[4]);
    Word w;
    w.text = unescape_html((*it)[5]);
    w.x0 = std::stod((*it)[1]);
    w.x1 = std::stod((*it)[3]);
    w.size = (y_max - y_min) / 0.925;
    w.baseline = page_height - (y_max - 0.207 * w.size);
    words.push_back(w);
  }
  return words;
}

// pdfinfo's "Key: value" lines.
inline std::map<std::string, std::string> pdf_info(const fs::path& pdf) {
  const Outcome run = run_program({"pdfinfo", pdf.string()}, fs::current_path());
  std::map<std::string, std::string> info;
  std::size_t start = 0;
  while (start < run.out.size()) {
    std::size_t end = run.out.find('\n', start);
    if (end == std::string::npos) end = run.out.size();
    const std::string line = run.out.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      info[line.substr(0, colon)] = line.substr(v);
    }
    start = end + 1;
  }
  return info;
}

// Page 1 rendered at `dpi`, as RGBA.
struct Raster {
  png::Picture picture;
  double dpi = 72;
  double page_height = 0;
  // The pixel under a point given in PDF coordinates.
  std::array<int, 3> rgb(double x, double y) const {
    const auto col = static_cast<unsigned>(x * dpi / 72);
    const auto row = static_cast<unsigned>((page_height - y) * dpi / 72);
    const std::uint8_t* p = picture.samples.data() + (static_cast<std::size_t>(row) * picture.width + col) * 4;
    return {p[0], p[1], p[2]};
  }
};

inline Raster render(const fs::path& pdf, double dpi, double page_height) {
  TempDir out;
  const fs::path prefix = out.path() / "page";
  const Outcome run = run_program({"pdftoppm", "-r", std::to_string(static_cast<int>(dpi)), "-png",
                               "-singlefile", pdf.string(), prefix.string()},
                              fs::current_path());
  if (run.status != 0) throw std::runtime_error("pdftoppm failed: " + run.err);
  Raster raster;
  raster.picture = png::decode_rgba(read_file_or_throw(prefix.string() + ".png"));
  raster.dpi = dpi;
  raster.page_height = page_height;
  return raster;
}

// --- icon files -----------------------------------------------------------

inline void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// A picture from a function of (x, y) giving {r, g, b, a}.
template <typename F>
png::Picture picture(unsigned width, unsigned height, F pixel) {
  png::Picture p;
  p.width = width;
  p.height = height;
  p.channels = 4;
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      const std::array<std::uint8_t, 4> px = pixel(x, y);
      p.samples.insert(p.samples.end(), px.begin(), px.end());
    }
  }
  return p;
}

// A bitmap entry of an icon file holding `pic` at `bpp` bits per pixel
// (1, 4 and 8 through a palette of the picture's colours), its AND mask set
// where alpha < 128. `alpha_channel` false writes 32-bit pixels with alpha 0;
// `with_mask` false leaves the mask out.
inline std::string bmp_entry(const png::Picture& pic, unsigned bpp, bool alpha_channel = true,
                             bool with_mask = true) {
  const unsigned w = pic.width, h = pic.height;
  auto px = [&](unsigned x, unsigned y) { return pic.samples.data() + (y * w + x) * 4; };
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB
  auto index_of = [&](unsigned x, unsigned y) {
    const std::uint32_t c = (px(x, y)[0] << 16) | (px(x, y)[1] << 8) | px(x, y)[2];
    for (std::size_t i = 0; i < palette.size(); ++i) {
      if (palette[i] == c) return static_cast<unsigned>(i);
    }
    palette.push_back(c);
    return static_cast<unsigned>(palette.size() - 1);
  };
  const unsigned stride = (w * bpp + 31) / 32 * 4;
  std::string pixels;
  for (unsigned r = 0; r < h; ++r) {
    const unsigned y = h - 1 - r;
    std::string row(stride, '\0');
    for (unsigned x = 0; x < w; ++x) {
      const std::uint8_t* p = px(x, y);
      if (bpp <= 8) {
        const unsigned bit = x * bpp;
        row[bit / 8] = static_cast<char>(static_cast<unsigned char>(row[bit / 8]) |
                                         (index_of(x, y) << (8 - bpp - bit % 8)));
      } else if (bpp == 16) {
        const unsigned v = ((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3);
        row[x * 2] = static_cast<char>(v & 0xff);
        row[x * 2 + 1] = static_cast<char>(v >> 8);
      } else {
        const unsigned at = x * (bpp / 8);
        row[at] = static_cast<char>(p[2]);
        row[at + 1] = static_cast<char>(p[1]);
        row[at + 2] = static_cast<char>(p[0]);
        if (bpp == 32) row[at + 3] = static_cast<char>(alpha_channel ? p[3] : 0);
      }
    }
    pixels += row;
  }
  std::string mask;
  const unsigned mask_stride = (w + 31) / 32 * 4;
  for (unsigned r = 0; with_mask && r < h; ++r) {
    const unsigned y = h - 1 - r;
    std::string row(mask_stride, '\0');
    for (unsigned x = 0; x < w; ++x) {
      if (px(x, y)[3] < 128) row[x / 8] = static_cast<char>(static_cast<unsigned char>(row[x / 8]) | (0x80 >> (x % 8)));
    }
    mask += row;
  }
  std::string out;
  put32(out, 40);
  put32(out, w);
  put32(out, h * 2);
  put16(out, 1);
  put16(out, bpp);
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(pixels.size() + mask.size()));
  put32(out, 0);
  put32(out, 0);
  put32(out, bpp <= 8 ? static_cast<std::uint32_t>(palette.size()) : 0);
  put32(out, 0);
  if (bpp <= 8) {
    for (std::uint32_t c : palette) put32(out, c);  // stored B, G, R, 0
  }
  return out + pixels + mask;
}

// An icon file from entry data (bitmap entries or PNG files); the directory
// gives each entry's size as `sides` says (0 stands for 256).
inline std::string ico_file(const std::vector<std::string>& entries,
                            const std::vector<unsigned>& sides = {}) {
  std::string out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<unsigned>(entries.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const unsigned side = i < sides.size() ? sides[i] : 0;
    out += static_cast<char>(side);
    out += static_cast<char>(side);
    out += '\0';
    out += '\0';
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<std::uint32_t>(entries[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(entries[i].size());
  }
  for (const std::string& e : entries) out += e;
  return out;
}

}  // namespace kv::test::sheets
