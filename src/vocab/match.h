// Longest-match search of the match table: the tokenizer's inner step.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "vocab/tables.h"

namespace motravex {

// The match table indexed by the first two bytes of a text, so that a search looks at only
// the few entries of three or more bytes that begin with those two, and most positions (a
// letter, a digit, an operator followed by anything that makes no longer text) need no
// comparison at all. The tokenizer runs one search per token, so the index is a header
// constant that its loop inlines.
//
// A slot holds either a result (MATCH_RESOLVED plus the entry's index plus one, 0 for none)
// or the number of the next level to look in.
struct MatchIndex {
  static constexpr std::uint16_t RESOLVED = 0x8000;
  static constexpr std::size_t ROW_COUNT = 54;     // first bytes that begin a longer entry
  static constexpr std::size_t GROUP_COUNT = 150;  // first pairs that begin a 3+ byte entry
  struct Group {
    std::uint16_t begin = 0;  // entries longer than two bytes: candidates[begin] to [end]
    std::uint16_t end = 0;
    std::uint16_t shorter = 0;  // the result when none of them begins the text
  };
  std::array<std::uint16_t, 256> one{};    // a text of one byte: result by its byte
  std::array<std::uint16_t, 256> first{};  // result, or a row by the first byte
  std::array<std::array<std::uint16_t, 256>, ROW_COUNT> second{};  // result, or a group
  std::array<Group, GROUP_COUNT> groups{};
  std::array<std::uint16_t, MATCH_TABLE_SIZE> candidates{};  // in table order: longest first
};

consteval MatchIndex build_match_index() {
  using I = MatchIndex;
  I index;
  const auto byte = [](std::string_view t, std::size_t i) {
    return static_cast<std::uint8_t>(t[i]);
  };
  const auto result = [](std::size_t entry) {
    return static_cast<std::uint16_t>(I::RESOLVED | (entry + 1));
  };
  for (std::size_t i = 0; i < match_table.size(); ++i)
    if (match_table[i].text.size() == 1) index.one[byte(match_table[i].text, 0)] = result(i);
  for (std::size_t b = 0; b < 256; ++b) index.first[b] = index.one[b] | I::RESOLVED;
  // Rows: one per first byte of an entry of two or more bytes; a slot falls back on the
  // one-byte entry of the row's byte.
  std::size_t rows = 0;
  for (const MatchEntry& e : match_table) {
    if (e.text.size() < 2 || (index.first[byte(e.text, 0)] & I::RESOLVED) == 0) continue;
    index.second[rows].fill(index.first[byte(e.text, 0)]);
    index.first[byte(e.text, 0)] = static_cast<std::uint16_t>(rows++);
  }
  for (std::size_t i = 0; i < match_table.size(); ++i)
    if (match_table[i].text.size() == 2)
      index.second[index.first[byte(match_table[i].text, 0)]][byte(match_table[i].text, 1)] =
          result(i);
  // Groups: one per first pair of an entry of three or more bytes; its candidates are those
  // entries in table order, and when none fits, the pair's own result stands.
  std::size_t groups = 0;
  std::size_t candidates = 0;
  for (std::size_t i = 0; i < match_table.size(); ++i) {
    const std::string_view t = match_table[i].text;
    if (t.size() < 3) continue;
    std::uint16_t& slot = index.second[index.first[byte(t, 0)]][byte(t, 1)];
    if ((slot & I::RESOLVED) == 0) continue;  // this pair's group is filled already
    I::Group& g = index.groups[groups];
    g.shorter = slot;
    g.begin = static_cast<std::uint16_t>(candidates);
    for (std::size_t j = i; j < match_table.size(); ++j)
      // Byte by byte rather than by substr(): clang's default limit on compile-time
      // evaluation steps does not leave room for the string_view calls over the whole table.
      if (match_table[j].text.size() >= 3 && match_table[j].text[0] == t[0] &&
          match_table[j].text[1] == t[1])
        index.candidates[candidates++] = static_cast<std::uint16_t>(j);
    g.end = static_cast<std::uint16_t>(candidates);
    slot = static_cast<std::uint16_t>(groups++);
  }
  if (rows != I::ROW_COUNT || groups != I::GROUP_COUNT) throw "the index's sizes are out of date";
  return index;
}

inline constexpr MatchIndex MATCH_INDEX = build_match_index();

// The entries of three or more bytes in the index's candidate order, each as two 8-byte words
// and masks of its text: with 16 bytes of text at hand a candidate is tried by two compares,
// where a byte-by-byte comparison would mispredict a branch at nearly every entry tried.
// A candidate's words and masks side by side, so that trying it touches one cache line.
struct MatchWords {
  struct alignas(32) Candidate {
    std::array<std::uint64_t, 2> word{};
    std::array<std::uint64_t, 2> mask{};
  };
  std::array<Candidate, MATCH_TABLE_SIZE> of{};
};

consteval MatchWords build_match_words() {
  MatchWords words;
  const std::size_t count = MATCH_INDEX.groups[MatchIndex::GROUP_COUNT - 1].end;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string_view t = match_table[MATCH_INDEX.candidates[k]].text;
    for (std::size_t i = 0; i < t.size(); ++i) {
      // The words are compared with text loaded as it lies in memory.
      const std::size_t shift =
          8 * (std::endian::native == std::endian::little ? i % 8 : 7 - i % 8);
      words.of[k].word[i / 8] |= std::uint64_t{static_cast<std::uint8_t>(t[i])} << shift;
      words.of[k].mask[i / 8] |= std::uint64_t{0xFF} << shift;
    }
  }
  return words;
}

inline constexpr MatchWords MATCH_WORDS = build_match_words();

// The bytes match_at reads: more than any entry's text, so that it needs no length.
inline constexpr std::size_t MATCH_READ = 16;
static_assert(MATCH_WINDOW <= MATCH_READ);

// The first candidate of the index's group that begins the MATCH_READ bytes at at (its place
// in MATCH_INDEX.candidates), or -1 when none does.
inline std::ptrdiff_t match_in_group(std::size_t group, const std::uint8_t* at) {
  const MatchIndex::Group& g = MATCH_INDEX.groups[group];
  std::uint64_t w0;
  std::uint64_t w1;
  std::memcpy(&w0, at, sizeof w0);
  std::memcpy(&w1, at + 8, sizeof w1);
  for (std::size_t k = g.begin; k < g.end; ++k) {
    const auto& word = MATCH_WORDS.of[k].word;
    const auto& mask = MATCH_WORDS.of[k].mask;
    if ((((w0 ^ word[0]) & mask[0]) | ((w1 ^ word[1]) & mask[1])) == 0)
      return static_cast<std::ptrdiff_t>(k);
  }
  return -1;
}

// The index into match_table of the longest entry whose text begins the MATCH_READ bytes at
// at, or -1 when no entry does. Text that ends sooner is followed by NUL bytes: no entry text
// holds one, so no entry reaches past the text's end or across a NUL. Gives exactly the entry
// the length-by-length walk of the table finds: an entry that begins the text has at most one
// entry of each length beside it that does.
inline int match_at(const std::uint8_t* at) {
  using I = MatchIndex;
  std::uint16_t slot = MATCH_INDEX.first[at[0]];
  if ((slot & I::RESOLVED) == 0) {
    slot = MATCH_INDEX.second[slot][at[1]];
    if ((slot & I::RESOLVED) == 0) {
      const std::ptrdiff_t k = match_in_group(slot, at);
      if (k >= 0) return MATCH_INDEX.candidates[static_cast<std::size_t>(k)];
      slot = MATCH_INDEX.groups[slot].shorter;
    }
  }
  return static_cast<int>(slot & ~I::RESOLVED) - 1;
}

// match_at for text of any length: the longest entry whose text begins rest (at most 13
// bytes, never across a NUL byte or past rest's end), or -1.
inline int longest_match(std::string_view rest) {
  if (rest.empty()) return -1;
  std::uint8_t window[MATCH_READ] = {};
  std::memcpy(window, rest.data(), rest.size() < MATCH_WINDOW ? rest.size() : MATCH_WINDOW);
  return match_at(window);
}

}  // namespace motravex
