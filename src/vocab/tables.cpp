#include "vocab/tables.h"

#include <algorithm>

namespace motravex {

namespace {

// The tables are checked here, when compiled, for every property their users rely on: a row
// lost or misplaced while editing fails the build rather than some file much later.

constexpr bool is_prefix(std::uint8_t b) {
  return b == 0x5C || b == 0x5D || b == 0x5E || b == 0x60 || b == 0x61 || b == 0x62 || b == 0x63 ||
         b == 0x7E;
}

constexpr bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The one-byte tokens that stand for nothing, and the prefixes whose stem is empty. A missing
// initialiser would leave an empty entry at the end of the table, so this also counts the rows.
constexpr bool token_text_empty_exactly_where_expected() {
  constexpr std::array<std::uint8_t, 11> empty = {0x00, 0x26, 0x2C, 0xAA, 0xBB, 0xEB,
                                                  0xEF, 0x5E, 0x62, 0x63, 0x7E};
  for (std::size_t b = 0; b < token_text.size(); ++b) {
    const bool expected_empty = std::ranges::find(empty, b) != empty.end();
    if (token_text[b].empty() != expected_empty) return false;
    if (token_text[b].size() > MATCH_WINDOW || has_nul(token_text[b])) return false;
  }
  return true;
}

constexpr bool all_entries_set(std::span<const std::string_view> table, std::size_t first = 0) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].empty() != (i < first)) return false;
    if (has_nul(table[i])) return false;
  }
  return true;
}

inline constexpr std::array<std::size_t, 13> MATCH_GROUP_SIZES = {2,  4,  5,  8,  16, 23, 29,
                                                                  38, 55, 62, 30, 44, 87};

constexpr std::size_t sum_of_group_sizes() {
  std::size_t sum = 0;
  for (const std::size_t n : MATCH_GROUP_SIZES) sum += n;
  return sum;
}

// Group g holds texts of 13 - g bytes; its last entry, and no other, is flagged; no text occurs
// twice in a group (the tokenizer's walk relies on each of these).
constexpr bool match_groups_well_formed() {
  std::size_t at = 0;
  for (std::size_t g = 0; g < MATCH_GROUP_SIZES.size(); ++g) {
    const std::size_t length = MATCH_WINDOW - g;
    const std::size_t end = at + MATCH_GROUP_SIZES[g];
    for (std::size_t i = at; i < end; ++i) {
      const MatchEntry& e = match_table[i];
      if (e.text.size() != length || has_nul(e.text)) return false;
      if (e.flags != (i + 1 == end ? MATCH_GROUP_END : 0)) return false;
      for (std::size_t j = at; j < i; ++j)
        if (match_table[j].text == e.text) return false;
    }
    at = end;
  }
  return at == match_table.size();
}

constexpr std::size_t count_flagged() {
  std::size_t n = 0;
  for (const MatchEntry& e : match_table) n += (e.flags & MATCH_GROUP_END) != 0 ? 1 : 0;
  return n;
}

// The tokenizer writes the high byte exactly when it is 0x40 or more; that must mean exactly
// the prefixes, and a one-byte code must not name a prefix (nor "prgm", which takes a name).
constexpr bool match_codes_well_formed() {
  for (const MatchEntry& e : match_table) {
    const auto high = static_cast<std::uint8_t>(e.code >> 8);
    const auto low = static_cast<std::uint8_t>(e.code & 0xFF);
    if (high != 0 && !is_prefix(high)) return false;
    if (high == 0 && is_prefix(low)) return false;
  }
  return true;
}

constexpr bool is_printable_name(std::string_view name) {
  if (name.empty() || name.size() > 9) return false;
  for (const char c : name)
    if (c < 0x20 || c > 0x7E || c == '\\') return false;
  return true;
}

constexpr bool escape_entries_well_formed() {
  for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i) {
    const EscapeEntry& e = escape_table[i];
    if (!is_printable_name(e.name)) return false;
    if (e.calc_text.empty() || e.calc_text.size() > 8 || has_nul(e.calc_text)) return false;
    if (i > 0 && e.calc_text.size() > escape_table[i - 1].calc_text.size()) return false;
  }
  return true;
}

constexpr std::size_t count_escapes_of_length(std::size_t length) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i)
    n += escape_table[i].calc_text.size() == length ? 1 : 0;
  return n;
}

constexpr bool escape_counts_by_length() {
  constexpr std::array<std::size_t, 9> expected = {0, 21, 41, 15, 16, 9, 2, 3, 2};  // by length
  for (std::size_t length = 0; length < expected.size(); ++length)
    if (count_escapes_of_length(length) != expected[length]) return false;
  return true;
}

template <auto Field>
constexpr bool escape_field_unique() {
  for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (escape_table[i].*Field == escape_table[j].*Field) return false;
  return true;
}

static_assert(token_text_empty_exactly_where_expected(),
              "token_text: empty texts must be exactly 00 26 2C AA BB EB EF and stems 5E 62 63 7E");
static_assert(all_entries_set(matrix_names) && all_entries_set(list_names) &&
                  all_entries_set(func_var_names) && all_entries_set(param_var_names) &&
                  all_entries_set(polar_var_names) && all_entries_set(seq_var_names) &&
                  all_entries_set(pic_gdb_digits) && all_entries_set(window_var_names) &&
                  all_entries_set(graph_format_names),
              "a sub-table has an empty entry (a lost initialiser?)");
static_assert(all_entries_set(stat_var_names, 2), "stat_var_names: only entries 0 and 1 are empty");

static_assert(sum_of_group_sizes() == MATCH_TABLE_SIZE, "group sizes and table size disagree");
static_assert(match_groups_well_formed(), "match_table: a group has a wrong length, flag or twin");
static_assert(count_flagged() == MATCH_GROUP_SIZES.size(), "match_table: one flag per group");
static_assert((match_table.back().flags & MATCH_GROUP_END) != 0, "the walk ends at the last entry");
static_assert(match_codes_well_formed(), "match_table: a code's high byte is not 0 or a prefix");

// The match table is the token set read backwards: every entry spells its code's text (a
// one-byte token's, or a prefix's stem and its sub-table's entry), or is an alternate that
// leaves out the text's trailing space; and every token with a text has exactly one entry that
// spells it, under its canonical code (for 0x5E, a flag byte with a single table bit).
struct Spelling {
  std::string_view stem;
  std::string_view entry;
  bool valid = false;
  constexpr std::size_t size() const { return stem.size() + entry.size(); }
  constexpr char at(std::size_t i) const {
    return i < stem.size() ? stem[i] : entry[i - stem.size()];
  }
};

constexpr Spelling spelling_of(std::uint16_t code) {
  const auto high = static_cast<std::uint8_t>(code >> 8);
  const auto low = static_cast<std::uint8_t>(code & 0xFF);
  if (high == 0) return {token_text[low], {}, true};
  std::size_t index = low;
  if (high == 0x5E) {
    const unsigned bits = low >> 4u;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return {};
    index = low & 0x0Fu;
  }
  const std::span<const std::string_view> table = sub_table(high, low);
  if (index >= table.size()) return {};
  return {token_text[high], table[index], true};
}

constexpr std::size_t prefix_slot(std::uint8_t b) {
  constexpr std::uint8_t prefixes[] = {0x5C, 0x5D, 0x5E, 0x60, 0x61, 0x62, 0x63, 0x7E};
  for (std::size_t i = 0; i < std::size(prefixes); ++i)
    if (prefixes[i] == b) return i + 1;
  return 0;
}

constexpr std::size_t tokens_with_text() {
  std::size_t n = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    if (!is_prefix(byte)) {
      n += token_text[b].empty() ? 0 : 1;
      continue;
    }
    for (const std::uint8_t flag :
         {std::uint8_t{0x10}, std::uint8_t{0x20}, std::uint8_t{0x40}, std::uint8_t{0x80}}) {
      for (const std::string_view entry : sub_table(byte, flag))
        n += token_text[b].empty() && entry.empty() ? 0 : 1;
      if (byte != 0x5E) break;  // one table, whatever the second byte
    }
  }
  return n;
}

constexpr bool match_table_spells_the_tokens() {
  std::array<bool, 9 * 256> seen{};
  std::size_t canonical = 0;
  for (const MatchEntry& e : match_table) {
    const Spelling s = spelling_of(e.code);
    if (!s.valid) return false;
    const std::size_t n = e.text.size();
    const bool whole = n == s.size();
    if (!whole && !(n + 1 == s.size() && s.at(n) == ' ')) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (e.text[i] != s.at(i)) return false;
    if (!whole) continue;
    const std::size_t slot =
        prefix_slot(static_cast<std::uint8_t>(e.code >> 8)) * 256 + (e.code & 0xFF);
    if (seen[slot]) return false;
    seen[slot] = true;
    ++canonical;
  }
  return canonical == tokens_with_text();
}

static_assert(match_table_spells_the_tokens(),
              "match_table and the token set disagree: an entry misspelt, missing or twice");

static_assert(escape_table[ESCAPE_TABLE_SIZE].name.empty() &&
                  escape_table[ESCAPE_TABLE_SIZE].calc_text.empty(),
              "escape_table ends with an empty entry");
static_assert(escape_entries_well_formed(),
              "escape_table: bad name or calc_text, or calc_text lengths increase");
static_assert(escape_counts_by_length(), "escape_table: wrong number of entries of some length");
static_assert(escape_field_unique<&EscapeEntry::name>(), "escape_table: a name occurs twice");
static_assert(escape_field_unique<&EscapeEntry::calc_text>(),
              "escape_table: a calc_text occurs twice");

}  // namespace

}  // namespace motravex
