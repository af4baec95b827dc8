#include "image/tokenize.h"

#include "vocab/match.h"
#include "vocab/tables.h"

namespace motravex {

namespace {

// Prefix bytes are all 0x5C or above and one-byte codes have a high byte of 0, so the high
// byte is written exactly when one of its two top bits is set.
constexpr unsigned PREFIX_MIN_BITS = 0x40;

// One step at text[pos]: writes the longest entry's code at out and returns the bytes it
// consumed, or 0 when no entry begins there (the caller drops that byte).
std::size_t tokenize_one(std::string_view text, std::size_t pos, std::uint8_t*& out) {
  const int k = longest_match(text.substr(pos, MATCH_WINDOW));
  if (k < 0) return 0;
  const MatchEntry& e = match_table[static_cast<std::size_t>(k)];
  const unsigned high = e.code >> 8;
  if (high >= PREFIX_MIN_BITS) *out++ = static_cast<std::uint8_t>(high);
  *out++ = static_cast<std::uint8_t>(e.code & 0xFF);
  return e.text.size();
}

}  // namespace

std::size_t tokenize(Workspace& ws, std::string_view text, std::vector<std::uint8_t>& dest,
                     DroppedBytes* dropped) {
  // No step writes more than two bytes for the one or more it consumes.
  dest.resize(text.size() * 2);
  std::uint8_t* const begin = dest.data();
  std::uint8_t* out = begin;
  DroppedBytes drops;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t used = tokenize_one(text, pos, out);
    if (used != 0) {
      pos += used;
      continue;
    }
    if (drops.count++ == 0) drops.first_offset = pos;
    ++pos;
  }
  dest.resize(static_cast<std::size_t>(out - begin));
  ws.detok_src = reinterpret_cast<const std::uint8_t*>(text.data()) + text.size();
  ws.out_ptr = dest.size();
  if (dropped != nullptr) *dropped = drops;
  return dest.size();
}

}  // namespace motravex
