#include "image/detokenize.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "vocab/tables.h"

namespace motravex {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string decode(const Bytes& tokens, std::vector<BadToken>* bad = nullptr) {
  Workspace ws;
  Bytes out;
  const std::size_t n = detokenize(ws, tokens.data(), tokens.data() + tokens.size(), out, bad);
  EXPECT_EQ(n, out.size());
  EXPECT_EQ(ws.detok_src, tokens.data() + tokens.size());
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
  Workspace ws;
  Bytes out;
  EXPECT_EQ(detokenize(ws, tokens.data(), tokens.data() + 3, out), 6u);
  EXPECT_EQ(as_text(out), "prgmAB");
}

TEST(Detokenize, NameFieldWithNulPadding) {
  EXPECT_EQ(decode({0x41, 0x42, 0, 0, 0, 0, 0, 0}), "AB");
}

TEST(Detokenize, AppendsAfterWhatTheDestinationHolds) {
  const Bytes tokens = {0x42, 0x43};
  Workspace ws;
  Bytes out = {'x', 'y'};
  EXPECT_EQ(detokenize(ws, tokens.data(), tokens.data() + tokens.size(), out), 2u);
  EXPECT_EQ(as_text(out), "xyBC");
  EXPECT_EQ(ws.out_ptr, 4u);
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

}  // namespace
}  // namespace motravex
