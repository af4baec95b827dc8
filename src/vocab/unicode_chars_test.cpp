/*
 * Checks the look-alike table from three sides. The first test compares its bytes with those that
 * the escape table's texts use, the second checks each look-alike's UTF-8 and its lookup through
 * unicode_of, and the third gives unicode_at texts that begin with a look-alike, or with none.
 */
#include "vocab/unicode_chars.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vocab/tables.h"

namespace motravex {
namespace {

// Printable ASCII, 0x20 to 0x7E, is excluded, but 0x7F counts.
bool is_calc_char(unsigned char b) { return b != 0x0D && (b < 0x20 || b > 0x7E); }

// The calculator characters that the escapes stand for: every one but the line end.
std::set<unsigned char> escaped_chars() {
  std::set<unsigned char> chars;
  for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i)
    for (const char c : escape_table[i].calc_text)
      if (is_calc_char(static_cast<unsigned char>(c))) chars.insert(static_cast<unsigned char>(c));
  return chars;
}

// The code points of s, or an empty vector when s is not well-formed UTF-8.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // 0 marks a byte that cannot lead a sequence: a continuation byte, or 0xC0 and 0xC1, which
    // begin only overlong forms.
    const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return {};
    // The mask keeps the lead byte's payload: for 0xE2 0x82 0x9C, n is 3 and 0x0F leaves 2, which
    // the loop extends to 0x82 and then 0x209C.
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return {};
      cp = (cp << 6) | (c & 0x3F);
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

TEST(UnicodeChars, CoverExactlyTheEscapedCharacters) {
  std::set<unsigned char> mapped;
  for (const UnicodeChar& c : unicode_chars) mapped.insert(c.calc);
  EXPECT_EQ(mapped, escaped_chars());
}

TEST(UnicodeChars, LookAlikesAreDistinctUtf8ThatRawCalculatorTextCannotForm) {
  const std::set<unsigned char> calc = escaped_chars();
  std::set<std::string_view> seen;
  for (const UnicodeChar& c : unicode_chars) {
    SCOPED_TRACE(static_cast<int>(c.calc));
    // Two entries sharing a look-alike could not be told apart when read back.
    EXPECT_TRUE(seen.insert(c.utf8).second);
    const std::vector<char32_t> cps = code_points(c.utf8);
    ASSERT_FALSE(cps.empty());
    EXPECT_LE(cps.size(), 2u);
    bool foreign = false;
    for (const char b : c.utf8) {
      const auto u = static_cast<unsigned char>(b);
      // One such byte is enough: pi is 0xCF 0x80, where 0x80 is a calculator character but 0xCF is
      // not.
      foreign = foreign || (u >= 0x80 && !calc.contains(u));
    }
    EXPECT_TRUE(foreign) << "a raw calculator text could hold these bytes";
    EXPECT_EQ(unicode_of(c.calc), c.utf8);
  }
  EXPECT_EQ(unicode_of(0x0D), "");
  EXPECT_EQ(unicode_of('A'), "");
  EXPECT_EQ(unicode_of(0xFF), "");
}

TEST(UnicodeChars, LookupByTextTakesTheLongest) {
  struct Case {
    std::string_view text;
    int calc;  // -1: none
  };
  // Near misses matter here: an ASCII 1 after U+207B leaves the shorter match, and "x" or 0xCF
  // alone only begins a look-alike.
  const Case cases[] = {
      {"\u207B\u00B9x", 0xE3},
      {"\u207B1", 0xD0},
      {"x\u0304+1", 0xC8},
      {"x", -1},
      {"\u03C0r", 0xB9},
      {"\xCF", -1},
      {"", -1},
      {"\xB9", -1},
      {"\u2080", 0xF5},
      {"\u2192A", 0xEA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const UnicodeChar* found = unicode_at(c.text);
    if (c.calc < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->calc, c.calc);
    }
  }
}

}  // namespace
}  // namespace motravex
