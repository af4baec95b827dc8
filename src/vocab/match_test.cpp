#include "vocab/match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "reference/plain_walks.h"
#include "vocab/tables.h"

namespace motravex {
namespace {

using namespace std::string_view_literals;
using reference::longest_match_linear;

// The code and the length of the entry that both searches find for text, or {-1, 0}.
struct Found {
  int code;
  std::size_t length;
  bool operator==(const Found&) const = default;
};

Found found_by(int (*search)(std::string_view), std::string_view text) {
  const int i = search(text);
  if (i < 0) return {-1, 0};
  return {match_table[static_cast<std::size_t>(i)].code,
          match_table[static_cast<std::size_t>(i)].text.size()};
}

TEST(LongestMatch, FindsTheLongestEntryThatBeginsTheText) {
  struct Case {
    std::string_view text;
    Found expected;
  };
  const Case cases[] = {
      {"PlotsOff 1", {0xEA, 9}},    // the space belongs to the token
      {"PlotsOff\x0D", {0xEA, 8}},  // the alternate without its space
      {"Disp A", {0xDE, 5}},
      {"Disp\x0D", {0x44, 1}},  // "Disp" alone has no entry: only its "D"
      {"LinReg(ax+b) X", {0xFF, 13}},
      {"LinReg(ax+b)\x0D", {0xFF, 12}},
      {"LinReg(a+bx) ", {0xF4, 13}},
      {"[", {0x06, 1}},
      {"[A]", {0x5C00, 3}},
      {"[A", {0x06, 1}},
      {"L", {0x4C, 1}},
      {"L\xEC", {0x5D00, 2}},
      {"Pic1", {0x6000, 4}},
      {"Pic", {0x50, 1}},  // a stem alone is no token
      {"GDB6", {0x6105, 4}},
      {"prgmAB", {0x5F, 4}},
      {"Sequential", {0x7E00, 10}},
      {"\x18Start", {0x631F, 6}},
      {"\x18", {0x6221, 1}},
      {"Z\x18StartX", {0x6320, 7}},
      {"ZU\x18Start", {0x6308, 8}},
      {"n", {0x6202, 1}},
      {"sin(X)", {-1, 0}},  // "sin " needs its space; "s" begins nothing else here
      {"sin X", {0xC2, 4}},
      {" or ", {0x3C, 4}},
      {" o", {0x29, 1}},
      {" ", {0x29, 1}},
      {"\x0D", {0x3F, 1}},
      {"\"", {0x2A, 1}},
      {"Dis", {0x44, 1}},  // ends inside "Disp "
      {"", {-1, 0}},
      {"\0A"sv, {-1, 0}},
      {"A\0B"sv, {0x41, 1}},
      {"Di\0sp "sv, {0x44, 1}},  // no match spans a NUL byte
      {"PlotsOff\0 "sv, {0xEA, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(found_by(longest_match, c.text), c.expected);
    EXPECT_EQ(found_by(longest_match_linear, c.text), c.expected);
  }
}

TEST(LongestMatch, SingleBytes) {
  // Lower-case letters other than these are no token; nor are the listed punctuation marks.
  const std::string_view tokens = "abcdenr";
  for (char c = 'a'; c <= 'z'; ++c) {
    SCOPED_TRACE(std::string(1, c));
    const bool token = tokens.find(c) != std::string_view::npos;
    EXPECT_EQ(longest_match(std::string_view(&c, 1)) >= 0, token);
  }
  for (const char c : "#$%&;@\\_`|~"sv) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_EQ(longest_match(std::string_view(&c, 1)), -1);
  }
  const Found lower[] = {{0x6216, 1}, {0x6217, 1}, {0x6218, 1}, {0x6219, 1},
                         {0x621A, 1}, {0x6202, 1}, {0x6212, 1}};
  for (std::size_t i = 0; i < tokens.size(); ++i)
    EXPECT_EQ(found_by(longest_match, tokens.substr(i, 1)), lower[i]);
}

// Texts for the differential tests: pieces of table texts (whole, cut short, run together),
// escape texts, random bytes and NUL bytes, so that most positions begin some entry and many
// end inside a longer one.
std::string random_text(std::mt19937& rng) {
  std::string text;
  const int pieces = std::uniform_int_distribution<int>(1, 8)(rng);
  for (int p = 0; p < pieces; ++p) {
    const auto& e =
        match_table[std::uniform_int_distribution<std::size_t>(0, MATCH_TABLE_SIZE - 1)(rng)];
    switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
      case 0:
      case 1:
        text += e.text;
        break;
      case 2:
        text += e.text.substr(0, std::uniform_int_distribution<std::size_t>(0, e.text.size())(rng));
        break;
      case 3:
        text +=
            escape_table[std::uniform_int_distribution<std::size_t>(0, ESCAPE_TABLE_SIZE - 1)(rng)]
                .calc_text;
        break;
      case 4:
        text += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
        break;
      case 5:
        text += '\0';
        break;
    }
  }
  return text;
}

// Both searches on every cut of text up to past the window: the cuts make texts that end inside
// a longer entry.
void expect_same_on_every_cut(std::string_view text) {
  for (std::size_t n = 0; n <= MATCH_WINDOW + 1 && n <= text.size(); ++n)
    ASSERT_EQ(longest_match(text.substr(0, n)), longest_match_linear(text.substr(0, n)))
        << "cut to " << n;
}

TEST(LongestMatch, IndexAgreesWithTheWalkOnEveryEntry) {
  // Each entry, cut short and followed by bytes that may or may not extend it: this reaches
  // every entry, every group end and both forms of every alternate. The random texts below
  // try the positions inside the entries.
  for (const MatchEntry& e : match_table) {
    SCOPED_TRACE(std::string(e.text));
    const std::string text(e.text);
    ASSERT_EQ(longest_match_linear(text), &e - match_table.data());
    for (const std::string_view tail : {""sv, " "sv, "\0 "sv, "X"sv, "("sv, "\x0D"sv, "\xEC"sv})
      expect_same_on_every_cut(text + std::string(tail));
  }
}

TEST(LongestMatch, IndexAgreesWithTheWalkOnRandomTexts) {
  // At every position: the rest of the text, and the rest cut at a random length.
  std::mt19937 rng(47);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = random_text(rng);
    for (std::size_t at = 0; at <= text.size(); ++at) {
      const std::string_view rest = std::string_view(text).substr(at);
      const std::size_t cut =
          std::uniform_int_distribution<std::size_t>(0, std::min(rest.size(), MATCH_WINDOW))(rng);
      ASSERT_EQ(longest_match(rest), longest_match_linear(rest)) << "at " << at;
      ASSERT_EQ(longest_match(rest.substr(0, cut)), longest_match_linear(rest.substr(0, cut)))
          << "at " << at << " cut to " << cut;
    }
  }
}

}  // namespace
}  // namespace motravex
