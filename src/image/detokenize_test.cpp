#include "image/detokenize.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "vocab/tables.h"

namespace motravex {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string decode(const Bytes& tokens, std::vector<BadToken>* bad = nullptr) {
  Bytes out;
  const std::size_t n = detokenize(tokens.data(), tokens.data() + tokens.size(), out, bad);
  EXPECT_EQ(n, out.size());
  return as_text(out);
}

struct DecodeCase {
  Bytes tokens;
  std::string text;
};

TEST(Detokenize, WellFormedTokens) {
  const DecodeCase cases[] = {
      {{}, ""},
      {{0x41, 0x3F, 0x42}, "A\rB"},
      {{0x5C, 0x02}, "[C]"},
      {{0x5D, 0x00}, "L\xEC"},
      {{0x60, 0x05}, "Pic6"},
      {{0x61, 0x00}, "GDB1"},
      {{0x7E, 0x0F}, "Time"},
      {{0x63, 0x2A}, "TblInput"},
      {{0x5E, 0x10}, "Y\xEC"},
      {{0x5E, 0x2B}, "Y\xF1\x17"},
      {{0x5E, 0x45}, "r\xF1"},
      {{0x5E, 0x81}, "V\x18"},
      {{0x5E, 0x31}, "Y\xED"},  // bit 4 is tested before bit 5
      {{0x5E, 0xF0}, "Y\xEC"},
      {{0x5E, 0xE5}, "Y\xEE\x17"},  // bit 5 is the lowest set
      // Empty texts: the bytes are consumed, nothing is written.
      {{0x62, 0x00, 0x41}, "A"},
      {{0x62, 0x01}, ""},
      {{0xBB, 0x41}, "A"},
      {{0x5E, 0x05, 0x41}, "A"},
      {{0x00, 0x26, 0x2C, 0xAA, 0xEB, 0xEF}, ""},
      {{0xF4, 0x58}, "LinReg(a+bx) X"},
      {{0x2A, 0x29, 0x3F}, "\" \r"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.tokens));
    std::vector<BadToken> bad;
    EXPECT_EQ(decode(c.tokens, &bad), c.text);
    EXPECT_TRUE(bad.empty());
  }
}

TEST(Detokenize, ProgramCallNames) {
  const DecodeCase cases[] = {
      {{0x5F, 0x41, 0x42, 0x3F}, "prgmAB\r"},
      {{0x5F, 0x3F}, "prgm\r"},
      {{0x5F}, "prgm"},
      {{0x5F, 0x30, 0x39, 0x5A}, "prgm09Z"},
      // The ninth name-like byte is a token again.
      {{0x5F, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x5B}, "prgmABCDEFGH\xBE"},
      {{0x5F, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49}, "prgmABCDEFGHI"},
      // Theta in a name reads back as theta, never as "[" (another program's name).
      {{0x5F, 0x5B, 0x41},
       "prgm\xBE"
       "A"},
      // A lower-case byte ends the name and is a token: 0x61 takes the next byte.
      {{0x5F, 0x61, 0x00}, "prgmGDB1"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.tokens));
    EXPECT_EQ(decode(c.tokens), c.text);
  }
}

TEST(Detokenize, NameStopsAtTheRangeEnd) {
  const Bytes tokens = {0x5F, 0x41, 0x42, 0x43};
  Bytes out;
  EXPECT_EQ(detokenize(tokens.data(), tokens.data() + 3, out), 6u);
  EXPECT_EQ(as_text(out), "prgmAB");
}

TEST(Detokenize, NameFieldWithNulPadding) {
  EXPECT_EQ(decode({0x41, 0x42, 0, 0, 0, 0, 0, 0}), "AB");
}

TEST(Detokenize, AppendsAfterWhatTheDestinationHolds) {
  const Bytes tokens = {0x42, 0x43};
  Bytes out = {'x', 'y'};
  EXPECT_EQ(detokenize(tokens.data(), tokens.data() + tokens.size(), out), 2u);
  EXPECT_EQ(as_text(out), "xyBC");
}

TEST(Detokenize, EveryOneByteTokenGivesItsText) {
  for (unsigned b = 0; b < 256; ++b) {
    if (!sub_table(static_cast<std::uint8_t>(b)).empty() || b == 0x5E || b == 0x5F) continue;
    SCOPED_TRACE(b);
    // Between two other tokens, so a text copied too long or too short shows.
    EXPECT_EQ(decode({0x41, static_cast<std::uint8_t>(b), 0x42}),
              "A" + std::string(token_text[b]) + "B");
  }
}

struct PrefixCase {
  std::uint8_t prefix;
  std::uint8_t first_second;  // the second byte of entry 0
  std::string_view stem;
  std::span<const std::string_view> entries;
};

TEST(Detokenize, EveryTwoByteTokenGivesStemAndEntry) {
  const PrefixCase cases[] = {
      {0x5C, 0x00, "[", matrix_names},      {0x5D, 0x00, "L", list_names},
      {0x5E, 0x10, "", func_var_names},     {0x5E, 0x20, "", param_var_names},
      {0x5E, 0x40, "", polar_var_names},    {0x5E, 0x80, "", seq_var_names},
      {0x60, 0x00, "Pic", pic_gdb_digits},  {0x61, 0x00, "GDB", pic_gdb_digits},
      {0x62, 0x00, "", stat_var_names},     {0x63, 0x00, "", window_var_names},
      {0x7E, 0x00, "", graph_format_names},
  };
  for (const PrefixCase& c : cases) {
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const auto second = static_cast<std::uint8_t>(c.first_second + i);
      SCOPED_TRACE(::testing::PrintToString(Bytes{c.prefix, second}));
      std::vector<BadToken> bad;
      EXPECT_EQ(decode({c.prefix, second, 0x3F}, &bad),
                std::string(c.stem) + std::string(c.entries[i]) + "\r");
      EXPECT_TRUE(bad.empty());
    }
  }
}

struct BadCase {
  Bytes tokens;
  std::string text;  // what the good tokens around it give
  BadToken bad;
};

TEST(Detokenize, MalformedTokensWriteNothingAndAreRecorded) {
  const BadCase cases[] = {
      {{0x41, 0x5C, 0x05, 0x42}, "AB", {1, {0x5C, 0x05}, 2}},
      {{0x41, 0x5D, 0x06, 0x42}, "AB", {1, {0x5D, 0x06}, 2}},
      {{0x60, 0x06, 0x42}, "B", {0, {0x60, 0x06}, 2}},
      {{0x61, 0xFF}, "", {0, {0x61, 0xFF}, 2}},
      {{0x62, 0x22}, "", {0, {0x62, 0x22}, 2}},
      {{0x63, 0x2B}, "", {0, {0x63, 0x2B}, 2}},
      {{0x7E, 0x10}, "", {0, {0x7E, 0x10}, 2}},
      // 0x5E: the low nibble passes the size of the table the high bits chose.
      {{0x5E, 0x1A}, "", {0, {0x5E, 0x1A}, 2}},
      {{0x5E, 0x9F}, "", {0, {0x5E, 0x9F}, 2}},  // bit 4 chooses: 10 entries
      {{0x5E, 0x2C}, "", {0, {0x5E, 0x2C}, 2}},
      {{0x5E, 0x46}, "", {0, {0x5E, 0x46}, 2}},
      {{0x5E, 0x82}, "", {0, {0x5E, 0x82}, 2}},
      // Cut off by the end of the range: the byte past it is never read.
      {{0x41, 0x5C}, "A", {1, {0x5C, 0}, 1}},
      {{0x5E}, "", {0, {0x5E, 0}, 1}},
      {{0x41, 0x42, 0x7E}, "AB", {2, {0x7E, 0}, 1}},
      {{0x5F, 0x41, 0x63}, "prgmA", {2, {0x63, 0}, 1}},
  };
  for (const BadCase& c : cases) {
    // c.tokens holds exactly the range, so a read past it is caught by the sanitizer build.
    SCOPED_TRACE(::testing::PrintToString(c.tokens));
    std::vector<BadToken> bad;
    EXPECT_EQ(decode(c.tokens, &bad), c.text);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].offset, c.bad.offset);
    EXPECT_EQ(bad[0].length, c.bad.length);
    EXPECT_EQ(bad[0].bytes[0], c.bad.bytes[0]);
    if (c.bad.length == 2) {
      EXPECT_EQ(bad[0].bytes[1], c.bad.bytes[1]);
    }
  }
}

TEST(Detokenize, MalformedTokensWithoutARecordStillDecodeTheRest) {
  EXPECT_EQ(decode({0x5C, 0x07, 0x41, 0x5E}), "A");
}

TEST(Detokenize, OutputOfAnyLengthIsKept) {
  // 65,535 of the widest one-byte token: far past any fixed buffer the output might assume.
  const Bytes tokens(65535, 0xF4);
  const std::string text = decode(tokens);
  ASSERT_EQ(text.size(), 65535u * 13);
  for (std::size_t i = 0; i < text.size(); i += 13) {
    ASSERT_EQ(text.compare(i, 13, "LinReg(a+bx) "), 0) << "at " << i;
  }
}

TEST(Detokenize, GrowsAcrossMixedWideTokens) {
  // Program calls and two-byte tokens between the widest one-byte ones, so that growing the
  // output happens inside every kind of token.
  Bytes tokens;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    tokens.insert(tokens.end(), {0xF4, 0x5F, 0x41, 0x5B, 0x42, 0x7E, 0x00, 0x5E, 0x2B});
    expected +=
        "LinReg(a+bx) prgmA\xBE"
        "BSequentialY\xF1\x17";
  }
  EXPECT_EQ(decode(tokens), expected);
}

// The pass as defined, one token at a time through the token set's own tables, with this
// decoder's choices for malformed tokens (they write nothing) and for theta in a name: the
// reference for the decoder's table of padded texts and its loop.
std::string reference_decode(const Bytes& tokens, std::vector<BadToken>* bad) {
  std::string out;
  std::size_t i = 0;
  const auto record = [&](std::size_t at, std::size_t length) {
    BadToken t{at, {tokens[at], 0}, length};
    if (length == 2) t.bytes[1] = tokens[at + 1];
    bad->push_back(t);
  };
  while (i < tokens.size()) {
    const std::size_t start = i;
    const std::uint8_t b = tokens[i++];
    const bool prefix =
        b == 0x5C || b == 0x5D || b == 0x5E || (b >= 0x60 && b <= 0x63) || b == 0x7E;
    if (prefix) {
      if (i == tokens.size()) {
        record(start, 1);
        break;
      }
      const std::uint8_t s = tokens[i++];
      if (b == 0x5E && (s >> 4) == 0) continue;  // no table bit: the empty stem
      const auto table = b == 0x5E ? sub_table(b, s) : sub_table(b);
      const std::uint8_t index = b == 0x5E ? static_cast<std::uint8_t>(s & 0x0F) : s;
      if (index >= table.size()) {
        record(start, 2);
        continue;
      }
      out += token_text[b];
      out += table[index];
    } else if (b == 0x5F) {
      out += "prgm";
      for (int k = 0; k < 8 && i < tokens.size(); ++k, ++i) {
        const std::uint8_t ch = tokens[i];
        if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
          out += static_cast<char>(ch);
        } else if (ch == 0x5B) {
          out += token_text[0x5B];
        } else {
          break;
        }
      }
    } else {
      out += token_text[b];
    }
  }
  return out;
}

TEST(Detokenize, EqualsTheTokenByTokenPassOnRandomTokens) {
  // Bytes weighted towards prefixes, program calls and name characters, and ranges cut at
  // every length, so that tokens are cut off and second bytes run outside their tables.
  std::mt19937 rng(47);
  const std::uint8_t favoured[] = {0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x7E,
                                   0x41, 0x5B, 0x30, 0x3F, 0xF4, 0x00, 0x10, 0x31, 0x81};
  for (int i = 0; i < 4000; ++i) {
    Bytes tokens(std::uniform_int_distribution<std::size_t>(0, 120)(rng));
    for (std::uint8_t& b : tokens)
      b = std::uniform_int_distribution<int>(0, 2)(rng) == 0
              ? favoured[std::uniform_int_distribution<std::size_t>(0,
                                                                    std::size(favoured) - 1)(rng)]
              : static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
    for (std::size_t n = tokens.size() > 6 ? tokens.size() - 6 : 0; n <= tokens.size(); ++n) {
      const Bytes range(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(n));
      SCOPED_TRACE(::testing::PrintToString(range));
      std::vector<BadToken> want_bad;
      std::vector<BadToken> got_bad;
      ASSERT_EQ(decode(range, &got_bad), reference_decode(range, &want_bad));
      ASSERT_EQ(got_bad.size(), want_bad.size());
      for (std::size_t k = 0; k < got_bad.size(); ++k) {
        ASSERT_EQ(got_bad[k].offset, want_bad[k].offset);
        ASSERT_EQ(got_bad[k].length, want_bad[k].length);
      }
    }
  }
}

TEST(Detokenize, EveryTwoByteTokenEqualsTheTokenByTokenPass) {
  // Every second byte of every prefix, alone, between other tokens and cut off.
  constexpr std::uint8_t PREFIXES[] = {0x5C, 0x5D, 0x5E, 0x60, 0x61, 0x62, 0x63, 0x7E};
  for (const std::uint8_t p : PREFIXES) {
    for (int s = 0; s < 256; ++s) {
      const auto b = static_cast<std::uint8_t>(s);
      for (const Bytes& range : {Bytes{p, b}, Bytes{0x41, p, b, 0x42}, Bytes{0x41, p}}) {
        std::vector<BadToken> want_bad;
        std::vector<BadToken> got_bad;
        ASSERT_EQ(decode(range, &got_bad), reference_decode(range, &want_bad))
            << "prefix " << int{p} << " byte " << s;
        ASSERT_EQ(got_bad.size(), want_bad.size());
      }
    }
  }
}

}  // namespace
}  // namespace motravex
