#include "image/tokenize.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "image/detokenize.h"
#include "reference/plain_walks.h"
#include "vocab/match.h"
#include "vocab/tables.h"

namespace motravex {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Tokenized {
  Bytes tokens;
  DroppedBytes dropped;
};

Tokenized encode(std::string_view text) {
  Tokenized r;
  const std::size_t n = tokenize(text, r.tokens, &r.dropped);
  EXPECT_EQ(n, r.tokens.size());
  return r;
}

struct EncodeCase {
  std::string_view text;
  Bytes tokens;
  std::size_t dropped = 0;
  std::size_t first_dropped = 0;
};

using namespace std::string_view_literals;

// Each dropped byte is marked where it stands: in the word-wise search of long texts (16
// bytes or more left) and near the text's end; "Disp " is a token, so none of it is dropped.
TEST(Tokenize, MarksEveryDroppedByteWhenAsked) {
  const std::string text = "sin(X)" + std::string(20, 'A') + "Disp A\rs";
  Bytes tokens;
  std::vector<bool> marks;
  DroppedBytes dropped;
  dropped.marks = &marks;
  tokenize(text, tokens, &dropped);
  std::vector<bool> expected(text.size(), false);
  for (const std::size_t at : {0u, 1u, 33u}) expected[at] = true;
  EXPECT_EQ(marks, expected);
  EXPECT_EQ(dropped.count, 3u);
  EXPECT_EQ(dropped.first_offset, 0u);
}

TEST(Tokenize, LongestMatchByExample) {
  const EncodeCase cases[] = {
      {"", {}},
      {"Disp A\r", {0xDE, 0x41, 0x3F}},
      {"LinReg(ax+b) X", {0xFF, 0x58}},  // the 13-byte text with its space
      {"LinReg(ax+b)\r", {0xFF, 0x3F}},  // the 12-byte alternate
      {"PlotsOff 1", {0xEA, 0x31}},
      {"PlotsOff\r", {0xEA, 0x3F}},
      {"sin(X)", {0x62, 0x02, 0x10, 0x58, 0x11}, 2, 0},  // no "sin(": s, i dropped
      {"Disp\r", {0x44, 0x3F}, 3, 1},
      {"[A]", {0x5C, 0x00}},
      {"[A", {0x06, 0x41}},
      {"Pic1", {0x60, 0x00}},
      {"Pic", {0x50, 0x62, 0x18}, 1, 1},  // "Pic" alone is no token; "c" is a variable
      {"Sequential", {0x7E, 0x00}},
      {"\x18Start", {0x63, 0x1F}},
      {"\x18", {0x62, 0x21}},
      {"n", {0x62, 0x02}},  // two bytes for one character
      {"L\xEC", {0x5D, 0x00}},
      {"Y\xF1\x17", {0x5E, 0x2B}},
      {"prgm\xBE"
       "A",
       {0x5F, 0x5B, 0x41}},
      {"A\0B"sv, {0x41, 0x42}, 1, 1},  // a NUL ends no match early and is dropped alone
      {"\0Disp A"sv, {0xDE, 0x41}, 1, 0},
      {"#$%&;@\\_`|~", {}, 11, 0},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    const Tokenized r = encode(c.text);
    EXPECT_EQ(r.tokens, c.tokens);
    EXPECT_EQ(r.dropped.count, c.dropped);
    if (c.dropped != 0) {
      EXPECT_EQ(r.dropped.first_offset, c.first_dropped);
    }
  }
}

TEST(Tokenize, NeverMatchesPastTheEndOfTheText) {
  const std::string_view held = "Disp ";
  const Tokenized r = encode(held.substr(0, 3));
  EXPECT_EQ(r.tokens, (Bytes{0x44}));
  EXPECT_EQ(r.dropped.count, 2u);
}

TEST(Tokenize, ReplacesTheDestination) {
  Bytes dest = {1, 2, 3, 4};
  EXPECT_EQ(tokenize("A", dest), 1u);
  EXPECT_EQ(dest, (Bytes{0x41}));
}

TEST(Tokenize, TextOfAnyLengthFits) {
  const std::string text(100000, 'n');
  const Tokenized r = encode(text);
  ASSERT_EQ(r.tokens.size(), 200000u);
  for (std::size_t i = 0; i < r.tokens.size(); i += 2) {
    ASSERT_EQ(r.tokens[i], 0x62) << "at " << i;
    ASSERT_EQ(r.tokens[i + 1], 0x02) << "at " << i;
  }
}

// Every token that has a text, and only its canonical encoding (for 0x5E the flag byte with a
// single table bit), comes back as itself from its own text.
TEST(Tokenize, EveryTokenRoundTripsThroughItsText) {
  std::vector<Bytes> tokens;
  for (unsigned b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    if (b == 0x5E) {
      static constexpr std::uint8_t TABLE_BITS[] = {0x10, 0x20, 0x40, 0x80};
      for (const std::uint8_t bit : TABLE_BITS) {
        for (std::size_t i = 0; i < sub_table(byte, bit).size(); ++i) {
          tokens.push_back({byte, static_cast<std::uint8_t>(bit | i)});
        }
      }
    } else if (!sub_table(byte).empty()) {
      for (std::size_t i = 0; i < sub_table(byte).size(); ++i) {
        tokens.push_back({byte, static_cast<std::uint8_t>(i)});
      }
    } else {
      tokens.push_back({byte});
    }
  }
  std::size_t checked = 0;
  for (const Bytes& t : tokens) {
    SCOPED_TRACE(::testing::PrintToString(t));
    Bytes text;
    detokenize(t.data(), t.data() + t.size(), text);
    if (text.empty()) continue;  // the empty tokens have no text to come back from
    EXPECT_EQ(
        encode(std::string_view(reinterpret_cast<const char*>(text.data()), text.size())).tokens,
        t);
    ++checked;
  }
  // 241 one-byte texts (256 less the 8 prefixes and the 7 empty ones) and 144 two-byte ones
  // (146 less the two empty statistics entries): the match table less its 18 alternates.
  EXPECT_EQ(checked, 403u - 18u);
}

// The tokens and dropped bytes of text, against those of the plain walk; with marks asked for
// and without, which the tokenizer handles apart.
::testing::AssertionResult same_as_plain_walk(std::string_view text) {
  const reference::PlainTokens want = reference::tokenize_linear(text);
  std::vector<bool> want_marks(text.size(), false);
  for (const std::size_t at : want.dropped_at) want_marks[at] = true;
  const Tokenized got = encode(text);
  Tokenized marked;
  std::vector<bool> marks;
  marked.dropped.marks = &marks;
  tokenize(text, marked.tokens, &marked.dropped);
  if (got.tokens == want.tokens && got.dropped.count == want.dropped &&
      got.dropped.first_offset == want.first_dropped && marked.tokens == want.tokens &&
      marked.dropped.count == want.dropped && marked.dropped.first_offset == want.first_dropped &&
      marks == want_marks)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "tokens " << ::testing::PrintToString(got.tokens) << ", plain walk "
         << ::testing::PrintToString(want.tokens) << "; dropped " << got.dropped.count << " from "
         << got.dropped.first_offset << ", plain walk " << want.dropped << " from "
         << want.first_dropped << "; marks " << ::testing::PrintToString(marks) << ", plain walk "
         << ::testing::PrintToString(want_marks);
}

// Texts made of table texts, pieces of them (where a longer match is begun and not finished),
// spaces, line ends, NUL bytes and any other byte.
std::string random_text(std::mt19937& rng) {
  std::uniform_int_distribution<int> length(0, 240);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<std::size_t> entry(0, match_table.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text;
  const int target = length(rng);
  while (static_cast<int>(text.size()) < target) {
    const int k = kind(rng);
    const std::string_view t = match_table[entry(rng)].text;
    if (k < 4) {
      text += t;
    } else if (k < 6) {
      text += t.substr(0, std::uniform_int_distribution<std::size_t>(0, t.size())(rng));
    } else if (k == 6) {
      text += ' ';
    } else if (k == 7) {
      text += byte(rng) % 2 ? '\r' : '\0';
    } else {
      text += static_cast<char>(byte(rng));
    }
  }
  return text;
}

TEST(Tokenize, EqualsThePlainWalkOnRandomTexts) {
  std::mt19937 rng(47);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = random_text(rng);
    ASSERT_TRUE(same_as_plain_walk(text)) << ::testing::PrintToString(text);
  }
}

// The tokenizer writes one-byte tokens in runs, deciding from a byte and the one after it that
// no longer entry begins there: every pair of bytes, alone, repeated and followed by more.
TEST(Tokenize, EqualsThePlainWalkOnEveryPairOfBytes) {
  for (int b0 = 0; b0 < 256; ++b0) {
    for (int b1 = 0; b1 < 256; ++b1) {
      const char a = static_cast<char>(b0);
      const char b = static_cast<char>(b1);
      for (const std::string& text : {std::string{a, b}, std::string{a, b, a, b, 'X', 'm'}}) {
        ASSERT_TRUE(same_as_plain_walk(text)) << "bytes " << b0 << " " << b1;
      }
    }
  }
}

// Far from the end of the text the tokenizer tries entries by whole words of text: every entry,
// whole and cut short, followed by bytes that do or do not extend it, with text to spare.
TEST(Tokenize, EqualsThePlainWalkOnEveryEntryFarFromTheEnd) {
  const std::string spare(16, '\r');
  for (const MatchEntry& e : match_table) {
    const std::string t(e.text);
    for (std::size_t cut = 0; cut <= 1 && cut < t.size(); ++cut) {
      for (const std::string_view tail : {""sv, " "sv, "X"sv, "("sv, "\xEC"sv, "\0"sv}) {
        std::string text = "A";
        text.append(t, 0, t.size() - cut).append(tail).append(spare);
        ASSERT_TRUE(same_as_plain_walk(text)) << ::testing::PrintToString(text);
      }
    }
  }
}

// The tokenizer reads the text itself far from its end and a copy of its last bytes near it:
// every entry, whole and cut short, at every distance from the end up to beyond that of the
// search's reads, after a byte that is dropped or one that is a token by itself.
TEST(Tokenize, EqualsThePlainWalkOnEveryEntryNearTheEnd) {
  for (const MatchEntry& e : match_table) {
    const std::string t(e.text);
    for (std::size_t cut = 0; cut <= 1 && cut < t.size(); ++cut) {
      for (std::size_t before = 0; before <= MATCH_READ + 2; ++before) {
        for (const char lead : {'A', '#'}) {
          const std::string text = std::string(before, lead) + t.substr(0, t.size() - cut);
          ASSERT_TRUE(same_as_plain_walk(text)) << ::testing::PrintToString(text);
        }
      }
    }
  }
}

}  // namespace
}  // namespace motravex
