#include "text/stop_line_scan.h"

#include <bit>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/markers.h"

namespace motravex {

namespace {

// Whether the line from p[at] is certainly not a block's stop line as the splitter makes
// lines (0x0D dropped, a tab a blank): most lines part from it at their first byte or two. A
// carriage return before they part, or the end of p at n, leaves it open.
bool parts_from_stop_line(const char* p, std::size_t at, std::size_t n) {
  static_assert(TEXT_STOP_MARKER.find(' ') == std::string_view::npos);
  for (std::size_t k = 0; k < TEXT_STOP_MARKER.size() && at + k < n; ++k) {
    const char c = p[at + k];
    if (c == '\r') return false;
    if (c != TEXT_STOP_MARKER[k]) return true;
  }
  return false;
}

// Whether the byte at i ends the scan; the line ends passed over are counted.
bool tells(const char* p, std::size_t i, std::size_t n, std::int64_t& ended) {
  const char c = p[i];
  if (c == '\x1A') return true;
  if (c != '\n' && c != '\0') return false;
  if (i + 1 == n || !parts_from_stop_line(p, i + 1, n)) return true;
  ++ended;
  return false;
}

}  // namespace

std::size_t next_line_end(const char* p, std::size_t at, std::size_t n) {
  for (; at < n; ++at)
    if (p[at] == '\n' || p[at] == '\0' || p[at] == '\x1A') return at;
  return n;
}

std::size_t next_telling_line_end_by_bytes(const char* p, std::size_t at, std::size_t n,
                                           std::int64_t& ended) {
  for (; at < n; ++at)
    if (tells(p, at, n, ended)) return at;
  return n;
}

std::size_t next_telling_line_end_by_words(const char* p, std::size_t at, std::size_t n,
                                           std::int64_t& ended) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
    for (; at + 8 <= n; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + at, 8);
      // The high bit of each byte below 0x1B, exactly: no sum carries into the next byte.
      std::uint64_t low = ~(((word & ~HIGHS) + ONES * (0x80 - 0x1B)) | word) & HIGHS;
      for (; low != 0; low &= low - 1) {
        const std::size_t i = at + static_cast<std::size_t>(std::countr_zero(low)) / 8;
        if (tells(p, i, n, ended)) return i;
      }
    }
  }
  return next_telling_line_end_by_bytes(p, at, n, ended);
}

std::size_t next_telling_line_end_by_vectors(const char* p, std::size_t at, std::size_t n,
                                             std::int64_t& ended) {
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  const __m128i end_of_file = _mm_set1_epi8('\x1A');
  const __m128i stop_first = _mm_set1_epi8(TEXT_STOP_MARKER[0]);
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const auto mask = [](__m128i bytes) { return static_cast<unsigned>(_mm_movemask_epi8(bytes)); };
  // The ends passed over are counted in each byte's place, up to 255 a place, and then summed.
  __m128i counted = nul;
  unsigned rounds = 0;
  const auto add_counted = [&] {
    const __m128i sums = _mm_sad_epu8(counted, nul);
    ended += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    counted = nul;
    rounds = 0;
  };
  // Each byte with the one after it: sixteen and one more are read.
  for (; at + 17 <= n; at += 16) {
    const __m128i these = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(these, newline), _mm_cmpeq_epi8(these, nul));
    const unsigned may_begin =
        mask(_mm_or_si128(_mm_cmpeq_epi8(next, stop_first), _mm_cmpeq_epi8(next, carriage_return)));
    for (unsigned look = (mask(ends) & may_begin) | mask(_mm_cmpeq_epi8(these, end_of_file));
         look != 0; look &= look - 1) {
      const unsigned i = static_cast<unsigned>(std::countr_zero(look));
      if (p[at + i] == '\x1A' || !parts_from_stop_line(p, at + i + 1, n)) {
        add_counted();
        ended += std::popcount(mask(ends) & ((1u << i) - 1));
        return at + i;
      }
    }
    counted = _mm_sub_epi8(counted, ends);  // an end's byte is all ones: minus one
    if (++rounds == 255) add_counted();
  }
  add_counted();
#endif
  return next_telling_line_end_by_bytes(p, at, n, ended);
}

std::size_t next_telling_line_end(const char* p, std::size_t at, std::size_t n,
                                  std::int64_t& ended) {
#if defined(__SSE2__)
  return next_telling_line_end_by_vectors(p, at, n, ended);
#else
  return next_telling_line_end_by_words(p, at, n, ended);
#endif
}

}  // namespace motravex
