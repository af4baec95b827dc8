/*
 * Rebuilds the text of each code from the token table and its sub-tables, then holds the match
 * table and the escapes against the result. One helper turns a single code into text, a second
 * uses it to list the defined codes, and a third reduces that list to the non-ASCII and control
 * bytes in it. The match table is tested in both directions, from entry to token and from token to
 * entry. The last two tests use fixed cases instead, to pin down empty texts and the choice of
 * sub-table. The tests share only constant data, so they can run in any order.
 */
#include "vocab/tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace motravex {
namespace {

// The tables are checked against each other here: the match table must be the exact inverse of
// the token set, and the escapes must cover every calculator character that a token can yield.

constexpr std::uint8_t PREFIXES[] = {0x5C, 0x5D, 0x5E, 0x60, 0x61, 0x62, 0x63, 0x7E};

bool is_prefix(std::uint8_t b) {
  for (const std::uint8_t p : PREFIXES)
    if (p == b) return true;
  return false;
}

// Pads to four digits, so 0x3F gives "003F". A 16-bit value never needs more, which leaves the
// buffer room for the terminator.
std::string hex(std::uint16_t code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", code);
  return buf;
}

// The whole text of a code by the token set, or nothing when the token set defines none.
std::optional<std::string> text_of_code(std::uint16_t code) {
  // For 0x5E31 the high byte picks the prefix and the low byte 0x31 is passed as the flag byte.
  // Bit 4 selects func_var_names, the low nibble gives index 1, and the text is "Y\xED".
  const auto high = static_cast<std::uint8_t>(code >> 8);
  const auto low = static_cast<std::uint8_t>(code & 0xFF);
  if (high == 0) return std::string(token_text[low]);
  const std::span<const std::string_view> table = sub_table(high, low);
  const std::size_t index = high == 0x5E ? (low & 0x0F) : low;
  // A high byte that is no prefix gets an empty sub-table, so it ends here too, as does a 0x5E
  // code with none of bits 4 to 7 set.
  if (index >= table.size()) return std::nullopt;
  return std::string(token_text[high]) + std::string(table[index]);
}

// Every code the token set defines, with its whole text (empty ones included).
std::vector<std::pair<std::uint16_t, std::string>> all_tokens() {
  std::vector<std::pair<std::uint16_t, std::string>> tokens;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    // A prefix byte alone has only a stem, such as "Pic", which is no complete token, so it must
    // not be listed as one.
    if (!is_prefix(byte)) tokens.emplace_back(byte, std::string(token_text[byte]));
  }
  for (const std::uint8_t prefix : PREFIXES) {
    if (prefix == 0x5E) {
      for (const unsigned bit : {0x10u, 0x20u, 0x40u, 0x80u})
        for (std::size_t i = 0; i < sub_table(prefix, static_cast<std::uint8_t>(bit)).size(); ++i) {
          // The index fits in the low nibble because the longest of these tables has 12 entries:
          // bit 0x20 with index 11 gives 0x5E2B.
          const auto code = static_cast<std::uint16_t>(0x5E00 | bit | i);
          tokens.emplace_back(code, *text_of_code(code));
        }
      continue;
    }
    for (std::size_t i = 0; i < sub_table(prefix).size(); ++i) {
      const auto code = static_cast<std::uint16_t>(prefix << 8 | i);
      tokens.emplace_back(code, *text_of_code(code));
    }
  }
  return tokens;
}

// A spelling that lacks the final space of its token's text, with the code it shares with the full
// spelling.
struct Alternate {
  std::string_view text;
  std::uint16_t code;
};
constexpr Alternate ALTERNATES[] = {
    {"LinReg(ax+b)", 0xFF}, {"LinReg(a+bx)", 0xF4}, {"1-Var Stats", 0xF2}, {"2-Var Stats", 0xF3},
    {"Horizontal", 0xA6},   {"PlotsOff", 0xEA},     {"Vertical", 0x9D},    {"CubicReg", 0x2E},
    {"QuartReg", 0x2F},     {"PlotsOn", 0xE9},      {"Med-Med", 0xF8},     {"QuadReg", 0xF9},
    {"ExpReg", 0xF5},       {"PwrReg", 0xF7},       {"FnOff", 0x97},       {"Pause", 0xD8},
    {"LnReg", 0xF6},        {"FnOn", 0x96},
};

// Text and code must both match. An entry that lacks its final space but is not listed is compared
// exactly by the test below, and fails.
bool is_alternate(const MatchEntry& e) {
  for (const Alternate& a : ALTERNATES)
    if (a.text == e.text && a.code == e.code) return true;
  return false;
}

TEST(MatchTable, EveryCodeTurnsBackIntoItsText) {
  int alternates = 0;
  for (std::size_t i = 0; i < match_table.size(); ++i) {
    const MatchEntry& e = match_table[i];
    SCOPED_TRACE("entry " + std::to_string(i) + " code " + hex(e.code));
    const std::optional<std::string> text = text_of_code(e.code);
    // Stops the test here, since the comparisons below dereference the optional.
    ASSERT_TRUE(text.has_value()) << "second byte outside its sub-table";
    if (is_alternate(e)) {
      ++alternates;
      EXPECT_EQ(*text, std::string(e.text) + " ");
    } else {
      EXPECT_EQ(*text, e.text);
    }
  }
  // Catches a listed alternate that is absent from the match table, which the loop alone would not
  // notice.
  EXPECT_EQ(alternates, 18);
}

TEST(MatchTable, HoldsEveryNonEmptyTokenTextAndNoEmptyOne) {
  const auto tokens = all_tokens();
  // 248 is the 256 byte values less the 8 prefixes; the other terms are the sub-table sizes, with
  // 6 twice for the digits shared by 0x60 and 0x61.
  EXPECT_EQ(tokens.size(), 248u + 5 + 6 + 10 + 12 + 6 + 2 + 6 + 6 + 34 + 43 + 16);
  for (const auto& [code, text] : tokens) {
    SCOPED_TRACE("code " + hex(code));
    int found = 0;
    // Compares the text as well, so the alternate "Pause" does not count towards "Pause " although
    // both have code 0x00D8. Exactly one hit is required, so a duplicate fails like a gap.
    for (const MatchEntry& e : match_table)
      if (e.code == code && e.text == text) ++found;
    int with_code = 0;
    for (const MatchEntry& e : match_table) with_code += e.code == code ? 1 : 0;
    if (text.empty()) {
      EXPECT_EQ(with_code, 0);
    } else {
      EXPECT_EQ(found, 1);
    }
  }
}

// Every byte outside 0x20..0x7E that a token can yield.
std::set<unsigned char> calculator_characters_of_tokens() {
  std::set<unsigned char> chars;
  for (const auto& [code, text] : all_tokens())
    for (const char c : text) {
      // Plain char may be signed, and 0xEC would then compare as -20 instead of 236.
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u > 0x7E) chars.insert(u);
    }
  return chars;
}

TEST(TokenSet, UsesExactlyTheListedCalculatorCharacters) {
  std::set<unsigned char> listed = {0x0D, 0x16, 0x17, 0x18, 0x19, 0x80, 0x81, 0x83, 0xA1, 0xAD,
                                    0xB2, 0xB3, 0xB7, 0xB9, 0xBE, 0xC3, 0xC4, 0xC6, 0xC8, 0xCA,
                                    0xCC, 0xD0, 0xDC, 0xE3, 0xE4, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB};
  for (unsigned char c = 0xEC; c <= 0xF5; ++c) listed.insert(c);
  // Set equality works both ways: a new byte in a token text fails, and so does a listed byte that
  // no token uses any more.
  EXPECT_EQ(calculator_characters_of_tokens(), listed);
}

TEST(EscapeTable, CoversEveryCalculatorCharacterOfTheTokens) {
  for (const unsigned char c : calculator_characters_of_tokens()) {
    if (c == 0x0D) continue;  // the text form writes it as a line end
    bool covered = false;
    // A byte counts as covered anywhere inside an escape's text. 0x17, for one, has no entry of
    // its own and occurs only in texts such as "X\xEC\x17".
    for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i)
      covered =
          covered || escape_table[i].calc_text.find(static_cast<char>(c)) != std::string::npos;
    EXPECT_TRUE(covered) << "no escape holds byte " << hex(c);
  }
}

TEST(TokenSet, TextsOfCodes) {
  struct Case {
    std::uint16_t code;
    std::string_view text;
  };
  constexpr Case cases[] = {
      {0x002A, "\""},        {0x0029, " "},     {0x003F, "\x0D"},      {0x00BB, ""},
      {0x6200, ""},          {0x6201, ""},      {0x6002, "Pic3"},      {0x6102, "GDB3"},
      {0x5C02, "[C]"},       {0x5D00, "L\xEC"}, {0x7E0F, "Time"},      {0x632A, "TblInput"},
      {0x5E10, "Y\xEC"},     {0x5E13, "Y\xEF"}, {0x5E2A, "X\xF1\x17"}, {0x5E2B, "Y\xF1\x17"},
      {0x5E45, "r\xF1"},     {0x5E81, "V\x18"}, {0x5E31, "Y\xED"},  // bit 4 wins over bit 5
      {0x5E61, "Y\xEC\x17"},                                        // bit 5 wins over bit 6
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.code));
    // An undefined code yields no value, which differs from an empty string, so 0x00BB and 0x6200
    // pass only as defined codes with empty text.
    EXPECT_EQ(text_of_code(c.code), std::string(c.text));
  }
}

TEST(TokenSet, SubTableOfPrefixAndFlagByte) {
  struct Case {
    std::uint8_t prefix, flag;
    const std::string_view* table;  // nullptr: no sub-table
  };
  // The flag byte matters only for 0x5E: 0xE0 has bits 5, 6 and 7 set and takes the table of bit
  // 5, while 0x05 after 0x61 changes nothing.
  const Case cases[] = {
      {0x5C, 0x00, matrix_names.data()},
      {0x5D, 0x03, list_names.data()},
      {0x5E, 0x10, func_var_names.data()},
      {0x5E, 0xF0, func_var_names.data()},
      {0x5E, 0x2A, param_var_names.data()},
      {0x5E, 0xE0, param_var_names.data()},
      {0x5E, 0x45, polar_var_names.data()},
      {0x5E, 0xC0, polar_var_names.data()},
      {0x5E, 0x81, seq_var_names.data()},
      {0x5E, 0x05, nullptr},
      {0x5E, 0x0F, nullptr},
      {0x60, 0x00, pic_gdb_digits.data()},
      {0x61, 0x05, pic_gdb_digits.data()},
      {0x62, 0x00, stat_var_names.data()},
      {0x63, 0x00, window_var_names.data()},
      {0x7E, 0x00, graph_format_names.data()},
      {0x5F, 0x00, nullptr},
      {0x41, 0x00, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(static_cast<std::uint16_t>(c.prefix << 8 | c.flag)));
    const auto table = sub_table(c.prefix, c.flag);
    if (c.table == nullptr) {
      EXPECT_TRUE(table.empty());
    } else {
      // Comparing addresses shows which table was chosen, whatever the tables contain.
      EXPECT_EQ(table.data(), c.table);
    }
  }
}

}  // namespace
}  // namespace motravex
