#include "vocab/escapes.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vocab/tables.h"

namespace motravex {
namespace {

using namespace std::string_view_literals;

// The name of the escape that a lookup gives, or nothing.
std::optional<std::string_view> found_name(int index) {
  if (index < 0) return std::nullopt;
  return escape_table[static_cast<std::size_t>(index)].name;
}

enum class By { Name, CalcText };

std::optional<std::string_view> find_name(By by, std::string_view text) {
  return found_name(by == By::Name ? find_escape_by_name(text) : find_escape_by_calc_text(text));
}

TEST(FindEscape, ByName) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> calc_text;
  };
  const Case cases[] = {
      {"pi", "\xB9"},
      {"Pi", std::nullopt},
      {"PI", std::nullopt},
      {"box icon", "\x83"},
      {"#", std::nullopt},
      {"", std::nullopt},
      {"pi ", std::nullopt},
      {"pi\0"sv, std::nullopt},  // names are compared whole
      {"ZUnStart", "ZU\x18Start"},
      {"Delta-Tbl", "\xC6Tbl"},  // the longest name, 9 characters
      {"Delta-Tbl2", std::nullopt},
      {"n", "\x18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const int i = find_escape_by_name(c.text);
    if (!c.calc_text) {
      EXPECT_EQ(i, -1);
    } else {
      ASSERT_GE(i, 0);
      EXPECT_EQ(escape_table[static_cast<std::size_t>(i)].calc_text, *c.calc_text);
    }
  }
}

TEST(FindEscape, ByCalculatorText) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {"ZU\x18Start", "ZUnStart"},   // not "Un" or "n"
      {"ZU\x18Star", std::nullopt},  // "ZU" begins no escape; the whole word is cut short
      {"U\x18-\xEC", "Un-1"},
      {"U\x18-", "Un"},
      {"U\x18", "Un"},
      {"U", std::nullopt},  // "U\x18" with one byte remaining: the escape would reach past it
      {"\xB7xy", "Sigma-xy"},
      {"\xB7x\xE4", "Sigma-x^2"},
      {"sinh\xE3 ", "sinh^-1"},
      {"sinh ", std::nullopt},
      {"\xB7", std::nullopt},  // occurs only inside longer escapes
      {"\xB9rest", "pi"},
      {"\x18Start", "nStart"},
      {"\x18\0Start"sv, "n"},  // never across a NUL byte
      {"\0\xB9"sv, std::nullopt},
      {"", std::nullopt},
      {"\x0D", std::nullopt},
      {"\\", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(find_name(By::CalcText, c.text), c.name);
  }
}

TEST(FindEscape, NameAndCalculatorTextAreSeparateLookups) {
  // "n" is both the name of the escape of 0x18 and a byte that begins no calc_text.
  EXPECT_EQ(find_name(By::Name, "n"), "n"sv);
  EXPECT_EQ(find_name(By::CalcText, "n"), std::nullopt);
  EXPECT_EQ(find_name(By::Name, "\x18"), std::nullopt);
  EXPECT_EQ(find_name(By::CalcText, "\x18"), "n"sv);
}

TEST(FindEscape, EveryEntryFindsItselfInBothModes) {
  for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i) {
    const EscapeEntry& e = escape_table[i];
    SCOPED_TRACE(std::string(e.name));
    EXPECT_EQ(find_name(By::Name, e.name), e.name);
    EXPECT_EQ(find_name(By::CalcText, e.calc_text), e.name);
  }
}

// The plain walk of the whole table by calculator text: the first entry whose calc_text fits
// within text and equals its first bytes, a NUL byte of text ending the comparison.
int find_escape_linear(std::string_view text) {
  for (std::size_t i = 0; !escape_table[i].name.empty(); ++i) {
    const std::string_view calc = escape_table[i].calc_text;
    if (calc.size() > text.size()) continue;
    std::size_t k = 0;
    while (k < calc.size() && text[k] != '\0' && text[k] == calc[k]) ++k;
    if (k == calc.size()) return static_cast<int>(i);
  }
  return -1;
}

std::string random_calc_text(std::mt19937& rng) {
  std::string text;
  const int pieces = std::uniform_int_distribution<int>(1, 8)(rng);
  for (int p = 0; p < pieces; ++p) {
    const std::string_view calc =
        escape_table[std::uniform_int_distribution<std::size_t>(0, ESCAPE_TABLE_SIZE - 1)(rng)]
            .calc_text;
    const std::string_view token =
        match_table[std::uniform_int_distribution<std::size_t>(0, MATCH_TABLE_SIZE - 1)(rng)].text;
    switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
      case 0:
        text += calc;
        break;
      case 1:
        text += calc.substr(0, std::uniform_int_distribution<std::size_t>(0, calc.size())(rng));
        break;
      case 2:
        text += token;
        break;
      case 3:
        text += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
        break;
      case 4:
        text += '\0';
        break;
      case 5:
        text += '\\';
        break;
    }
  }
  return text;
}

TEST(FindEscape, IndexAgreesWithTheWalk) {
  const auto expect_same_everywhere = [&](std::string_view text) {
    for (std::size_t at = 0; at <= text.size(); ++at)
      for (std::size_t n = 0; n <= 9 && at + n <= text.size(); ++n) {
        const std::string_view rest = text.substr(at, n);
        ASSERT_EQ(find_escape_by_calc_text(rest), find_escape_linear(rest))
            << "at " << at << " length " << n << " of a text of " << text.size() << " bytes";
      }
  };
  for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i) {
    const std::string calc(escape_table[i].calc_text);
    for (const std::string_view tail : {""sv, " "sv, "\0"sv, "Start"sv, "\xEC"sv})
      expect_same_everywhere(calc + std::string(tail));
  }
  std::mt19937 rng(1947);
  for (int i = 0; i < 3000 && !HasFatalFailure(); ++i)
    expect_same_everywhere(random_calc_text(rng));
}

// The plain walk of the whole table by name.
int find_name_linear(std::string_view name) {
  for (std::size_t i = 0; !escape_table[i].name.empty(); ++i)
    if (escape_table[i].name == name) return static_cast<int>(i);
  return -1;
}

TEST(FindEscape, NameIndexAgreesWithTheWalk) {
  std::vector<std::string> names = {"", "#", "\\", std::string(1, '\0'), "PI", "pi ", "Y10"};
  for (std::size_t i = 0; i < ESCAPE_TABLE_SIZE; ++i) {
    const std::string name(escape_table[i].name);
    names.push_back(name);
    for (std::size_t n = 0; n < name.size(); ++n) names.push_back(name.substr(0, n));
    names.push_back(name + "x");
    names.push_back(name.substr(1));
    // A name is looked up as two words read from its bytes: each byte counts, and so does
    // the length where what follows is a NUL byte.
    for (std::size_t at = 0; at < name.size(); ++at) {
      std::string other = name;
      other[at] = static_cast<char>(other[at] ^ 0x20);
      names.push_back(other);
    }
    names.push_back(name + '\0');
    names.push_back(name + std::string(16 - name.size(), '\0'));
    names.push_back(name + std::string(17 - name.size(), '\0'));
  }
  std::mt19937 rng(147);
  for (int i = 0; i < 3000; ++i) {
    std::string name(std::uniform_int_distribution<std::size_t>(1, 17)(rng), ' ');
    for (char& c : name) c = static_cast<char>(std::uniform_int_distribution<int>(32, 126)(rng));
    names.push_back(name);
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(find_escape_by_name(name), find_name_linear(name));
  }
}

TEST(NextEscapePiece, ReadsOnePieceOfTheGrammar) {
  using K = EscapePieceKind;
  const struct {
    std::string_view text;
    std::size_t at;
    K kind;
    std::size_t length;
    std::string_view piece;
  } cases[] = {
      {"AB\\pi\\", 0, K::Literal, 2, "AB"},  // a run ends before a backslash
      {"AB\\pi\\", 2, K::Name, 4, "pi"},
      {"\\\\x", 0, K::Backslash, 2, ""},
      {"\\\\", 0, K::Backslash, 2, ""},
      {"A\\", 1, K::Literal, 1, "\\"},  // no closing backslash: itself
      {"\\ab", 0, K::Literal, 1, "\\"},
      {"\\#\\", 0, K::Name, 3, "#"},         // names are looked up by the caller
      {"\\\\pi\\", 0, K::Backslash, 2, ""},  // "\\" is taken before a name
      {"x\\\\", 1, K::Backslash, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.at));
    const EscapePiece p = next_escape_piece(c.text, c.at);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.length, c.length);
    if (c.kind != K::Backslash) {
      EXPECT_EQ(p.text, c.piece);
    }
  }
}

struct ExpandCase {
  std::string_view source;
  std::size_t capacity;
  std::string_view expected;
  bool cut;
  std::optional<std::string_view> unknown;
};

TEST(ExpandEscapes, ReplacesTheDestinationWithinItsCapacity) {
  const ExpandCase cases[] = {
      {"A\\pi\\B", 42,
       "A\xB9"
       "B",
       false, std::nullopt},
      {"\\\\", 42, "\\", false, std::nullopt},
      {"\\ZUnStart\\", 42, "ZU\x18Start", false, std::nullopt},
      {"\\box icon\\\\pi\\", 42, "\x83\xB9", false, std::nullopt},
      {"\\\\pi\\\\", 42, "\\pi\\", false, std::nullopt},  // "\\" is taken first
      {"", 42, "", false, std::nullopt},
      {"PLAIN", 42, "PLAIN", false, std::nullopt},
      // A name that matches no entry ends the value.
      {"AB\\foo\\CD", 42, "AB", false, "foo"},
      {"\\PI\\", 42, "", false, "PI"},
      {"X\\#\\Y", 42, "X", false, "#"},
      {"\\pi\\\\nope\\\\pi\\", 42, "\xB9", false, "nope"},
      {"\\Delta-Tbl2\\", 42, "", false, "Delta-Tbl2"},
      // A backslash that no backslash follows stands for itself.
      {"AB\\CD", 42, "AB\\CD", false, std::nullopt},
      {"A\\", 42, "A\\", false, std::nullopt},
      {"\\pi\\ \\", 42, "\xB9 \\", false, std::nullopt},
      {"\\", 42, "\\", false, std::nullopt},
      // The value ends at a NUL byte.
      {"AB\0\\pi\\"sv, 42, "AB", false, std::nullopt},
      {"\\p\0i\\"sv, 42, "\\p", false, std::nullopt},
      // Capacity: bytes beyond it are left out and reported, an escape's bytes included.
      {"ABCDE", 5, "ABCDE", false, std::nullopt},
      {"ABCDEF", 5, "ABCDE", true, std::nullopt},
      {"ABCD\\ZUnStart\\", 6, "ABCDZU", true, std::nullopt},
      {"ABCDE\\\\", 5, "ABCDE", true, std::nullopt},
      {"", 0, "", false, std::nullopt},
      {"A", 0, "", true, std::nullopt},
      {"ABCDEF\\foo\\", 3, "ABC", true, "foo"},  // both are reported
      {"ABC\\foo\\DEF", 3, "ABC", false, "foo"},
  };
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " in " + std::to_string(c.capacity));
    // An earlier, longer value must leave nothing behind.
    std::string destination = "AN EARLIER VALUE MUCH LONGER THAN ANY OF THE RESULTS";
    const ExpandResult r = expand_escapes(c.source, destination, c.capacity);
    EXPECT_EQ(destination, c.expected);
    EXPECT_LE(destination.size(), c.capacity);
    EXPECT_EQ(r.cut, c.cut);
    EXPECT_EQ(r.unknown, c.unknown.has_value());
    EXPECT_EQ(r.unknown_name, c.unknown.value_or(""));
  }
}

TEST(ExpandEscapes, ASecondShorterValueLeavesNoTail) {
  std::string name;
  expand_escapes("\\ZUnStart\\XYZ", name, 19);
  EXPECT_EQ(name, "ZU\x18StartXYZ");
  expand_escapes("A\\pi\\", name, 19);
  EXPECT_EQ(name, "A\xB9");
}

struct EncodeCase {
  std::string_view source;
  std::string_view appended;
};

TEST(CodeMark, ReadsOnlyUpperCaseHexPairsOneBlankApart) {
  const struct {
    std::string_view name;
    std::optional<std::string_view> bytes;
  } cases[] = {
      {"$3F", "\x3F"sv},         {"$62 00", "\x62\0"sv},    {"$00 0A 1A FF", "\0\x0A\x1A\xFF"sv},
      {"$", std::nullopt},       {"$3", std::nullopt},      {"$3f", std::nullopt},
      {"$62  00", std::nullopt}, {"$62 00 ", std::nullopt}, {"$6200", std::nullopt},
      {"$G0", std::nullopt},     {"62 00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = "kept";
    EXPECT_EQ(code_mark_bytes(c.name, bytes), c.bytes.has_value());
    EXPECT_EQ(bytes, "kept" + std::string(c.bytes.value_or("")));
    if (!c.bytes) continue;
    std::string written;
    append_code_mark(*c.bytes, written);
    EXPECT_EQ(written, "\\" + std::string(c.name) + "\\");
  }
}

// A reader that knows no mark takes it for an escape no entry has: it reports it and goes on.
TEST(CodeMark, NoEscapeHasTheNameOfAMark) {
  EXPECT_EQ(find_escape_by_name("$62 00"), -1);
  EXPECT_EQ(find_escape_by_name("|"), -1);
  for (const EscapeEntry& e : escape_table) {
    EXPECT_FALSE(e.name.starts_with(CODE_MARK)) << e.name;
    EXPECT_NE(e.name, "|");
  }
}

TEST(ExpandEscapes, GivesTheBytesOfCodeMarksAndTellsWhichTheyAre) {
  std::string out;
  std::vector<bool> by_code;
  const ExpandResult r = expand_escapes("A\\$00 5B\\\\@\\B", out, 8, by_code);
  EXPECT_FALSE(r.unknown);
  EXPECT_EQ(out,
            "A\0\x5B\xBE"
            "B"sv);
  EXPECT_EQ(by_code, (std::vector<bool>{false, true, true, false, false}));
  // Cut to the capacity, or stopped at an unknown name: the flags still match the bytes.
  EXPECT_TRUE(expand_escapes("\\$41 42 43\\", out, 2, by_code).cut);
  EXPECT_EQ(out, "AB");
  EXPECT_EQ(by_code, (std::vector<bool>{true, true}));
  EXPECT_TRUE(expand_escapes("A\\$4\\B", out, 8, by_code).unknown);
  EXPECT_EQ(out, "A");
  EXPECT_EQ(by_code, std::vector<bool>{false});
}

TEST(EncodeEscapes, AppendsTheEscapedText) {
  const EncodeCase cases[] = {
      {"\xB9r\xE4", "\\pi\\r\\^2\\"},
      {"Y\xEC\x17", "\\Y1t\\"},
      {"\\", "\\\\"},
      {"A\\B", "A\\\\B"},
      {"\xB7", "\xB7"},  // no escape of its own: copied unchanged
      {"\x0D\x01", "\x0D\x01"},
      {"ZU\x18Start", "\\ZUnStart\\"},
      {"U\x18-\xEC"
       "1",
       "\\Un-1\\1"},
      {"XU\x18", "X\\Un\\"},
      {"HELLO\0\0\0\0"sv, "HELLO"},  // a comment field ends at its first NUL
      {"\0\xB9"sv, ""},
      {"", ""},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.source));
    std::string line = "\\COMMENT=";
    encode_escapes(c.source, line);
    EXPECT_EQ(line, "\\COMMENT=" + std::string(c.appended));
  }
}

TEST(EncodeEscapes, LooksUpByCalculatorText) {
  std::string line;
  encode_escapes("n\x18", line);
  EXPECT_EQ(line, "n\\n\\");
}

TEST(Escapes, ExpandUndoesEncode) {
  // Any text without NUL bytes survives the round trip: backslashes are doubled, and an escape
  // name never begins with a backslash nor holds one.
  std::mt19937 rng(4747);
  for (int i = 0; i < 2000; ++i) {
    std::string text = random_calc_text(rng);
    std::erase(text, '\0');
    std::string line;
    encode_escapes(text, line);
    std::string back;
    const ExpandResult r = expand_escapes(line, back, text.size());
    ASSERT_EQ(back, text) << "escaped as " << line;
    ASSERT_FALSE(r.cut);
    ASSERT_FALSE(r.unknown);
  }
}

}  // namespace
}  // namespace motravex
