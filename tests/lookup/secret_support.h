// What a failure text gives away of an access key, as an onlooker would
// read it: for the tests of the order API's and the gateway's failures.
#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace kv::test {

// What an onlooker could rebuild of `key` from `text`: the pieces of eight
// characters of the key found in it, as it stands or read back the way a URL
// or a form is read (percent escapes in either case, '+' as a blank), with
// runs of blanks as one.
inline std::vector<std::string> key_pieces_in(const std::string& text, const std::string& key) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  auto decoded = [&](const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) && hex(in[i + 2])) {
        out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += in[i] == '+' ? ' ' : in[i];
      }
    }
    return out;
  };
  auto one_blank = [](const std::string& in) {
    std::string out;
    for (char c : in) {
      const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
      if (!(blank && !out.empty() && out.back() == ' ')) out += blank ? ' ' : c;
    }
    return out;
  };
  std::vector<std::string> found;
  for (const std::string& k : {key, one_blank(key)}) {
    for (size_t at = 0; at + 8 <= k.size(); ++at) {
      const std::string piece = k.substr(at, 8);
      for (const std::string& seen : {text, decoded(text), one_blank(decoded(text))}) {
        if (seen.find(piece) != std::string::npos) {
          found.push_back(piece);
          break;
        }
      }
    }
  }
  return found;
}

}  // namespace kv::test
