/*
 * Tests the C++ functions on small hand-made inputs, then holds the C interface against them. The
 * image tests start from the bytes of ab_image and patch single positions, adjusting the checksum
 * wherever a fault other than the checksum is meant to show. The document tests write out short
 * texts whose line numbers the expectations count. For the C interface, collect copies what the
 * callback receives into Message records, so that expect_same can compare both interfaces field by
 * field over the corpus. The remaining tests cover null arguments, empty input, repeated frees and
 * names of status values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/api_test_support.h"
#include "motravex/motravex.h"
#include "motravex/motravex.hpp"

namespace motravex {
namespace {

using test::ab_image;
using test::bytes_of;

// The text expected for ab_image under the path dir/PROG.47P. Its program is three token bytes: A,
// a line end and B. The line break after "\#\" therefore stands for no token.
constexpr std::string_view AB_TEXT =
    "\\START47\\\r\n\\COMMENT=\r\n\\NAME=AB\r\n\\FILE=dir/PROG.47P\r\nA\r\nB\\#\\\r\n\\STOP47\\\r\n";

// The directory part survives, and a "." inside it, as in dir.v2/PROG.47P, is not taken for the
// start of an extension. A path without an extension comes back unchanged.
TEST(BaseName, KeepsTheDirectoryAndDropsTheLastComponentsExtension) {
  const struct {
    std::string_view path, base;
  } cases[] = {
      {"PROG.47P", "PROG"},
      {"./examples/WAVE.47P", "./examples/WAVE"},
      {"dir.v2/PROG.47P", "dir.v2/PROG"},
      {"a/b.c.d", "a/b"},
      {"v1.2.47P", "v1.2"},  // the last "." where the first gives no known kind
      {"notes.2024.uue", "notes.2024"},
      {"PROG.AS7.47P", "PROG"},  // a first "." that gives a known kind wins
      {"PROG.47PX", "PROG"},
      {"PROG", "PROG"},
      {"dir/", "dir/"},
  };
  for (const auto& c : cases) EXPECT_EQ(base_name_of(c.path), c.base) << c.path;
}

TEST(ImageToText, NamesTheFileLineAfterTheGivenPath) {
  const TextImage r = image_to_text(ab_image(), "dir/PROG.47P");
  EXPECT_EQ(r.status, Status::Ok);
  EXPECT_EQ(r.text, AB_TEXT);
  EXPECT_TRUE(r.diagnostics.empty());
}

TEST(ImageToText, ADroppedTokenIsAWarningAtItsByteOffset) {
  std::vector<std::uint8_t> image = ab_image();
  image[74] = 0x5C;  // a matrix prefix as the last token: its second byte is missing
  // The last token goes from 0x42 to 0x5C, which adds 0x1A to the sum: 0x0162 becomes 0x017C. The
  // low byte is stored first, at 75, and the high byte at 76 stays 0x01.
  image[75] = 0x7C;  // checksum 0x017C
  const TextImage r = image_to_text(image, "dir/PROG.47P");
  // A dropped token does not fail the conversion; it is visible in the diagnostics alone.
  EXPECT_EQ(r.status, Status::Ok);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  const Message& d = r.diagnostics[0];
  EXPECT_EQ(d.kind, MessageKind::Warning);
  EXPECT_EQ(d.file, "dir/PROG.47P");
  EXPECT_EQ(d.offset, 74);
  // An image has no lines, so line is 0 and the offset tells the place.
  EXPECT_EQ(d.line, 0);
  // rfind with position 0 can match at the start only, which makes this a test for a prefix that
  // ignores the rest of the wording.
  EXPECT_EQ(d.text.rfind("MOTRAVEX : dir/PROG.47P: byte 74: token 5C", 0), 0u) << d.text;
  // The message alone is the text without what the fields say.
  EXPECT_EQ("MOTRAVEX : dir/PROG.47P: " + d.message, d.text);
}

// Each case carries one fault and the start of the reason expected for it. The same bytes then go
// through check_image and inspect_image, which report the fault with different statuses.
TEST(CheckImage, TellsWhyAnImageIsNotValid) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> image;
    std::string_view reason;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "shorter than the 55-byte header"});
  std::vector<std::uint8_t> image = ab_image();
  // The header's length is intact here, so the wrong signature byte is what gets reported.
  image[2] = 'X';
  cases.push_back({"signature", image, "the signature is wrong"});
  image = ab_image();
  // Removes the last of 77 bytes, the high byte of the checksum.
  image.pop_back();
  cases.push_back({"checksum cut off", image, "cut off before the end"});
  image = ab_image();
  // The token rises from 0x42 to 0x43 while the stored checksum stays at 0x0162, so the sum is one
  // too high.
  image[74] = 0x43;
  cases.push_back({"token changed", image, "the checksum does not match"});
  image = ab_image();
  image[59] = 0x06;
  // The type byte rose by one, from 5 to 6, so the checksum's low byte goes from 0x62 to 0x63.
  // Left alone, it would be a second fault in the image.
  image[75] = 0x63;
  cases.push_back({"type", image, "its entry is of type 6, not a program"});
  image = ab_image();
  image[70] = 0x09;  // more tokens than the entry holds
  // The count at 70 rose from 3 to 9, so the low byte goes up by 6, from 0x62 to 0x68, and the
  // checksum still matches.
  image[75] = 0x68;
  cases.push_back({"token count", image, "the lengths of its entry contradict"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Check check = check_image(c.image, "BAD.47P");
    EXPECT_EQ(check.status, Status::Invalid);
    ASSERT_EQ(check.diagnostics.size(), 1u);
    EXPECT_EQ(check.diagnostics[0].kind, MessageKind::InvalidImage);
    EXPECT_EQ(check.diagnostics[0].text.rfind("MOTRAVEX : BAD.47P: invalid program image: ", 0),
              0u);
    // The text holds the reason after its prefix, hence a search anywhere in it; info.reason below
    // has no prefix and must begin with the reason.
    EXPECT_NE(check.diagnostics[0].text.find(c.reason), std::string::npos)
        << check.diagnostics[0].text;

    const ImageInfo info = inspect_image(c.image, "BAD.47P");
    // Ok means that the inspection itself worked; the verdict on the image is in valid.
    EXPECT_EQ(info.status, Status::Ok);
    EXPECT_FALSE(info.valid);
    EXPECT_EQ(info.reason.rfind(c.reason, 0), 0u) << info.reason;
    EXPECT_EQ(info.name, "");
  }
  // The unpatched image must pass, or the refusals above would prove nothing about the patches.
  EXPECT_EQ(check_image(ab_image(), "AB.47P").status, Status::Ok);
}

TEST(InspectImage, ReadsTheFieldsOfAValidImage) {
  std::vector<std::uint8_t> image = ab_image();
  const std::string_view comment = "pi->x";
  // Writes five bytes into the comment field, which starts at offset 11. The checksum is left as
  // it was and the image must still be valid, so the comment is not part of the sum.
  std::copy(comment.begin(), comment.end(), image.begin() + 11);
  image.push_back(0);  // trailing bytes are not part of the image
  const ImageInfo info = inspect_image(image, "AB.47P");
  EXPECT_EQ(info.status, Status::Ok);
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(info.reason, "");
  EXPECT_EQ(info.name, "AB");
  EXPECT_EQ(info.comment, "pi->x");
  // 78 bytes were passed in, but the size comes from what the header declares, so the extra byte
  // is not counted.
  EXPECT_EQ(info.image_size, 77u);
  EXPECT_EQ(info.program_size, 3u);
}

TEST(DocumentToImages, DiagnosticsOfBothStreamsKeepTheirOrderAndLines) {
  // A refused "\FILE=" line (on standard error) before an unknown escape (on standard output).
  // An absolute name is refused at its own line; other refusals wait until the block is written.
  const std::string document = "\\START47\\\r\n\\FILE=/DOC.47P\r\nDisp \\foo\\1\r\n\\STOP47\\\r\n";
  const Images r = document_to_images(bytes_of(document), "DOC.UUE");
  EXPECT_EQ(r.status, Status::Ok);
  // The refused name costs the block its own choice of file, not its image: the output is named
  // after the input, DOC.UUE giving DOC.47P.
  ASSERT_EQ(r.images.size(), 1u);
  EXPECT_EQ(r.images[0].name, "DOC.47P");
  ASSERT_EQ(r.diagnostics.size(), 2u);
  EXPECT_EQ(r.diagnostics[0].kind, MessageKind::Warning);
  // Lines count from 1 at the start marker: the "\FILE=" line is 2 and the "Disp" line is 3.
  EXPECT_EQ(r.diagnostics[0].line, 2);
  EXPECT_EQ(r.diagnostics[0].text.rfind("MOTRAVEX : DOC.UUE: line 2: ", 0), 0u);
  EXPECT_EQ(r.diagnostics[1].kind, MessageKind::UnknownEscape);
  EXPECT_EQ(r.diagnostics[1].line, 3);
  // The literal is split after \x10 because a hexadecimal escape takes in as many hex digits as
  // follow: joined, the D of DOC would become part of it. In the other places a space ends the
  // escape.
  EXPECT_EQ(r.diagnostics[1].text,
            "MOTRAVEX \xF9 File \x10"
            "DOC.UUE : Line \x10 3    : Unknown! 'foo'");
  // For a warning, text is the prefix and the message; for an unknown escape the console's wording
  // has a layout of its own, so its message is compared separately.
  EXPECT_EQ("MOTRAVEX : DOC.UUE: line 2: " + r.diagnostics[0].message, r.diagnostics[0].text);
  EXPECT_EQ(r.diagnostics[1].message, "Unknown! 'foo'");
  for (const Message& d : r.diagnostics) EXPECT_EQ(d.file, "DOC.UUE");
}

// Three blocks cover a name given twice, a block without a program and a block without a stop
// marker. The prose between them yields no block but still counts as lines, so the start markers
// are at 2, 8 and 12.
TEST(ListDocument, TellsEachBlocksLineNameFileAndSize) {
  const std::string document =
      "prose\r\n"
      // The image holds the last name of the block, and so does its listing.
      "\\START47\\\r\n\\NAME=OLD\r\n\\FILE=FIRST.47P\r\nA\r\n\\NAME=ONE\r\n\\STOP47\\\r\n"
      "\\START47\\\r\n\\NAME=EMPTY\r\n\\STOP47\\\r\n"  // no program: no image
      "more prose\r\n"
      "\\START47\\\r\n\\NAME=\\pi\\\r\nAB\r\n";  // no stop marker: the default name
  const Listing listing = list_document(bytes_of(document), "sub/DOC.UUE");
  EXPECT_EQ(listing.status, Status::Ok);
  ASSERT_EQ(listing.blocks.size(), 3u);
  const Images images = document_to_images(bytes_of(document), "sub/DOC.UUE");
  // Three blocks but two images, so from the empty block on, block and image positions differ:
  // blocks[2] is compared with images[1].
  ASSERT_EQ(images.images.size(), 2u);

  EXPECT_EQ(listing.blocks[0].first_line, 2);
  EXPECT_EQ(listing.blocks[0].name, "ONE");
  // A name given by "\FILE=" is kept as written, without the directory of the input; the third
  // block, which gives none, gets sub/DOC.47P.
  EXPECT_EQ(listing.blocks[0].file, "FIRST.47P");
  EXPECT_EQ(listing.blocks[0].image_size, images.images[0].bytes.size());
  EXPECT_EQ(listing.blocks[0].program_size, 2u);  // "A" and a line end
  const std::vector<std::uint8_t>& image = images.images[0].bytes;
  // The name fills eight bytes from offset 60, padded with NULs. The explicit length 8 is needed
  // because a string made from the literal alone would stop at the first NUL and hold three
  // characters.
  EXPECT_EQ(std::string(image.begin() + 60, image.begin() + 68), std::string("ONE\0\0\0\0\0", 8));

  EXPECT_EQ(listing.blocks[1].first_line, 8);
  EXPECT_EQ(listing.blocks[1].name, "EMPTY");
  EXPECT_EQ(listing.blocks[1].file, "");
  EXPECT_EQ(listing.blocks[1].image_size, 0u);

  EXPECT_EQ(listing.blocks[2].first_line, 12);
  // The listing gives the name as the document spells it, with the escape left unconverted.
  EXPECT_EQ(listing.blocks[2].name, "\\pi\\");
  EXPECT_EQ(listing.blocks[2].file, "sub/DOC.47P");
  EXPECT_EQ(listing.blocks[2].image_size, images.images[1].bytes.size());
}

// --- The C interface against the C++ one.

struct Collected {
  // Filled by collect in the order of the callbacks; expect_same relies on that order, as it
  // compares by position.
  std::vector<Message> diagnostics;
};

// Matches motravex_diagnostic_fn; user must point to a Collected. Assigning the C strings to
// std::string members copies their characters, which is needed because the records end with the
// callback.
void collect(const motravex_diagnostic* d, void* user) {
  Message copy;
  // The cast needs both enumerations to number their kinds alike; if one is reordered, expect_same
  // reports the difference.
  copy.kind = static_cast<MessageKind>(d->kind);
  copy.file = d->file;
  copy.line = d->line;
  copy.offset = d->offset;
  copy.text = d->text;
  copy.message = d->message;
  static_cast<Collected*>(user)->diagnostics.push_back(std::move(copy));
}

void expect_same(const std::vector<Message>& c, const std::vector<Message>& cpp) {
  // The loop indexes both vectors, so unequal sizes must stop here. A fatal assertion leaves this
  // helper only, and the calling test carries on.
  ASSERT_EQ(c.size(), cpp.size());
  for (std::size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i].kind, cpp[i].kind);
    EXPECT_EQ(c[i].file, cpp[i].file);
    EXPECT_EQ(c[i].line, cpp[i].line);
    EXPECT_EQ(c[i].offset, cpp[i].offset);
    EXPECT_EQ(c[i].text, cpp[i].text);
    EXPECT_EQ(c[i].message, cpp[i].message);
    EXPECT_FALSE(c[i].message.empty());
  }
}

// f.image chooses the calls: images are converted, inspected and checked, while documents are
// converted and listed. The C++ result is the expectation, so this shows that the interfaces
// agree, not that a conversion is right.
TEST(CInterface, GivesTheCppResultsOnEveryBundledInput) {
  const std::vector<test::CorpusFile> files = test::corpus();
  ASSERT_FALSE(files.empty());
  for (const test::CorpusFile& f : files) {
    SCOPED_TRACE(f.name);
    const char* name = f.name.c_str();
    if (f.image) {
      const TextImage cpp = image_to_text(f.bytes, f.name);
      Collected got;
      motravex_buffer text{};
      const motravex_status status =
          motravex_image_to_text(f.bytes.data(), f.bytes.size(), name, &text, collect, &got);
      EXPECT_EQ(static_cast<int>(status), static_cast<int>(cpp.status));
      // The buffer is bytes with a size, so the string is built from both instead of relying on a
      // terminator.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data), text.size), cpp.text);
      expect_same(got.diagnostics, cpp.diagnostics);
      motravex_free_buffer(&text);

      const ImageInfo info = inspect_image(f.bytes, f.name);
      motravex_image_info c_info{};
      // Needed just to pass a callback here; what it collects is not compared.
      Collected ignored;
      ASSERT_EQ(
          motravex_inspect_image(f.bytes.data(), f.bytes.size(), name, &c_info, collect, &ignored),
          MOTRAVEX_OK);
      EXPECT_EQ(c_info.valid != 0, info.valid);
      // One side is a std::string, so the comparison is of contents, not of pointers.
      EXPECT_EQ(c_info.reason, info.reason);
      EXPECT_EQ(c_info.name, info.name);
      EXPECT_EQ(c_info.comment, info.comment);
      EXPECT_EQ(c_info.image_size, info.image_size);
      EXPECT_EQ(c_info.program_size, info.program_size);
      motravex_free_image_info(&c_info);
      EXPECT_EQ(static_cast<int>(
                    motravex_check_image(f.bytes.data(), f.bytes.size(), name, nullptr, nullptr)),
                static_cast<int>(check_image(f.bytes, f.name).status));
      continue;
    }
    const Images cpp = document_to_images(f.bytes, f.name);
    Collected got;
    motravex_image* images = nullptr;
    std::size_t count = 0;
    const motravex_status status = motravex_document_to_images(f.bytes.data(), f.bytes.size(), name,
                                                               &images, &count, collect, &got);
    EXPECT_EQ(static_cast<int>(status), static_cast<int>(cpp.status));
    // Stops the test on a different count, since the loop reads both arrays up to it.
    ASSERT_EQ(count, cpp.images.size());
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(images[i].name, cpp.images[i].name);
      EXPECT_EQ(std::vector<std::uint8_t>(images[i].data, images[i].data + images[i].size),
                cpp.images[i].bytes);
    }
    expect_same(got.diagnostics, cpp.diagnostics);
    // Must come before the listing, which writes its own number into count: freeing needs the
    // count that belongs to this array.
    motravex_free_images(images, count);

    const Listing listing = list_document(f.bytes, f.name);
    motravex_block* blocks = nullptr;
    ASSERT_EQ(static_cast<int>(motravex_list_document(f.bytes.data(), f.bytes.size(), name, &blocks,
                                                      &count, nullptr, nullptr)),
              static_cast<int>(listing.status));
    ASSERT_EQ(count, listing.blocks.size());
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(blocks[i].first_line, listing.blocks[i].first_line);
      EXPECT_EQ(blocks[i].name, listing.blocks[i].name);
      EXPECT_EQ(blocks[i].file, listing.blocks[i].file);
      EXPECT_EQ(blocks[i].image_size, listing.blocks[i].image_size);
      EXPECT_EQ(blocks[i].program_size, listing.blocks[i].program_size);
    }
    motravex_free_blocks(blocks, count);
  }
}

// The first calls each lack one required pointer: a result, a count, or an input whose size is not
// 0. The later ones show that a NULL input of size 0 is converted like other input.
TEST(CInterface, RefusesMissingBuffersAndConvertsEmptyInput) {
  const std::uint8_t byte = 0;
  motravex_buffer text{};
  motravex_image* images = nullptr;
  motravex_block* blocks = nullptr;
  motravex_image_info info{};
  std::size_t count = 0;
  EXPECT_EQ(motravex_image_to_text(&byte, 1, "A.47P", nullptr, nullptr, nullptr),
            MOTRAVEX_BAD_ARGUMENT);
  EXPECT_EQ(motravex_image_to_text(nullptr, 1, "A.47P", &text, nullptr, nullptr),
            MOTRAVEX_BAD_ARGUMENT);
  EXPECT_EQ(motravex_document_to_images(&byte, 1, "A.UUE", &images, nullptr, nullptr, nullptr),
            MOTRAVEX_BAD_ARGUMENT);
  EXPECT_EQ(motravex_list_document(nullptr, 3, "A.UUE", &blocks, &count, nullptr, nullptr),
            MOTRAVEX_BAD_ARGUMENT);
  EXPECT_EQ(motravex_inspect_image(&byte, 1, "A.47P", nullptr, nullptr, nullptr),
            MOTRAVEX_BAD_ARGUMENT);
  EXPECT_EQ(motravex_check_image(nullptr, 2, "A.47P", nullptr, nullptr), MOTRAVEX_BAD_ARGUMENT);

  // No bytes at all, and no name: an invalid image, a document without blocks.
  EXPECT_EQ(motravex_image_to_text(nullptr, 0, nullptr, &text, nullptr, nullptr), MOTRAVEX_INVALID);
  // After a refusal the result is still empty, so there is nothing to release here.
  EXPECT_EQ(text.data, nullptr);
  EXPECT_EQ(motravex_document_to_images(nullptr, 0, nullptr, &images, &count, nullptr, nullptr),
            MOTRAVEX_OK);
  EXPECT_EQ(count, 0u);
  motravex_free_images(images, count);
  EXPECT_EQ(motravex_inspect_image(nullptr, 0, "A.47P", &info, nullptr, nullptr), MOTRAVEX_OK);
  EXPECT_EQ(info.valid, 0);
  motravex_free_image_info(&info);
  motravex_free_image_info(&info);  // emptied by the first call: the second does nothing
  // A NULL name is "": the text's "\FILE=" line names ".47P".
  const std::vector<std::uint8_t> image = ab_image();
  ASSERT_EQ(motravex_image_to_text(image.data(), image.size(), nullptr, &text, nullptr, nullptr),
            MOTRAVEX_OK);
  // The line ends on both sides of the search text make it match the whole line, so a name with
  // something before ".47P" would not pass.
  EXPECT_NE(
      std::string(reinterpret_cast<const char*>(text.data), text.size).find("\r\n\\FILE=.47P\r\n"),
      std::string::npos);
  motravex_free_buffer(&text);
  // The first call emptied the record, which makes the repeat harmless and leaves data NULL.
  motravex_free_buffer(&text);
  EXPECT_EQ(text.data, nullptr);
  motravex_free_buffer(nullptr);
  motravex_free_images(nullptr, 0);
  motravex_free_blocks(nullptr, 0);
  motravex_free_image_info(nullptr);
}

// Both version functions must give the macro's string. Of the numbers tried below, 5 is the first
// one past MOTRAVEX_BAD_ARGUMENT, which is 4.
TEST(CInterface, VersionIsTheBuildsVersion) {
  EXPECT_STREQ(motravex_version(), MOTRAVEX_VERSION_STRING);
  EXPECT_EQ(version(), MOTRAVEX_VERSION_STRING);
  EXPECT_STREQ(motravex_status_name(MOTRAVEX_OUT_OF_MEMORY), "out of memory");
  // Any int: a value outside the enumeration is named, under -fsanitize=enum too.
  for (const int outside : {-1, 5, 1000})
    EXPECT_STREQ(motravex_status_name(outside), "unknown") << outside;
}

}  // namespace
}  // namespace motravex
