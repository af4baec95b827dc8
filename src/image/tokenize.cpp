#include "image/tokenize.h"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "vocab/match.h"
#include "vocab/tables.h"

namespace motravex {

namespace {

// Prefix bytes are all 0x5C or above and one-byte codes have a high byte of 0, so the high
// byte is written exactly when one of its two top bits is set.
constexpr unsigned PREFIX_MIN_BITS = 0x40;

// The token bytes of an entry, as written: one or two bytes.
struct Code {
  std::uint8_t bytes[2] = {0, 0};
  std::uint8_t length = 0;  // 0: no entry (the byte is dropped)
};

constexpr Code code_of(const MatchEntry& e) {
  Code c;
  const unsigned high = e.code >> 8;
  if (high >= PREFIX_MIN_BITS) c.bytes[c.length++] = static_cast<std::uint8_t>(high);
  c.bytes[c.length++] = static_cast<std::uint8_t>(e.code & 0xFF);
  return c;
}

// For each byte, the code of its one-byte entry, and the index's slot that a position holding
// the byte followed by anything that makes no longer text resolves to.
struct SingleBytes {
  std::array<Code, 256> code{};
  std::array<std::uint16_t, 256> alone{};
};

consteval SingleBytes build_single_bytes() {
  SingleBytes s;
  for (std::size_t b = 0; b < 256; ++b) {
    s.alone[b] = MATCH_INDEX.one[b] | MatchIndex::RESOLVED;
    const int k = static_cast<int>(MATCH_INDEX.one[b] & ~MatchIndex::RESOLVED) - 1;
    if (k >= 0) s.code[b] = code_of(match_table[static_cast<std::size_t>(k)]);
  }
  return s;
}

constexpr SingleBytes SINGLE_BYTES = build_single_bytes();

// A one-byte entry's token bytes in the low 16 bits, as they are stored, and their number
// above them: one load a byte of a run.
consteval std::array<std::uint32_t, 256> build_run_codes() {
  std::array<std::uint32_t, 256> codes{};
  for (std::size_t b = 0; b < 256; ++b) {
    const Code& c = SINGLE_BYTES.code[b];
    codes[b] = c.bytes[0] | std::uint32_t{c.bytes[1]} << 8 | std::uint32_t{c.length} << 16;
  }
  return codes;
}

constexpr std::array<std::uint32_t, 256> RUN_CODES = build_run_codes();

// By the pair of bytes at a position, indexed by the first byte plus 256 times the second
// (what a 16-bit load of the pair gives on a little-endian machine), two tables. Whether the
// position takes part in a run: its token is its first byte's one-byte entry, or no entry at
// all, so no entry of two or more bytes begins there. Decided from the two bytes alone, a run
// of such positions needs no search and no step waits on the one before; one bit each, one
// load per byte of a run. And the index's slot for the pair, so that a search reads one slot
// where the index has two levels that wait on each other.
struct ByPair {
  std::array<std::uint64_t, 256 * 256 / 64> run_bits{};
  std::array<std::uint16_t, 256 * 256> slots{};
  // Built once, at the first text tokenized: a row of first bytes copied whole for each
  // second byte, and only the first bytes that begin a longer entry looked up one by one.
  ByPair() {
    using I = MatchIndex;
    std::array<std::uint64_t, 4> resolved{};
    std::array<unsigned, I::ROW_COUNT> row_bytes{};
    std::size_t rows = 0;
    for (unsigned b0 = 0; b0 < 256; ++b0) {
      if ((MATCH_INDEX.first[b0] & I::RESOLVED) != 0)
        resolved[b0 / 64] |= std::uint64_t{1} << (b0 % 64);
      else
        row_bytes[rows++] = b0;
    }
    for (unsigned b1 = 0; b1 < 256; ++b1) {
      std::memcpy(&slots[b1 << 8], MATCH_INDEX.first.data(), sizeof MATCH_INDEX.first);
      std::memcpy(&run_bits[b1 * 4], resolved.data(), sizeof resolved);
      // A position is in a run when its slot is the one its first byte alone resolves to.
      for (const unsigned b0 : row_bytes) {
        const unsigned pair = b1 << 8 | b0;
        slots[pair] = MATCH_INDEX.second[MATCH_INDEX.first[b0]][b1];
        if (slots[pair] == SINGLE_BYTES.alone[b0])
          run_bits[pair / 64] |= std::uint64_t{1} << (pair % 64);
      }
    }
  }
  static unsigned pair_at(const std::uint8_t* at) {
    return static_cast<unsigned>(at[1]) << 8 | at[0];
  }
  bool in_run(const std::uint8_t* at) const {
    const unsigned pair = pair_at(at);
    return ((run_bits[pair / 64] >> (pair % 64)) & 1) != 0;
  }
  std::uint16_t slot(const std::uint8_t* at) const { return slots[pair_at(at)]; }
};

const ByPair& by_pair() {
  static const ByPair tables;
  return tables;
}

// An entry's code and the length of its text: one load for both. A text length of 0 stands
// for no entry.
struct EntryCode {
  Code code;
  std::uint8_t text_length = 0;
};

constexpr EntryCode entry_code(std::size_t k) {
  return {code_of(match_table[k]), static_cast<std::uint8_t>(match_table[k].text.size())};
}

// The codes by what the index holds and by candidate, so that the search gives the code
// itself, without a load of the entry's number and then one of its code after it: by a
// resolved slot (its low bits: 0 for no entry, else the entry's number plus one), by
// candidate, and by group for when none of its candidates begins the text.
struct SearchCodes {
  std::array<EntryCode, MATCH_TABLE_SIZE + 1> by_result{};
  std::array<EntryCode, MATCH_TABLE_SIZE> by_candidate{};
  std::array<EntryCode, MatchIndex::GROUP_COUNT> shorter{};
};

consteval SearchCodes build_search_codes() {
  SearchCodes c;
  for (std::size_t k = 0; k < MATCH_TABLE_SIZE; ++k) c.by_result[k + 1] = entry_code(k);
  const std::size_t count = MATCH_INDEX.groups[MatchIndex::GROUP_COUNT - 1].end;
  for (std::size_t k = 0; k < count; ++k) c.by_candidate[k] = entry_code(MATCH_INDEX.candidates[k]);
  for (std::size_t g = 0; g < MatchIndex::GROUP_COUNT; ++g)
    c.shorter[g] = c.by_result[MATCH_INDEX.groups[g].shorter & ~MatchIndex::RESOLVED];
  return c;
}

constexpr SearchCodes SEARCH_CODES = build_search_codes();

// match_at, giving the code of the entry found.
inline const EntryCode& code_at(const ByPair& by_pair, const std::uint8_t* at) {
  using I = MatchIndex;
  const std::uint16_t slot = by_pair.slot(at);
  if ((slot & I::RESOLVED) == 0) {
    const std::ptrdiff_t k = match_in_group(slot, at);
    return k >= 0 ? SEARCH_CODES.by_candidate[static_cast<std::size_t>(k)]
                  : SEARCH_CODES.shorter[slot];
  }
  return SEARCH_CODES.by_result[slot & ~I::RESOLVED];
}

// Marks is a template argument so that in the common case, where nobody asks where the dropped
// bytes stand, a drop is only counted and the loop carries nothing for the marks.
template <bool Marks>
std::size_t tokenize_into(std::string_view text, std::uint8_t* const begin, DroppedBytes* dropped) {
  std::uint8_t* out = begin;
  DroppedBytes drops;
  if constexpr (Marks) {
    drops.marks = dropped->marks;
    drops.marks->assign(text.size(), false);
  }
  const auto drop = [&drops](std::size_t at) {
    if (drops.count++ == 0) drops.first_offset = at;
    if constexpr (Marks) (*drops.marks)[at] = true;
  };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  const ByPair& pairs = by_pair();
  // The last bytes are searched in a copy followed by NUL bytes, which no entry's text holds.
  std::uint8_t tail[MATCH_READ * 2] = {};
  const std::size_t tail_begin = size < MATCH_READ ? 0 : size - MATCH_READ;
  if (size != 0) std::memcpy(tail, bytes + tail_begin, size - tail_begin);
  std::size_t pos = 0;
  while (pos < size) {
    // Most of a program is letters, digits and operators that are tokens by themselves: they
    // are written in a run, without the search whose result would decide where the next
    // token starts.
    for (; pos + 1 < size && pairs.in_run(bytes + pos); ++pos) {
      const std::uint32_t code = RUN_CODES[bytes[pos]];
      out[0] = static_cast<std::uint8_t>(code);
      out[1] = static_cast<std::uint8_t>(code >> 8);
      out += code >> 16;
      if ((code >> 16) == 0) drop(pos);
    }
    if (pos == size) break;
    // Far from the end the search reads the text itself; near it, the copy.
    const EntryCode& e = pos + MATCH_READ <= size ? code_at(pairs, bytes + pos)
                                                  : code_at(pairs, tail + (pos - tail_begin));
    if (e.text_length == 0) {
      drop(pos++);
      continue;
    }
    out[0] = e.code.bytes[0];
    out[1] = e.code.bytes[1];
    out += e.code.length;
    pos += e.text_length;
  }
  if (dropped != nullptr) *dropped = drops;
  return static_cast<std::size_t>(out - begin);
}

}  // namespace

std::size_t tokenize_to(std::string_view text, std::uint8_t* out, DroppedBytes* dropped) {
  if (dropped != nullptr && dropped->marks != nullptr)
    return tokenize_into<true>(text, out, dropped);
  return tokenize_into<false>(text, out, dropped);
}

std::size_t tokenize(std::string_view text, std::vector<std::uint8_t>& dest,
                     DroppedBytes* dropped) {
  dest.resize(tokens_room(text.size()));
  dest.resize(tokenize_to(text, dest.data(), dropped));
  return dest.size();
}

}  // namespace motravex
