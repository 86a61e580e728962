#include "lookup/secret_text.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace kv {

namespace {

bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the `count` hex digits at `at`, or -1.
int hex_at(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    const int digit = hex_value(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// One byte as it may stand in a text, and where its spelling ends.
struct Spelled {
  unsigned char byte;
  size_t end;
};

// The escape at `at` (percent, JSON or HTML), read as one byte.
std::optional<Spelled> escape_at(std::string_view text, size_t at) {
  const char lead = text[at];
  if (lead == '%') {
    const int value = hex_at(text, at + 1, 2);
    if (value >= 0) return Spelled{static_cast<unsigned char>(value), at + 3};
    return std::nullopt;
  }
  if (lead == '\\' && at + 1 < text.size()) {
    static constexpr std::string_view kFrom = "\"\\/bfnrt";
    static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
    const char kind = text[at + 1];
    if (const size_t k = kFrom.find(kind); k != std::string_view::npos) {
      return Spelled{static_cast<unsigned char>(kTo[k]), at + 2};
    }
    const int value = kind == 'u' ? hex_at(text, at + 2, 4) : -1;
    if (value >= 0 && value < 0x80) return Spelled{static_cast<unsigned char>(value), at + 6};
    return std::nullopt;
  }
  if (lead == '&') {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    const std::string_view rest = text.substr(at);
    for (const auto& [name, byte] : kNamed) {
      if (rest.substr(0, name.size()) == name) return Spelled{static_cast<unsigned char>(byte), at + name.size()};
    }
    if (rest.size() < 4 || rest[1] != '#') return std::nullopt;
    const bool hex = rest[2] == 'x' || rest[2] == 'X';
    size_t i = hex ? 3 : 2;
    int value = 0;
    const size_t first = i;
    for (; i < rest.size() && i < first + 6; ++i) {
      const int digit = hex ? hex_value(rest[i]) : (rest[i] >= '0' && rest[i] <= '9' ? rest[i] - '0' : -1);
      if (digit < 0) break;
      value = value * (hex ? 16 : 10) + digit;
    }
    if (i == first || i >= rest.size() || rest[i] != ';' || value >= 0x80) return std::nullopt;
    return Spelled{static_cast<unsigned char>(value), at + i + 1};
  }
  return std::nullopt;
}

// Every byte that a spelling beginning at `at` may stand for: the byte
// itself, a blank for a '+', an escape read as its byte.
void spellings_at(std::string_view text, size_t at, std::vector<Spelled>& out) {
  out.clear();
  if (at >= text.size()) return;
  const auto c = static_cast<unsigned char>(text[at]);
  out.push_back({c, at + 1});
  if (c == '+') out.push_back({' ', at + 1});
  if (auto escaped = escape_at(text, at)) out.push_back(*escaped);
}

// The secret as the matcher walks it: bytes, and runs of blanks as one step.
struct Step {
  bool blanks;
  unsigned char byte;
};

std::vector<Step> steps_of(std::string_view secret) {
  size_t begin = 0;
  size_t end = secret.size();
  while (begin < end && is_blank(static_cast<unsigned char>(secret[begin]))) ++begin;
  while (end > begin && is_blank(static_cast<unsigned char>(secret[end - 1]))) --end;
  std::vector<Step> steps;
  for (size_t i = begin; i < end; ++i) {
    const auto c = static_cast<unsigned char>(secret[i]);
    if (!is_blank(c)) {
      steps.push_back({false, c});
    } else if (steps.empty() || !steps.back().blanks) {
      steps.push_back({true, ' '});
    }
  }
  return steps;
}

// Where the longest spelling of the secret that begins at `at` ends, or 0
// when none begins there. Every way of reading the text is followed at once
// (a '%' may be itself or begin an escape), so nothing is tried twice.
size_t match_end(std::string_view text, size_t at, const std::vector<Step>& steps) {
  std::vector<size_t> here{at};
  std::vector<size_t> next;
  std::vector<size_t> frontier;
  std::vector<Spelled> spellings;
  for (const Step& step : steps) {
    next.clear();
    if (step.blanks) {
      frontier = here;
      while (!frontier.empty()) {
        const size_t from = frontier.back();
        frontier.pop_back();
        spellings_at(text, from, spellings);
        for (const Spelled& s : spellings) {
          if (!is_blank(s.byte) || std::find(next.begin(), next.end(), s.end) != next.end()) continue;
          next.push_back(s.end);
          frontier.push_back(s.end);
        }
      }
    } else {
      for (const size_t from : here) {
        spellings_at(text, from, spellings);
        for (const Spelled& s : spellings) {
          if (s.byte == step.byte) next.push_back(s.end);
        }
      }
      std::sort(next.begin(), next.end());
      next.erase(std::unique(next.begin(), next.end()), next.end());
    }
    if (next.empty()) return 0;
    here.swap(next);
  }
  return *std::max_element(here.begin(), here.end());
}

}  // namespace

std::string mask_secret(std::string_view text, std::string_view secret) {
  const std::vector<Step> steps = steps_of(secret);
  if (steps.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = match_end(text, at, steps);
    if (end > at) {
      out += "***";
      at = end;
    } else {
      out += text[at++];
    }
  }
  return out;
}

std::string shown_address(std::string_view url, std::string_view secret) {
  std::string shown(url);
  const size_t scheme_end = shown.find("://");
  if (scheme_end != std::string::npos) {
    const size_t host_begin = scheme_end + 3;
    const size_t host_end = std::min(shown.find_first_of("/?#", host_begin), shown.size());
    const size_t at = shown.rfind('@', host_end);
    const size_t colon = shown.find(':', host_begin);
    if (at != std::string::npos && at >= host_begin && colon < at) {
      shown.replace(colon + 1, at - colon - 1, "***");
    }
  }
  return mask_secret(shown, secret);
}

std::string cut_masked_text(std::string text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // A mark cut short would read as part of the text; it goes whole.
  if (text[cut] == '*') {
    while (cut > 0 && text[cut - 1] == '*') --cut;
  }
  text.resize(cut);
  text += "\u2026";
  return text;
}

}  // namespace kv
