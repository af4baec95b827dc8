#include "vocab/match.h"

#include <cstdint>
#include <cstring>

#include "vocab/tables.h"

namespace motravex {

int longest_match_linear(std::string_view rest) {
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

}  // namespace motravex
