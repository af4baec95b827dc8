// The lookups as the tables define them, by plain walks: slow, and plainly right. The product's
// indexed lookups are checked against these (unit tests, fuzz targets) and timed beside them
// (benchmarks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "vocab/tables.h"

namespace motravex::reference {

// The longest entry whose text begins rest: every group from 13 bytes down to 1, whole string
// comparisons of a window that ends at rest's end or its first NUL.
inline int longest_match_linear(std::string_view rest) {
  char window[MATCH_WINDOW + 1];
  const std::size_t n = rest.size() < MATCH_WINDOW ? rest.size() : MATCH_WINDOW;
  if (n > 0) std::memcpy(window, rest.data(), n);  // an empty view may have no data
  window[n] = '\0';
  std::size_t window_length = std::strlen(window);  // the window as a string: up to a NUL
  std::size_t length = MATCH_WINDOW;
  for (std::size_t i = 0; i < match_table.size(); ++i) {
    const MatchEntry& e = match_table[i];
    if (std::string_view(window, window_length) == e.text) return static_cast<int>(i);
    if ((e.flags & MATCH_GROUP_END) != 0) {
      --length;
      window[length] = '\0';
      if (window_length > length) window_length = length;
      if (length == 0) return -1;
    }
  }
  return -1;
}

struct PlainTokens {
  std::vector<std::uint8_t> tokens;
  std::size_t dropped = 0;              // bytes that begin no entry
  std::size_t first_dropped = 0;        // the offset of the first of them
  std::vector<std::size_t> dropped_at;  // the offsets of all of them
};

// The tokenizer's walk as defined: the longest match at each position, a byte dropped where
// none begins.
inline PlainTokens tokenize_linear(std::string_view text) {
  PlainTokens r;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const int k = longest_match_linear(text.substr(pos));
    if (k < 0) {
      if (r.dropped++ == 0) r.first_dropped = pos;
      r.dropped_at.push_back(pos++);
      continue;
    }
    const MatchEntry& e = match_table[static_cast<std::size_t>(k)];
    if ((e.code >> 8) >= 0x40) r.tokens.push_back(static_cast<std::uint8_t>(e.code >> 8));
    r.tokens.push_back(static_cast<std::uint8_t>(e.code & 0xFF));
    pos += e.text.size();
  }
  return r;
}

}  // namespace motravex::reference
