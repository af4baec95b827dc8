/*
 * Tests reading and writing program images through a Workspace, with an in-memory file system and
 * console in place of the real ones. Most tests share a fixture that either feeds bytes to
 * read_image or sets the workspace up for write_image, then looks at the returned status, the
 * workspace, the stored files and the exact diagnostics. Faults are injected by setting a field of
 * the file system before the call, or by a second file system whose commit fails. The last test
 * needs no workspace and checks the byte helpers alone.
 */
#include "image/image_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/image_test_support.h"
#include "platform/console.h"
#include "platform/memory_files.h"

namespace motravex {
namespace {

using platform::MemoryConsole;
using platform::MemoryFileSystem;
using testing::as_text;
using testing::Bytes;
using testing::data_section;
using testing::Entry;
using testing::image_of;
using testing::WORKED_EXAMPLE;

// Googletest builds a new fixture for each test, so files, console output and injected faults do
// not carry over between tests. Within one test they do, which matters for the tests that loop.
class ImageFileTest : public ::testing::Test {
 protected:
  ImageFileTest() {
    // The workspace points at the fixture's own members, so replacing the contents of fs by
    // assignment keeps this pointer good.
    ws.files = &fs;
    ws.console = &console;
    // read_image names this file in its token warnings, whatever file it was handed.
    ws.cur_file_name = "TEST.47P";
  }

  ReadStatus read(const Bytes& file) {
    fs.add_file("TEST.47P", file);
    std::unique_ptr<platform::InputFile> in = fs.open_read("TEST.47P", nullptr);
    // A reason left from an earlier read must not satisfy a later check of err.
    err.clear();
    return read_image(ws, *in, &err);
  }

  // The workspace as the document conversion leaves it before a write.
  void set_program(std::string name, const Bytes& tokens) {
    // Zeroing first leaves the comment field empty. A test that wants a comment must write it
    // after this call.
    ws.image_header.fill(0);
    std::copy(std::begin(image_signature), std::end(image_signature), ws.image_header.begin());
    ws.prog_name = std::move(name);
    // These are token bytes, as write_image expects, whereas after read_image the same buffer
    // holds decoded text.
    ws.out_buf = tokens;
    ws.out_len = tokens.size();
  }

  MemoryFileSystem fs;
  MemoryConsole console;
  Workspace ws;
  std::string err;
};

// Compares the whole file byte for byte, so a change to any length, the padding of the name or the
// checksum shows here.
TEST_F(ImageFileTest, WritesTheWorkedExample) {
  set_program("AB", {0x41, 0x3F, 0x42});
  EXPECT_EQ(write_image(ws, "AB.47P"), WriteStatus::Written);
  ASSERT_NE(fs.file("AB.47P"), nullptr);
  EXPECT_EQ(*fs.file("AB.47P"), WORKED_EXAMPLE);
  EXPECT_EQ(fs.committed, std::vector<std::string>{"AB.47P"});
  EXPECT_EQ(console.stderr_bytes, "");
  EXPECT_FALSE(ws.run_incomplete);
}

// The same image the other way: token 0x3F comes out as a carriage return.
TEST_F(ImageFileTest, ReadsTheWorkedExample) {
  ASSERT_EQ(read(WORKED_EXAMPLE), ReadStatus::Valid);
  EXPECT_EQ(ws.prog_name, "AB");
  EXPECT_EQ(ws.out_len, 3u);
  EXPECT_EQ(as_text(ws.out_buf), "A\rB");
  EXPECT_TRUE(
      std::equal(WORKED_EXAMPLE.begin(), WORKED_EXAMPLE.begin() + 55, ws.image_header.begin()));
  // The workspace's header buffer is longer than the 55 bytes of an image header, and read_image
  // clears it before copying, so the rest stays zero.
  EXPECT_TRUE(std::all_of(ws.image_header.begin() + 55, ws.image_header.end(),
                          [](std::uint8_t b) { return b == 0; }));
  // data_area holds the data section alone, without the two checksum bytes behind it.
  EXPECT_EQ(ws.data_area, Bytes(WORKED_EXAMPLE.begin() + 55, WORKED_EXAMPLE.end() - 2));
  EXPECT_EQ(console.stderr_bytes, "");
}

// One way of damaging a good image. spoil gets the bytes of a valid image and either edits them in
// place or puts a different image in their place.
struct InvalidCase {
  const char* what;
  ImageCheck check;  // the check parse_image says failed
  std::function<void(Bytes&)> spoil;
};

TEST_F(ImageFileTest, RejectsInvalidImages) {
  // The checksum is tested before the entry, so a case aimed at the entry's type or lengths has to
  // build its image anew with image_of. An in-place edit of a data byte, such as f[70], stops at
  // BadChecksum.
  const InvalidCase cases[] = {
      {"signature byte 0", ImageCheck::BadSignature, [](Bytes& f) { f[0] = '#'; }},
      {"signature byte 5", ImageCheck::BadSignature, [](Bytes& f) { f[5] = '8'; }},
      {"signature byte 8", ImageCheck::BadSignature, [](Bytes& f) { f[8] = 0x1B; }},
      {"a data byte changed", ImageCheck::BadChecksum, [](Bytes& f) { f[70] ^= 1; }},
      {"checksum changed", ImageCheck::BadChecksum, [](Bytes& f) { f[f.size() - 1] ^= 1; }},
      {"type not 5", ImageCheck::NotProgram, [](Bytes& f) { f = image_of(Entry{.type = 6}); }},
      {"type 0", ImageCheck::NotProgram, [](Bytes& f) { f = image_of(Entry{.type = 0}); }},
      {"data shorter than type and name", ImageCheck::BadEntry,
       [](Bytes& f) {
         // Twelve data bytes, one fewer than the 13 that reach to the end of the name field.
         f = image_of(Bytes{0x0B, 0, 5, 0, 5, 'A', 'B', 0, 0, 0, 0, 0});
       }},
      {"empty data section", ImageCheck::BadEntry, [](Bytes& f) { f = image_of(Bytes{}); }},
      {"token count past the data", ImageCheck::BadEntry,
       [](Bytes& f) {
         Bytes d = data_section(Entry{});
         d[15] = 4;  // four tokens claimed, three there
         f = image_of(d);
       }},
      {"token count far past the data", ImageCheck::BadEntry,
       [](Bytes& f) {
         Bytes d = data_section(Entry{});
         // The high byte of the count: 0xFF03 is 65,283 tokens, far beyond the data.
         d[16] = 0xFF;
         f = image_of(d);
       }},
      {"header length puts the count past the data", ImageCheck::BadEntry,
       [](Bytes& f) { f = image_of(Entry{.header_length = 0xFF}); }},
      {"header length puts the count on the last byte", ImageCheck::BadEntry,
       [](Bytes& f) { f = image_of(Entry{.tokens = {}, .header_length = 12}); }},
      {"data-section length past the file", ImageCheck::Truncated,
       [](Bytes& f) { f[53] = static_cast<std::uint8_t>(f[53] + 1); }},
  };
  // Each case goes through parse_image for the precise check and through read_image, which reports
  // all of them as Invalid.
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = image_of(Entry{});
    c.spoil(file);
    // Only the name and the text are expected to survive. image_header and data_area may already
    // have been overwritten when read_image finds the fault.
    ws.prog_name = "OLD";
    ws.out_buf = {'x'};
    ws.out_len = 1;
    Image image;
    EXPECT_EQ(parse_image(file, &image), c.check);
    EXPECT_EQ(read(file), ReadStatus::Invalid);
    // Only a valid image replaces the program.
    EXPECT_EQ(ws.prog_name, "OLD");
    EXPECT_EQ(ws.out_len, 1u);
    EXPECT_EQ(as_text(ws.out_buf), "x");
  }
  // An invalid image is told by the status alone; read_image prints nothing about it.
  EXPECT_EQ(console.stderr_bytes, "");
}

// Up to 54 bytes the header read comes up short. From 55 on the header is complete and the read of
// data and checksum comes up short, down to the last case, which lacks only the final checksum
// byte.
TEST_F(ImageFileTest, RejectsAnImageCutAnywhereBeforeTheEndOfItsChecksum) {
  for (std::size_t n = 0; n < WORKED_EXAMPLE.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(read(Bytes(WORKED_EXAMPLE.begin(), WORKED_EXAMPLE.begin() + n)), ReadStatus::Invalid);
  }
}

// The image's own lengths decide where reading stops, so extra bytes are neither an error nor
// decoded.
TEST_F(ImageFileTest, IgnoresWhatFollowsTheChecksum) {
  Bytes file = WORKED_EXAMPLE;
  file.insert(file.end(), {0xFF, 0x00, 0x5C});
  ASSERT_EQ(read(file), ReadStatus::Valid);
  EXPECT_EQ(as_text(ws.out_buf), "A\rB");
}

// Only the first nine signature bytes are compared. The other two are still kept in image_header,
// from where write_image would copy them into a new image.
TEST_F(ImageFileTest, DoesNotExamineSignatureBytes9And10) {
  Bytes file = WORKED_EXAMPLE;
  file[9] = 0x00;
  file[10] = 0x7F;
  ASSERT_EQ(read(file), ReadStatus::Valid);
  EXPECT_EQ(ws.image_header[10], 0x7F);
}

TEST_F(ImageFileTest, TakesTheEntryByItsHeaderLength) {
  // H of 13 moves the count and the tokens two bytes on; trailing data bytes only count
  // towards the checksum.
  ASSERT_EQ(read(image_of(Entry{.tokens = {0x5F, 0x41, 0x3F},
                                .header_length = 13,
                                .padding = {0x42, 0x42},
                                .after = {0x5C, 0x09, 0x43}})),
            ReadStatus::Valid);
  EXPECT_EQ(as_text(ws.out_buf), "prgmA\r");
  // The bytes after the tokens include 5C 09, which would be reported as malformed if it were
  // decoded; silence shows that decoding ends at the count.
  EXPECT_EQ(console.stderr_bytes, "");
}

TEST_F(ImageFileTest, ReadsTheLargestDataSection) {
  // L = 65,535: the most a 16-bit length holds, with the widest one-byte token throughout, so
  // the text runs far past any fixed buffer.
  const Entry e{.tokens = Bytes(IMAGE_MAX_TOKENS, 0xF4)};
  // 65,518 tokens and the 17 bytes before them make 65,535, so both length bytes are 0xFF.
  const Bytes file = image_of(e);
  ASSERT_EQ(file[53], 0xFF);
  ASSERT_EQ(file[54], 0xFF);
  ASSERT_EQ(read(file), ReadStatus::Valid);
  EXPECT_EQ(ws.data_area.size(), 65535u);
  // Each token decodes to 13 characters, the trailing space included, which makes 851,734 bytes of
  // text.
  ASSERT_EQ(ws.out_len, IMAGE_MAX_TOKENS * 13);
  EXPECT_EQ(ws.out_buf.size(), ws.out_len);
  std::string text;
  for (std::size_t i = 0; i < IMAGE_MAX_TOKENS; ++i) text += "LinReg(a+bx) ";
  // EXPECT_TRUE does not print the two strings on a mismatch, as EXPECT_EQ would.
  EXPECT_TRUE(as_text(ws.out_buf) == text);
}

// name_field is the raw field as stored in the image; name is what should remain after decoding
// and trimming.
struct NameCase {
  Bytes name_field;
  std::string name;
};

// 0x29 is the token for a space, and a zero byte decodes to nothing. One token can give several
// characters, so positions in the decoded text and in the field differ: 0x41 0x40 gives "A and ",
// six characters long, and its trailing space stays because position 7 does not exist.
TEST_F(ImageFileTest, DecodesAndTrimsTheName) {
  const NameCase cases[] = {
      {{0x41, 0x29, 0x29, 0x29, 0x29, 0x29, 0x29, 0x29}, "A"},
      {{0x29, 0x29, 0x29, 0x29, 0x29, 0x29, 0x29, 0x29}, " "},  // position 0 stays
      {{0, 0, 0, 0, 0, 0, 0, 0}, ""},
      {{0x41, 0x42, 0x29, 0x29, 0, 0, 0, 0}, "AB  "},  // position 7 is past its end: kept
      {{0x51, 0x55, 0x41, 0x44, 0x52, 0x41, 0x54, 0x43}, "QUADRATC"},
      {{0x5B, 0x41, 0, 0, 0, 0, 0, 0},
       "\xBE"
       "A"},
      // Longer than eight bytes once decoded, and kept whole: position 7 is no space.
      {{0xF4, 0x29, 0x29, 0x29, 0x29, 0x29, 0x29, 0x29}, "LinReg(a+bx)        "},
      // Positions 7 down to 1 of the decoded text are what is looked at, not the field's.
      {{0x41, 0x40, 0, 0, 0, 0, 0, 0}, "A and "},
      {{0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48}, "ABCDEFGH"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name_field));
    ASSERT_EQ(read(image_of(Entry{.name = c.name_field})), ReadStatus::Valid);
    EXPECT_EQ(ws.prog_name, c.name);
  }
  EXPECT_EQ(console.stderr_bytes, "");
}

// Malformed tokens are left out and reported, but the image stays Valid.
TEST_F(ImageFileTest, ReportsMalformedTokensByFileOffset) {
  // The tokens start at file offset 72 and the name at 60.
  const Entry e{.name = {0x41, 0x5C, 0x09, 0, 0, 0, 0, 0x5D},
                .tokens = {0x41, 0x5C, 0x05, 0x42, 0x5E, 0x1A, 0x5E, 0x05, 0x43, 0x5E, 0x9F, 0x5D}};
  ASSERT_EQ(read(image_of(e)), ReadStatus::Valid);
  EXPECT_EQ(as_text(ws.out_buf), "ABC");
  EXPECT_EQ(ws.prog_name, "A");
  // The program is decoded before the name, so its warnings come first although the name lies
  // earlier in the file. Offsets are the start of the decoded range plus the token's place in it:
  // 5C 05 is at index 1, giving 72 + 1 = 73, and the lone 5D at index 11 gives 83. The pair 5E 05
  // adds no text and draws no warning.
  EXPECT_EQ(console.stderr_bytes,
            "MOTRAVEX : TEST.47P: byte 73: token 5C 05 is outside its table; left out\n"
            "MOTRAVEX : TEST.47P: byte 76: token 5E 1A is outside its table; left out\n"
            "MOTRAVEX : TEST.47P: byte 81: token 5E 9F is outside its table; left out\n"
            "MOTRAVEX : TEST.47P: byte 83: token 5D is cut off by the end of the program; "
            "left out\n"
            "MOTRAVEX : TEST.47P: byte 61: token 5C 09 is outside its table; left out\n"
            "MOTRAVEX : TEST.47P: byte 67: token 5D is cut off by the end of the name; left out\n");
  EXPECT_EQ(console.stdout_bytes, "");
}

// A device error has to stay distinct from a bad image, and it too must leave the old program name
// alone.
TEST_F(ImageFileTest, ReadFailureIsNotAnInvalidImage) {
  // The header is read first, then the data section with the checksum behind it.
  for (const int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    fs.fail_read_at = failing;
    ws.prog_name = "OLD";
    EXPECT_EQ(read(WORKED_EXAMPLE), ReadStatus::ReadError);
    EXPECT_EQ(err, "Input/output error");
    EXPECT_EQ(ws.prog_name, "OLD");
    // Clears the injected fault and anything the file system counted, so that the next pass starts
    // afresh.
    fs = MemoryFileSystem();
  }
}

// The header is asked for as 55 bytes and the rest as 22. Chunks of 54 leave one header byte for a
// second read, and 56 is more than either request.
TEST_F(ImageFileTest, ShortReadsAreContinued) {
  for (const std::size_t chunk : {1u, 2u, 7u, 54u, 56u}) {
    SCOPED_TRACE(chunk);
    fs.read_chunk = chunk;
    ASSERT_EQ(read(WORKED_EXAMPLE), ReadStatus::Valid);
    EXPECT_EQ(ws.prog_name, "AB");
    EXPECT_EQ(as_text(ws.out_buf), "A\rB");
    // With small chunks a missing last byte must still be seen as the end of the file, not taken
    // for a read error.
    EXPECT_EQ(read(Bytes(WORKED_EXAMPLE.begin(), WORKED_EXAMPLE.end() - 1)), ReadStatus::Invalid);
  }
}

// Covers the three results of read_exact on a file of three bytes.
TEST_F(ImageFileTest, ReadExactTellsAnEndFromAFailure) {
  fs.add_file("F", "abc");
  Bytes buf(3);
  std::unique_ptr<platform::InputFile> in = fs.open_read("F", nullptr);
  // An empty span is satisfied without any read, so it is Ok wherever the file stands.
  EXPECT_EQ(read_exact(*in, {buf.data(), 0}, &err), ReadExact::Ok);
  EXPECT_EQ(read_exact(*in, buf, &err), ReadExact::Ok);
  EXPECT_EQ(as_text(buf), "abc");
  EXPECT_EQ(read_exact(*in, {buf.data(), 1}, &err), ReadExact::Short);

  in = fs.open_read("F", nullptr);
  fs.read_chunk = 2;
  EXPECT_EQ(read_exact(*in, {buf.data(), 2}, &err), ReadExact::Ok);
  // One byte is left for a request of two: the first read delivers it and the next delivers
  // nothing, which is Short.
  EXPECT_EQ(read_exact(*in, {buf.data(), 2}, &err), ReadExact::Short);

  in = fs.open_read("F", nullptr);
  fs.fail_read_at = 2;  // the second read of the loop
  fs.read_chunk = 1;
  EXPECT_EQ(read_exact(*in, buf, &err), ReadExact::Error);
  EXPECT_EQ(err, "Input/output error");
}

// Zero tokens are turned away before the output is created, so an old file keeps its contents and
// a new name gets no file. This does not count as a failure, hence run_incomplete stays false.
TEST_F(ImageFileTest, WritesAProgramOfNothingAsNoFile) {
  fs.add_file("OUT.47P", "old");
  set_program("AB", {});
  EXPECT_EQ(write_image(ws, "OUT.47P"), WriteStatus::Skipped);
  EXPECT_EQ(as_text(*fs.file("OUT.47P")), "old");
  EXPECT_TRUE(fs.committed.empty());
  EXPECT_FALSE(ws.run_incomplete);
  EXPECT_EQ(write_image(ws, "NEW.47P"), WriteStatus::Skipped);
  EXPECT_EQ(fs.file("NEW.47P"), nullptr);
}

// field is what bytes 60 to 67 of the written file should hold for prog_name.
struct NameFieldCase {
  std::string prog_name;
  Bytes field;
};

// The name is cut at eight bytes or at a NUL, whichever comes first, and padded with zeros. The
// explicit length in the third case is what carries the NUL and the letters after it into the
// string.
TEST_F(ImageFileTest, WritesTheNameField) {
  const NameFieldCase cases[] = {
      {"", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"LONGERNAME", {'L', 'O', 'N', 'G', 'E', 'R', 'N', 'A'}},
      {std::string("AB\0CD", 5), {'A', 'B', 0, 0, 0, 0, 0, 0}},
      {"\xBE"
       "A",
       {0x5B, 'A', 0, 0, 0, 0, 0, 0}},  // theta as the calculator codes it
  };
  for (const NameFieldCase& c : cases) {
    SCOPED_TRACE(c.prog_name);
    // At least one token is needed, or write_image would skip the file.
    set_program(c.prog_name, {0x41});
    ASSERT_EQ(write_image(ws, "OUT.47P"), WriteStatus::Written);
    const Bytes& f = *fs.file("OUT.47P");
    EXPECT_EQ(Bytes(f.begin() + 60, f.begin() + 68), c.field);
  }
}

// Writes an image and reads it into a second workspace, so nothing can match merely because it was
// left over from the write. The tokens mix one-byte and two-byte codes, and the name starts with
// theta, which is converted on the way out and back again on the way in.
TEST_F(ImageFileTest, WrittenImagesReadBack) {
  const Bytes tokens = {0x5F, 0x5B, 0x41, 0x3F, 0xDE, 0x2A, 0x5E, 0x10, 0x2A, 0x3F, 0x63, 0x0A};
  set_program(
      "\xBE"
      "A",
      tokens);
  const std::string comment(42, '\xC3');  // every byte of the comment field, none NUL
  // The comment fills bytes 11 to 52, right up to the length field at 53, so a copy one byte too
  // long or too short would show.
  std::copy(comment.begin(), comment.end(), ws.image_header.begin() + 11);
  ASSERT_EQ(write_image(ws, "T.47P"), WriteStatus::Written);
  // Header 55, entry fields 17 and checksum 2 make the 74 bytes around the tokens.
  EXPECT_EQ(fs.file("T.47P")->size(), tokens.size() + 74);

  const Bytes file = *fs.file("T.47P");
  Workspace back;
  back.files = &fs;
  back.console = &console;
  std::unique_ptr<platform::InputFile> in = fs.open_read("T.47P", nullptr);
  ASSERT_EQ(read_image(back, *in, &err), ReadStatus::Valid);
  EXPECT_EQ(back.prog_name,
            "\xBE"
            "A");
  EXPECT_EQ(as_text(back.out_buf),
            "prgm\xBE"
            "A\rDisp \"Y\xEC\"\rXmin");
  EXPECT_EQ(std::string(back.image_header.begin() + 11, back.image_header.begin() + 53), comment);
}

// Tests both sides of the limit: 65,518 token bytes are written and read back, one more is refused
// before any file is created.
TEST_F(ImageFileTest, WritesTheLargestProgramAndNoLarger) {
  set_program("BIG", Bytes(IMAGE_MAX_TOKENS, 0x41));
  ASSERT_EQ(write_image(ws, "BIG.47P"), WriteStatus::Written);
  ASSERT_EQ(read(*fs.file("BIG.47P")), ReadStatus::Valid);
  EXPECT_EQ(ws.out_len, IMAGE_MAX_TOKENS);

  set_program("BIG", Bytes(IMAGE_MAX_TOKENS + 1, 0x41));
  EXPECT_EQ(write_image(ws, "BIGGER.47P"), WriteStatus::Failed);
  EXPECT_EQ(fs.file("BIGGER.47P"), nullptr);
  EXPECT_TRUE(ws.run_incomplete);
  // The whole console output is compared, so this also shows that the write and read at the limit
  // printed nothing.
  EXPECT_EQ(console.stderr_bytes,
            "MOTRAVEX : BIGGER.47P: cannot write: 65519 token bytes are more than the 65518 an "
            "image holds\n");
}

// The injected fault would hit a second write, so success means the image went out in a single
// one.
TEST_F(ImageFileTest, WritesTheImageInOneWrite) {
  fs.fail_write_at = 2;
  set_program("AB", {0x41, 0x3F, 0x42});
  EXPECT_EQ(write_image(ws, "AB.47P"), WriteStatus::Written);
  EXPECT_EQ(*fs.file("AB.47P"), WORKED_EXAMPLE);
}

// The new bytes replace the old file only at commit, which a failed write never reaches.
TEST_F(ImageFileTest, FailedWriteKeepsTheOldFile) {
  fs.add_file("OUT.47P", "old image");
  fs.fail_write_at = 1;
  set_program("AB", {0x41});
  EXPECT_EQ(write_image(ws, "OUT.47P"), WriteStatus::Failed);
  EXPECT_EQ(as_text(*fs.file("OUT.47P")), "old image");
  EXPECT_TRUE(fs.committed.empty());
  EXPECT_TRUE(ws.run_incomplete);
  EXPECT_EQ(console.stderr_bytes, "MOTRAVEX : OUT.47P: cannot write: No space left on device\n");
}

// Two different causes, a file without write permission and a directory under that name, give the
// same status. The reason the file system supplies goes into the diagnostic.
TEST_F(ImageFileTest, ReportsAnOutputThatCannotBeCreated) {
  fs.add_file("OUT.47P", "old image");
  fs.entries["OUT.47P"].writable = false;
  fs.add_entry("DIR.47P", platform::FileType::Directory);
  set_program("AB", {0x41});
  EXPECT_EQ(write_image(ws, "OUT.47P"), WriteStatus::CannotCreate);
  EXPECT_EQ(write_image(ws, "DIR.47P"), WriteStatus::CannotCreate);
  EXPECT_EQ(as_text(*fs.file("OUT.47P")), "old image");
  EXPECT_TRUE(ws.run_incomplete);
  EXPECT_EQ(console.stderr_bytes,
            "MOTRAVEX : OUT.47P: cannot create: Permission denied\n"
            "MOTRAVEX : DIR.47P: cannot create: Is a directory\n");
}

// Writes succeed, the final rename does not.
class CommitFailingFiles final : public platform::FileSystem {
 public:
  class Output final : public platform::OutputFile {
   public:
    // Accepts the bytes and drops them, so that write_image gets as far as commit.
    bool write(std::span<const std::uint8_t>, std::string*) override { return true; }
    bool commit(std::string* err) override {
      *err = "Read-only file system";
      return false;
    }
  };
  // The remaining overrides only complete the interface; write_image calls nothing but create on
  // the file system.
  platform::FileInfo stat(const std::string&) override { return {}; }
  std::unique_ptr<platform::InputFile> open_read(const std::string&, std::string*) override {
    return nullptr;
  }
  std::unique_ptr<platform::OutputFile> create(const std::string&, std::string*) override {
    return std::make_unique<Output>();
  }
  bool list_directory(const std::string&, std::vector<std::string>*, std::string*) override {
    return false;
  }
};

// A failure at commit gives the same status as a failed write, and only the words "cannot save"
// tell the two apart.
TEST_F(ImageFileTest, ReportsACommitThatFails) {
  CommitFailingFiles files;
  ws.files = &files;
  set_program("AB", {0x41});
  EXPECT_EQ(write_image(ws, "OUT.47P"), WriteStatus::Failed);
  EXPECT_TRUE(ws.run_incomplete);
  EXPECT_EQ(console.stderr_bytes, "MOTRAVEX : OUT.47P: cannot save: Read-only file system\n");
}

TEST(ImageBytes, SumsAndStoresLittleEndian) {
  EXPECT_EQ(sum_bytes({}), 0);
  // The data section of the worked example adds up to 11 + 5 + 5 + 131 for the name + 5 + 3 + 194
  // for the tokens = 354, which is 0x0162.
  EXPECT_EQ(sum_bytes(Bytes(WORKED_EXAMPLE.begin() + 55, WORKED_EXAMPLE.end() - 2)), 0x0162);
  // 257 times 255 is exactly 65,535, the largest sum that fits. One more byte gives 65,790, and
  // taking off 65,536 leaves 254.
  EXPECT_EQ(sum_bytes(Bytes(257, 0xFF)), 0xFFFF);
  EXPECT_EQ(sum_bytes(Bytes(258, 0xFF)), 0x00FE);  // modulo 65,536

  std::uint8_t two[2];
  put_u16_le(0x0162, two);
  EXPECT_EQ(two[0], 0x62);
  EXPECT_EQ(two[1], 0x01);
  put_u16_le(0xFFFE, two);
  EXPECT_EQ(two[0], 0xFE);
  EXPECT_EQ(two[1], 0xFF);
}

}  // namespace
}  // namespace motravex
