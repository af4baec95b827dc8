/*
 * Checks parsing and building of program images, and decoding of their text and name. Reader and
 * writer are each held to hand-laid bytes before a round trip joins them, so a mistake the two
 * share cannot cancel out.
 */
#include "image/image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/image_test_support.h"

namespace motravex {
namespace {

using testing::as_text;
using testing::Bytes;
using testing::Entry;
using testing::image_of;
using testing::WORKED_EXAMPLE;

TEST(ParseImage, TakesTheFieldsOfTheWorkedExample) {
  ProgramImage image;
  ASSERT_EQ(parse_image(WORKED_EXAMPLE, &image), ImageCheck::Valid);
  EXPECT_EQ(image.signature, std::to_array(image_signature));
  EXPECT_EQ(image.comment, (std::array<std::uint8_t, IMAGE_COMMENT_SIZE>{}));
  EXPECT_EQ(image.name, (std::array<std::uint8_t, IMAGE_NAME_SIZE>{'A', 'B'}));
  EXPECT_EQ(image.tokens, (Bytes{0x41, 0x3F, 0x42}));
  // A 55-byte file header (53 of signature and comment, 2 of length) and 17 bytes of entry fields
  // come first: 55 + 17 = 72.
  EXPECT_EQ(image.tokens_offset, 72u);
  EXPECT_EQ(as_text(image_text(image)), "A\rB");
  EXPECT_EQ(image_name(image), "AB");
}

TEST(ParseImage, TellsAShortHeaderFromACutDataSection) {
  ProgramImage image;
  // One byte short of the 55 that end with the length field.
  EXPECT_EQ(parse_image(Bytes(WORKED_EXAMPLE.begin(), WORKED_EXAMPLE.begin() + 54), &image),
            ImageCheck::TooShort);
  EXPECT_EQ(parse_image(Bytes(WORKED_EXAMPLE.begin(), WORKED_EXAMPLE.end() - 1), &image),
            ImageCheck::Truncated);
  EXPECT_EQ(parse_image({}, &image), ImageCheck::TooShort);
  EXPECT_TRUE(image.tokens.empty());  // an image that fails leaves *out as it was
}

TEST(BuildImage, GivesTheWorkedExampleAndReadsBack) {
  ProgramImage image;
  image.name = image_name_field("AB");
  image.tokens = {0x41, 0x3F, 0x42};
  EXPECT_EQ(build_image(image), WORKED_EXAMPLE);

  // Both fields now differ from their defaults, so the round trip shows they are carried through;
  // byte 9 was 0x0A.
  image.comment[0] = 'C';
  image.signature[9] = 0x0B;  // kept as it stands
  ProgramImage back;
  ASSERT_EQ(parse_image(build_image(image), &back), ImageCheck::Valid);
  EXPECT_EQ(back.signature, image.signature);
  EXPECT_EQ(back.comment, image.comment);
  EXPECT_EQ(back.name, image.name);
  EXPECT_EQ(back.tokens, image.tokens);
}

TEST(BuildImage, RefusesMoreTokensThanItsLengthsHold) {
  ProgramImage image;
  image.tokens.assign(IMAGE_MAX_TOKENS, 0x41);
  // 17 bytes of entry fields precede the tokens and 2 of checksum follow; one token more gives an
  // empty result.
  EXPECT_EQ(build_image(image).size(), IMAGE_HEADER_SIZE + 17 + IMAGE_MAX_TOKENS + 2);
  image.tokens.push_back(0x41);
  EXPECT_TRUE(build_image(image).empty());
}

TEST(ImageNameField, StoresThetaAsItsCodeAndStopsAtEightOrANul) {
  using Field = std::array<std::uint8_t, IMAGE_NAME_SIZE>;
  EXPECT_EQ(image_name_field("A\xBE"), (Field{'A', 0x5B}));
  EXPECT_EQ(image_name_field("ABCDEFGHIJ"), (Field{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}));
  // The explicit length carries the NUL and CD into the view; a plain literal would end before
  // them.
  EXPECT_EQ(image_name_field(std::string_view("AB\0CD", 5)), (Field{'A', 'B'}));
  EXPECT_EQ(image_name_field(""), Field{});
}

// Bad tokens are told by offsets within their own range; the file offset is the caller's sum.
TEST(ImageText, ReportsBadTokensByTheirOffsetInTheRange) {
  ProgramImage image;
  // 0x5C 0x7F is a pair without an entry, reported as one bad token of length 2; the final 0x5D
  // lacks its second byte, hence length 1. With tokens at 72, the first stands at file offset 73.
  ASSERT_EQ(parse_image(image_of(Entry{.name = {'A', 0x5C, 0x7F, 0, 0, 0, 0, 0},
                                       .tokens = {0x41, 0x5C, 0x7F, 0x42, 0x5D}}),
                        &image),
            ImageCheck::Valid);
  std::vector<BadToken> bad;
  EXPECT_EQ(as_text(image_text(image, &bad)), "AB");
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad[0].offset, 1u);
  EXPECT_EQ(bad[0].length, 2u);
  EXPECT_EQ(bad[1].offset, 4u);
  EXPECT_EQ(bad[1].length, 1u);
  bad.clear();
  EXPECT_EQ(image_name(image, &bad), "A");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].offset, 1u);
}

}  // namespace
}  // namespace motravex
