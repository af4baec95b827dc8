#include "vocab/match.h"

#include <cstdint>
#include <cstring>

#include "vocab/tables.h"

namespace motravex {

namespace {

// The entries of the match table by first byte. The table runs from its longest group to its
// shortest, so a bucket filled in table order holds its longest texts first, and the first
// text in a bucket that begins the input is the longest match: the entry that the plain walk,
// which tries every length from 13 down, finds after up to 403 comparisons.
struct FirstByteIndex {
  std::array<std::uint16_t, 257> start{};  // bucket b is order[start[b]] to order[start[b + 1]]
  std::array<std::uint16_t, MATCH_TABLE_SIZE> order{};
};

consteval FirstByteIndex build_first_byte_index() {
  FirstByteIndex index;
  for (const MatchEntry& e : match_table) ++index.start[static_cast<unsigned char>(e.text[0]) + 1];
  for (std::size_t b = 1; b < index.start.size(); ++b) index.start[b] += index.start[b - 1];
  std::array<std::uint16_t, 256> next{};
  for (std::size_t b = 0; b < next.size(); ++b) next[b] = index.start[b];
  for (std::size_t i = 0; i < match_table.size(); ++i) {
    const auto b = static_cast<unsigned char>(match_table[i].text[0]);
    index.order[next[b]++] = static_cast<std::uint16_t>(i);
  }
  return index;
}

constexpr FirstByteIndex MATCH_INDEX = build_first_byte_index();

constexpr bool buckets_longest_first() {
  for (std::size_t b = 0; b < 256; ++b)
    for (std::size_t k = MATCH_INDEX.start[b] + 1; k < MATCH_INDEX.start[b + 1]; ++k)
      if (match_table[MATCH_INDEX.order[k]].text.size() >
          match_table[MATCH_INDEX.order[k - 1]].text.size())
        return false;
  return true;
}
static_assert(MATCH_INDEX.start[256] == MATCH_TABLE_SIZE, "every entry is in one bucket");
static_assert(buckets_longest_first(), "the first hit in a bucket must be the longest match");

}  // namespace

int longest_match(std::string_view rest) {
  if (rest.empty()) return -1;
  const auto b = static_cast<unsigned char>(rest[0]);
  // No entry text holds a NUL byte or is longer than the window, so a text that begins rest
  // neither spans a NUL nor passes the 13 bytes that the walk's window would hold.
  for (std::size_t k = MATCH_INDEX.start[b]; k < MATCH_INDEX.start[b + 1]; ++k) {
    const std::uint16_t i = MATCH_INDEX.order[k];
    if (rest.starts_with(match_table[i].text)) return i;
  }
  return -1;
}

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
