// The calculator's vocabulary as constant data: the token set (token code -> text), the match
// table (text -> token code, for the tokenizer) and the special-character escapes.
//
// These tables are part of the file formats: one wrong byte corrupts every file that uses it.
// They are transcribed once, in their defined order, and checked when compiled (tables.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace motravex {

// Texts by token byte: a one-byte token's whole text, a prefix byte's stem, or "prgm" (0x5F).
extern const std::array<std::string_view, 256> token_text;

// Sub-tables of the two-byte tokens, indexed by the second byte (0x5E: its low nibble).
extern const std::array<std::string_view, 5> matrix_names;         // 0x5C
extern const std::array<std::string_view, 6> list_names;           // 0x5D
extern const std::array<std::string_view, 10> func_var_names;      // 0x5E, flag bit 4
extern const std::array<std::string_view, 12> param_var_names;     // 0x5E, flag bit 5
extern const std::array<std::string_view, 6> polar_var_names;      // 0x5E, flag bit 6
extern const std::array<std::string_view, 2> seq_var_names;        // 0x5E, flag bit 7
extern const std::array<std::string_view, 6> pic_gdb_digits;       // 0x60 and 0x61
extern const std::array<std::string_view, 34> stat_var_names;      // 0x62
extern const std::array<std::string_view, 43> window_var_names;    // 0x63
extern const std::array<std::string_view, 16> graph_format_names;  // 0x7E

// The sub-table of a prefix byte (for 0x5E, of a flag byte); empty for any other byte.
std::span<const std::string_view> sub_table(std::uint8_t prefix, std::uint8_t flag_byte = 0);

inline constexpr std::uint8_t MATCH_GROUP_END = 0x01;
inline constexpr std::size_t MATCH_WINDOW = 13;  // the longest text of the match table
inline constexpr std::size_t MATCH_TABLE_SIZE = 403;

struct MatchEntry {
  std::string_view text;  // 1 to 13 bytes of calculator text
  std::uint16_t code;     // high byte: 0 or the prefix; low byte: token or second byte
  std::uint8_t flags;     // MATCH_GROUP_END on the last entry of each length group
};

// Grouped by text length, 13 down to 1, each group's last entry flagged.
extern const std::array<MatchEntry, MATCH_TABLE_SIZE> match_table;

inline constexpr std::size_t ESCAPE_TABLE_SIZE = 109;  // entries before the end entry

struct EscapeEntry {
  std::string_view name;       // ASCII, 1 to 9 characters; empty in the end entry
  std::string_view calc_text;  // 1 to 8 bytes; empty in the end entry
};

// Ordered by calc_text length, never increasing, then the end entry.
extern const std::array<EscapeEntry, ESCAPE_TABLE_SIZE + 1> escape_table;

}  // namespace motravex
