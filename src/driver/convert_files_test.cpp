/*
 * Drives the reading, writing and conversion roads against an in-memory file system and console,
 * comparing exact bytes, exit codes and messages. The fixture tests put image bytes into fs, read
 * them back through read_image_bytes and parse_image, or build an image and send it through
 * write_output. The later tests hand a document or an image file to the driver's own conversion
 * functions and look at what was committed. Faults are armed on the file system before the call
 * under test, and results are judged by three things together: the files left behind, the console
 * text and ws.run_incomplete.
 */
#include "driver/convert_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "image/image.h"
#include "image/image_test_support.h"
#include "platform/console.h"
#include "support/memory_files.h"
#include "text/to_text.h"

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

// Folds the two ways an image can be refused into Invalid: read_image_bytes finding it Short, and
// parse_image failing a check. ReadError stays apart because a failed read says nothing about the
// bytes.
enum class ReadStatus { Valid, Invalid, ReadError };

class ImageFileTest : public ::testing::Test {
 protected:
  // ws holds plain pointers to fs and console, so both must stay at their addresses while a test
  // uses ws. A test may assign a new value to fs, as that keeps the address.
  ImageFileTest() {
    ws.files = &fs;
    ws.console = &console;
    ws.cur_file_name = "TEST.47P";
  }

  // Reads the image file as the driver does, and on Valid decodes it as the text image is
  // built: the program's text in out_buf, its name in prog_name, malformed tokens reported.
  ReadStatus read(const Bytes& file) { return read_from("TEST.47P", file); }

  // The results (read_bytes, header, out_buf, prog_name) are assigned only after both the read and
  // the parse have succeeded. A refused file therefore leaves the values from before, which the
  // tests check with marker values. The path matters beyond the lookup, since it is passed on to
  // the conversion along with the sink.
  ReadStatus read_from(const std::string& path, const Bytes& file) {
    fs.add_file(path, file);
    std::unique_ptr<platform::InputFile> in = fs.open_read(path, nullptr);
    err.clear();
    Bytes bytes;
    switch (read_image_bytes(*in, &bytes, &err)) {
      case ReadExact::Ok:
        break;
      case ReadExact::Short:
        return ReadStatus::Invalid;
      case ReadExact::Error:
        return ReadStatus::ReadError;
    }
    ProgramImage image;
    if (parse_image(bytes, &image) != ImageCheck::Valid) return ReadStatus::Invalid;
    ConsoleDiagnostics sink(ws);
    NoProgress progress;
    // The text image itself is dropped. This call is here for its check and for the
    // malformed-token messages it sends through sink to the console, which tests compare
    // afterwards.
    EXPECT_EQ(image_to_text_image(bytes, "TEST", path, progress, sink).check, ImageCheck::Valid);
    read_bytes = bytes;
    header = image;
    out_buf = image_text(image);
    prog_name = image_name(image);
    return ReadStatus::Valid;
  }

  // The image a block of a document stands for.
  void set_program(std::string name, const Bytes& tokens) {
    // Starting from an empty image drops a comment or tokens left by an earlier call. A test that
    // wants a comment must set it after this.
    program = ProgramImage{};
    program.name = image_name_field(name);
    program.tokens = tokens;
  }

  // from_document keeps its default of false, so the rule that a document's path replaces only an
  // empty file or an image does not apply. Tests can thus put arbitrary old bytes under the name.
  WriteStatus write_image(const std::string& path) {
    return write_output(ws, path, build_image(program), {"DOC.UUE", 1});
  }

  MemoryFileSystem fs;
  MemoryConsole console;
  Workspace ws;
  std::string err;
  ProgramImage program;  // what write_image writes
  // What read() read and decoded.
  Bytes read_bytes;
  ProgramImage header;
  Bytes out_buf;
  // A marker, so that a test can tell "never assigned" from "decoded to an empty name".
  std::string prog_name = "OLD";
};

// The three tokens decode to A, a return and B. The file is compared whole, so the signature,
// comment, lengths and checksum are pinned along with the tokens.
TEST_F(ImageFileTest, WritesTheWorkedExample) {
  set_program("AB", {0x41, 0x3F, 0x42});
  EXPECT_EQ(write_image("AB.47P"), WriteStatus::Written);
  ASSERT_NE(fs.file("AB.47P"), nullptr);
  EXPECT_EQ(*fs.file("AB.47P"), WORKED_EXAMPLE);
  EXPECT_EQ(fs.committed, std::vector<std::string>{"AB.47P"});
  EXPECT_EQ(console.stderr_bytes, "");
  EXPECT_FALSE(ws.run_incomplete);
}

TEST_F(ImageFileTest, ReadsTheWorkedExample) {
  ASSERT_EQ(read(WORKED_EXAMPLE), ReadStatus::Valid);
  EXPECT_EQ(prog_name, "AB");
  EXPECT_EQ(as_text(out_buf), "A\rB");
  // The fixed front of an image is 11 signature bytes, then 42 comment bytes at 11 to 52. The
  // two-byte data length follows at 53, and the data section starts at 55.
  EXPECT_TRUE(
      std::equal(WORKED_EXAMPLE.begin(), WORKED_EXAMPLE.begin() + 11, header.signature.begin()));
  EXPECT_TRUE(
      std::equal(WORKED_EXAMPLE.begin() + 11, WORKED_EXAMPLE.begin() + 53, header.comment.begin()));
  EXPECT_EQ(read_bytes, WORKED_EXAMPLE);
  EXPECT_EQ(console.stderr_bytes, "");
}

struct InvalidCase {
  const char* what;
  ImageCheck check;  // the check parse_image says failed
  // Edits a good image in place, or replaces it whole where the lengths and checksum must be made
  // to agree with the changed data.
  std::function<void(Bytes&)> spoil;
};

TEST_F(ImageFileTest, RejectsInvalidImages) {
  // Cases that rebuild the file with image_of reach the entry checks, while those that flip a byte
  // in place stop at the checksum. Within the data section the count sits at 15 and 16 when the
  // header length is 11. A header length of 12 moves it to 16 and 17, one byte past a 17-byte
  // section without tokens.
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
         // Twelve bytes: two lengths of two bytes, the type and seven name bytes. The name field
         // needs eight, so the section would have to hold at least 13.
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
         // This is the high byte of the little-endian count, so 3 becomes 0xFF03, or 65,283
         // tokens.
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
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = image_of(Entry{});
    c.spoil(file);
    prog_name = "OLD";
    out_buf = {'x'};
    ProgramImage image;
    // parse_image is called directly as well, because read() reports Invalid whichever check
    // failed and would hide a file refused for the wrong reason.
    EXPECT_EQ(parse_image(file, &image), c.check);
    EXPECT_EQ(read(file), ReadStatus::Invalid);
    // Only a valid image replaces the program.
    EXPECT_EQ(prog_name, "OLD");
    EXPECT_EQ(as_text(out_buf), "x");
  }
  // A refused image returns from read() before a sink exists, so this shows that reading and
  // parsing print nothing themselves.
  EXPECT_EQ(console.stderr_bytes, "");
}

TEST_F(ImageFileTest, RejectsAnImageCutAnywhereBeforeTheEndOfItsChecksum) {
  // Starts at 0, the empty file, and ends one byte short of the full image, so the cut falls once
  // in each part: signature, comment, lengths, data and checksum.
  for (std::size_t n = 0; n < WORKED_EXAMPLE.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(read(Bytes(WORKED_EXAMPLE.begin(), WORKED_EXAMPLE.begin() + n)), ReadStatus::Invalid);
  }
}

TEST_F(ImageFileTest, IgnoresWhatFollowsTheChecksum) {
  Bytes file = WORKED_EXAMPLE;
  file.insert(file.end(), {0xFF, 0x00, 0x5C});
  ASSERT_EQ(read(file), ReadStatus::Valid);
  EXPECT_EQ(as_text(out_buf), "A\rB");
}

TEST_F(ImageFileTest, DoesNotExamineSignatureBytes9And10) {
  Bytes file = WORKED_EXAMPLE;
  file[9] = 0x00;
  file[10] = 0x7F;
  ASSERT_EQ(read(file), ReadStatus::Valid);
  EXPECT_EQ(header.signature[10], 0x7F);
}

TEST_F(ImageFileTest, TakesTheEntryByItsHeaderLength) {
  // H of 13 moves the count and the tokens two bytes on; trailing data bytes only count
  // towards the checksum.
  ASSERT_EQ(read(image_of(Entry{.tokens = {0x5F, 0x41, 0x3F},
                                .header_length = 13,
                                .padding = {0x42, 0x42},
                                .after = {0x5C, 0x09, 0x43}})),
            ReadStatus::Valid);
  EXPECT_EQ(as_text(out_buf), "prgmA\r");
  // The bytes after the tokens contain 5C 09, a malformed token that would be reported if it were
  // decoded. Silence here shows that decoding stops at the count.
  EXPECT_EQ(console.stderr_bytes, "");
}

TEST_F(ImageFileTest, ReadsTheLargestDataSection) {
  // L = 65,535: the most a 16-bit length holds, with the widest one-byte token throughout, so
  // the text runs far past any fixed buffer.
  const Entry e{.tokens = Bytes(IMAGE_MAX_TOKENS, 0xF4)};
  const Bytes file = image_of(e);
  ASSERT_EQ(file[53], 0xFF);
  ASSERT_EQ(file[54], 0xFF);
  ASSERT_EQ(read(file), ReadStatus::Valid);
  EXPECT_EQ(read_bytes.size(), 55u + 65535u + 2u);
  ASSERT_EQ(out_buf.size(), IMAGE_MAX_TOKENS * 13);
  std::string text;
  for (std::size_t i = 0; i < IMAGE_MAX_TOKENS; ++i) text += "LinReg(a+bx) ";
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of more than 800,000
  // characters.
  EXPECT_TRUE(as_text(out_buf) == text);
}

struct NameCase {
  Bytes name_field;
  std::string name;
};

// Trimming looks at positions 7 down to 1 of the decoded text and stops at the first that is not a
// space. A followed by seven spaces shrinks to "A", but "AB  " has only four characters, so
// position 7 holds no space and nothing is cut. In the LinReg case position 7 is the "a" after the
// bracket, and all 20 characters stay.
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
    EXPECT_EQ(prog_name, c.name);
  }
  EXPECT_EQ(console.stderr_bytes, "");
}

TEST_F(ImageFileTest, ReportsMalformedTokensByFileOffset) {
  // The tokens start at file offset 72 and the name at 60.
  const Entry e{.name = {0x41, 0x5C, 0x09, 0, 0, 0, 0, 0x5D},
                .tokens = {0x41, 0x5C, 0x05, 0x42, 0x5E, 0x1A, 0x5E, 0x05, 0x43, 0x5E, 0x9F, 0x5D}};
  ASSERT_EQ(read(image_of(e)), ReadStatus::Valid);
  EXPECT_EQ(as_text(out_buf), "ABC");
  EXPECT_EQ(prog_name, "A");
  // Offsets count from the start of the file: 5C is the second token byte, so 72 + 1 = 73, and the
  // second name byte is 60 + 1 = 61. The tokens are reported before the name although the name
  // comes first in the file. 5E 05 at 78 gives neither text nor a message. The 5D at 67 is still
  // reported after four zero bytes, so a zero does not end the walk over the name.
  EXPECT_EQ(console.stderr_bytes,
            "MOTRAVEX : TEST.47P: byte 73: token 5C 05 is outside its table; kept by its code\n"
            "MOTRAVEX : TEST.47P: byte 76: token 5E 1A is outside its table; kept by its code\n"
            "MOTRAVEX : TEST.47P: byte 81: token 5E 9F is outside its table; kept by its code\n"
            "MOTRAVEX : TEST.47P: byte 83: token 5D is cut off by the end of the program; "
            "kept by its code\n"
            "MOTRAVEX : TEST.47P: byte 61: token 5C 09 is outside its table; kept by its code\n"
            "MOTRAVEX : TEST.47P: byte 67: token 5D is cut off by the end of the name; kept by its "
            "code\n");
  EXPECT_EQ(console.stdout_bytes, "");
}

TEST_F(ImageFileTest, ReadFailureIsNotAnInvalidImage) {
  // A file that delivers 16 bytes a read: the header takes four, and the fifth is the data's.
  ASSERT_GT(WORKED_EXAMPLE.size(), 64u);
  for (const int failing : {1, 4, 5}) {
    SCOPED_TRACE(failing);
    fs.read_chunk = 16;
    fs.fail_read_at = failing;
    prog_name = "OLD";
    EXPECT_EQ(read(WORKED_EXAMPLE), ReadStatus::ReadError);
    EXPECT_EQ(err, "Input/output error");
    EXPECT_EQ(prog_name, "OLD");
    // Replaces the armed failure and the read state before the next round. The assignment is in
    // place, so ws.files still points at a live object.
    fs = MemoryFileSystem();
  }
}

TEST_F(ImageFileTest, ShortReadsAreContinued) {
  // The front of the file, up to and including the data length, is 55 bytes. A chunk of 54 splits
  // the length between its low and high byte, and one of 56 brings the first data byte along with
  // the front.
  for (const std::size_t chunk : {1u, 2u, 7u, 54u, 56u}) {
    SCOPED_TRACE(chunk);
    fs.read_chunk = chunk;
    ASSERT_EQ(read(WORKED_EXAMPLE), ReadStatus::Valid);
    EXPECT_EQ(prog_name, "AB");
    EXPECT_EQ(as_text(out_buf), "A\rB");
    EXPECT_EQ(read(Bytes(WORKED_EXAMPLE.begin(), WORKED_EXAMPLE.end() - 1)), ReadStatus::Invalid);
  }
}

// A block that yields no tokens reaches no write: its document writes nothing over an old file.
TEST_F(ImageFileTest, ABlockOfNothingWritesNoFile) {
  fs.add_file("OUT.47P", "old");
  fs.add_file("DOC.UUE", "\\START47\\\n\\FILE=OUT.47P\n\\STOP47\\\n");
  ws.cur_file_name = "DOC.UUE";
  ws.base_name = "DOC";
  EXPECT_EQ(convert_document_file(ws, fs.open_read("DOC.UUE", nullptr)), 0);
  EXPECT_EQ(as_text(*fs.file("OUT.47P")), "old");
  EXPECT_TRUE(fs.committed.empty());
  EXPECT_FALSE(ws.run_incomplete);
  // The default name must stay unused too: an empty block is not treated like a refused \FILE=
  // name, which would fall back to DOC.47P.
  EXPECT_EQ(fs.file("DOC.47P"), nullptr);
}

struct NameFieldCase {
  std::string prog_name;
  Bytes field;
};

// Names are cut to eight bytes, end at a NUL and are filled up with zeros. The third case gives
// its length explicitly, as the string would otherwise end at the NUL and C and D would never
// reach the function.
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
    set_program(c.prog_name, {0x41});
    ASSERT_EQ(write_image("OUT.47P"), WriteStatus::Written);
    const Bytes& f = *fs.file("OUT.47P");
    // The data section starts at 55 and the name at 5 within it, after two lengths and the type,
    // hence bytes 60 to 67.
    EXPECT_EQ(Bytes(f.begin() + 60, f.begin() + 68), c.field);
  }
}

TEST_F(ImageFileTest, WrittenImagesReadBack) {
  // Mixes one-byte tokens with the two-byte ones 5E 10 and 63 0A, so the count has to be in bytes:
  // 12 here, not 10.
  const Bytes tokens = {0x5F, 0x5B, 0x41, 0x3F, 0xDE, 0x2A, 0x5E, 0x10, 0x2A, 0x3F, 0x63, 0x0A};
  set_program(
      "\xBE"
      "A",
      tokens);
  const std::string comment(42, '\xC3');  // every byte of the comment field, none NUL
  std::copy(comment.begin(), comment.end(), program.comment.begin());
  ASSERT_EQ(write_image("T.47P"), WriteStatus::Written);
  // The 74 bytes around the tokens are 55 before the data section, 17 in it before the tokens and
  // 2 of checksum, so this file has 86.
  EXPECT_EQ(fs.file("T.47P")->size(), tokens.size() + 74);

  // Copied out of fs because read_from adds the bytes to that same file system under another name.
  const Bytes file = *fs.file("T.47P");
  ASSERT_EQ(read_from("BACK.47P", file), ReadStatus::Valid);
  EXPECT_EQ(prog_name,
            "\xBE"
            "A");
  EXPECT_EQ(as_text(out_buf),
            "prgm\xBE"
            "A\rDisp \"Y\xEC\"\rXmin");
  EXPECT_EQ(std::string(header.comment.begin(), header.comment.end()), comment);
}

TEST_F(ImageFileTest, WritesTheLargestProgramAndNoLarger) {
  set_program("BIG", Bytes(IMAGE_MAX_TOKENS, 0x41));
  ASSERT_EQ(write_image("BIG.47P"), WriteStatus::Written);
  ASSERT_EQ(read(*fs.file("BIG.47P")), ReadStatus::Valid);
  EXPECT_EQ(out_buf.size(), IMAGE_MAX_TOKENS);

  // One more token and the 16-bit lengths cannot describe it: there are no bytes to write.
  set_program("BIG", Bytes(IMAGE_MAX_TOKENS + 1, 0x41));
  // 65,519 tokens would make a data section of 65,536 bytes, one more than 16 bits hold. The
  // result is empty rather than shortened, so a caller must look for that before it writes.
  EXPECT_TRUE(build_image(program).empty());
}

TEST_F(ImageFileTest, WritesTheImageInOneWrite) {
  // Arms the second write to fail. The image arrives complete and Written is returned, which is
  // possible only if a single write carried it.
  fs.fail_write_at = 2;
  set_program("AB", {0x41, 0x3F, 0x42});
  EXPECT_EQ(write_image("AB.47P"), WriteStatus::Written);
  EXPECT_EQ(*fs.file("AB.47P"), WORKED_EXAMPLE);
}

// The bytes go to an output that takes its name only on commit. A write that fails before then
// leaves the old file as it was, and the run is marked incomplete.
TEST_F(ImageFileTest, FailedWriteKeepsTheOldFile) {
  fs.add_file("OUT.47P", "old image");
  fs.fail_write_at = 1;
  set_program("AB", {0x41});
  EXPECT_EQ(write_image("OUT.47P"), WriteStatus::Failed);
  EXPECT_EQ(as_text(*fs.file("OUT.47P")), "old image");
  EXPECT_TRUE(fs.committed.empty());
  EXPECT_TRUE(ws.run_incomplete);
  EXPECT_EQ(console.stderr_bytes, "MOTRAVEX : OUT.47P: cannot write: No space left on device\n");
}

// CannotCreate is told apart from Failed by where it stops: no output object is obtained, so there
// is nothing to write or commit. Both refusals are reported with their own reason, and the second
// call works normally after the first.
TEST_F(ImageFileTest, ReportsAnOutputThatCannotBeCreated) {
  fs.add_file("OUT.47P", "old image");
  fs.entries["OUT.47P"].writable = false;
  fs.add_entry("DIR.47P", platform::FileType::Directory);
  set_program("AB", {0x41});
  EXPECT_EQ(write_image("OUT.47P"), WriteStatus::CannotCreate);
  EXPECT_EQ(write_image("DIR.47P"), WriteStatus::CannotCreate);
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
    bool write(std::span<const std::uint8_t>, std::string*) override { return true; }
    // Sets *err without testing it, so this double needs a caller that passes a string.
    bool commit(std::string* err) override {
      *err = "Read-only file system";
      return false;
    }
  };
  // Reports a default FileInfo for any path, so the writing code learns nothing here about an
  // existing file and goes on to create().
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

TEST_F(ImageFileTest, ReportsACommitThatFails) {
  CommitFailingFiles files;
  // ws outlives this local object, so ws.files must not be used once the test body has ended.
  ws.files = &files;
  set_program("AB", {0x41});
  EXPECT_EQ(write_image("OUT.47P"), WriteStatus::Failed);
  EXPECT_TRUE(ws.run_incomplete);
  // "cannot save" is the wording for a failed commit, where a failed write says "cannot write".
  // The status is Failed in both cases, so only the text tells them apart.
  EXPECT_EQ(console.stderr_bytes, "MOTRAVEX : OUT.47P: cannot save: Read-only file system\n");
}

TEST(ImageBytes, SumsAndStoresLittleEndian) {
  EXPECT_EQ(sum_bytes({}), 0);
  // The range leaves out the 55 bytes before the data section and the two checksum bytes at the
  // end, since the checksum covers the data section alone.
  EXPECT_EQ(sum_bytes(Bytes(WORKED_EXAMPLE.begin() + 55, WORKED_EXAMPLE.end() - 2)), 0x0162);
  // 257 x 255 = 65,535 just fits. One more byte gives 65,790, and less 65,536 that leaves 254, or
  // 0x00FE.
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

namespace motravex {
namespace {

// A document converted by the driver's road, with its input in an in-memory file system.
struct DocumentRoad {
  platform::MemoryFileSystem fs;
  platform::MemoryConsole console;
  Workspace ws;

  DocumentRoad() {
    ws.files = &fs;
    ws.console = &console;
  }
  // Expects exit code 0 itself, so it suits only documents after which the run goes on. Failed
  // outputs are seen in ws.run_incomplete instead.
  void convert(const std::string& doc) {
    fs.add_file("DOC.UUE", doc);
    ws.cur_file_name = "DOC.UUE";
    ws.base_name = "DOC";
    EXPECT_EQ(convert_document_file(ws, fs.open_read("DOC.UUE", nullptr)), 0);
  }
};

TEST(DocumentRoad, RefusesAFileLineThatReachesTheInputDocument) {
  for (const std::string value : {"DOC.UUE", "./DOC.UUE"}) {  // two spellings of one file
    SCOPED_TRACE(value);
    DocumentRoad r;
    // The entry has to exist before it can be copied to the second spelling, so an empty document
    // is added first and convert() fills in its text afterwards.
    r.fs.add_file("DOC.UUE", "");
    r.fs.entries["./DOC.UUE"] = r.fs.entries["DOC.UUE"];  // same inode
    r.convert("\\START47\\\n\\FILE=" + value + "\nDisp 1\n\\STOP47\\\n");
    // The block is not lost when its name is refused: the image goes to the default name, and the
    // input document is not among the committed files.
    EXPECT_EQ(r.fs.committed, std::vector<std::string>{"DOC.47P"});
    EXPECT_EQ(r.console.stderr_bytes,
              "MOTRAVEX : DOC.UUE: line 2: \\FILE=" + value +
                  " is not followed (it names the input document); the image is written as "
                  "DOC.47P\n");
  }
}

TEST(DocumentRoad, AFailedImageDoesNotStopTheWalk) {
  DocumentRoad r;
  r.fs.add_file("A.47P", "");
  // The file is empty, which a \FILE= name may replace, so the refusal comes from the missing
  // write permission and not from the file's contents.
  r.fs.entries["A.47P"].writable = false;
  r.convert("\\START47\\\n\\FILE=A.47P\n1\n\\STOP47\\\n\\START47\\\n\\FILE=B.47P\n2\n\\STOP47\\\n");
  EXPECT_EQ(r.fs.committed, std::vector<std::string>{"B.47P"});
  // rfind with position 0 tests only whether the text starts this way, which leaves the wording of
  // the reason open.
  EXPECT_EQ(r.console.stderr_bytes.rfind("MOTRAVEX : A.47P: ", 0), 0u);
  EXPECT_TRUE(r.ws.run_incomplete);
}

// Counts the read requests that reach the file.
class CountingInput final : public platform::InputFile {
 public:
  explicit CountingInput(std::string bytes) : bytes_(std::move(bytes)) {}
  std::ptrdiff_t read(std::span<std::uint8_t> into, std::string*) override {
    // reads must be set before the first read. The counter lives outside the object because the
    // driver takes ownership of the input, and the test needs the count afterwards.
    ++*reads;
    // At the end of the bytes n is 0, which is how the reader learns that the input is finished.
    const std::size_t n = std::min(into.size(), bytes_.size() - pos_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, into.begin());
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  platform::FileInfo info() const override { return {}; }
  int* reads = nullptr;

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

TEST(DocumentRoad, ReadsTheDocumentInLargeChunksNotByteByByte) {
  std::string doc;
  for (int i = 0; i < 60'000; ++i) doc += "prose.\n";  // 420,000 bytes
  doc += "\\START47\\\nDisp 1\n\\STOP47\\\n";
  DocumentRoad r;
  r.ws.cur_file_name = "DOC.UUE";
  r.ws.base_name = "DOC";
  int reads = 0;
  auto in = std::make_unique<CountingInput>(doc);
  in->reads = &reads;
  EXPECT_EQ(convert_document_file(r.ws, std::move(in)), 0);
  EXPECT_EQ(r.fs.committed, std::vector<std::string>{"DOC.47P"});
  // The document has 420,026 bytes. Six chunks of 65,536 cover 393,216, a seventh takes the rest
  // and an eighth returns 0, so the bound leaves no room for smaller reads.
  EXPECT_LE(reads, 8);  // 64 KiB at a time, and the read that finds the end
}

// The image road: an image file converted by the driver, its text image written beside it.
struct ImageRoad {
  platform::MemoryFileSystem fs;
  platform::MemoryConsole console;
  Workspace ws;

  ImageRoad() {
    ws.files = &fs;
    ws.console = &console;
  }
  // Returns the exit code instead of checking it, as the tests expect different ones: 0 for an
  // invalid image or a failed write, 10 when the output cannot be created.
  int convert(const Bytes& image) {
    fs.add_file("AB.47P", image);
    ws.cur_file_name = "AB.47P";
    ws.base_name = "AB";
    return convert_image_file(ws, fs.open_read("AB.47P", nullptr));
  }
  std::string file_text(const std::string& path) const {
    const Bytes* bytes = fs.file(path);
    // A missing file becomes a visible text, so a comparison fails with a readable message instead
    // of following a null pointer.
    return bytes == nullptr ? "<missing>" : as_text(*bytes);
  }
};

// The text image of the worked example, with CR LF line ends. Its program does not end in a
// return, and B, its last line, is followed by \#\.
constexpr std::string_view AB_TEXT =
    "\\START47\\\r\n\\COMMENT=\r\n\\NAME=AB\r\n\\FILE=AB.47P\r\nA\r\nB\\#\\\r\n\\STOP47\\\r\n";

TEST(ImageRoad, AnInvalidImageCreatesNothing) {
  ImageRoad r;
  r.fs.add_file("AB.AS7", "old");
  // Only the last checksum byte is missing. The run goes on with code 0, and the notice goes to
  // stdout, not stderr, so the output is never opened and the old text stays.
  EXPECT_EQ(r.convert(Bytes(WORKED_EXAMPLE.begin(), WORKED_EXAMPLE.end() - 1)), 0);
  EXPECT_EQ(r.file_text("AB.AS7"), "old");
  EXPECT_TRUE(r.fs.committed.empty());
  EXPECT_EQ(r.console.stdout_bytes,
            "MOTRAVEX \xF9 File \x10 AB.47P \xF9 Invalid 47P Program Image!\n\r");
}

TEST(ImageRoad, WritesTheTextImageWithOneWrite) {
  ImageRoad r;
  r.fs.fail_write_at = 2;  // a second write would fail
  EXPECT_EQ(r.convert(WORKED_EXAMPLE), 0);
  EXPECT_EQ(r.file_text("AB.AS7"), AB_TEXT);
  EXPECT_EQ(r.fs.committed, std::vector<std::string>{"AB.AS7"});
  // After a successful conversion ws.cur_file_name names the output, no longer the input.
  EXPECT_EQ(r.ws.cur_file_name, "AB.AS7");
}

TEST(ImageRoad, ATextImageThatCannotBeCreatedEndsTheRunWithCodeTen) {
  ImageRoad r;
  r.fs.add_file("AB.AS7", "old");
  r.fs.entries["AB.AS7"].writable = false;
  // Unlike an image that a document cannot write, which lets the walk go on, this failure ends the
  // run.
  EXPECT_EQ(r.convert(WORKED_EXAMPLE), 10);
  EXPECT_EQ(r.console.stderr_bytes, "MOTRAVEX : AB.AS7: cannot be created: Permission denied\n");
  EXPECT_EQ(r.file_text("AB.AS7"), "old");
}

TEST(ImageRoad, AFailedWriteIsReportedAndLeavesTheOldFile) {
  ImageRoad r;
  r.fs.add_file("AB.AS7", "old");
  r.fs.fail_write_at = 1;
  // A write that fails after the output was created does not end the run: the code is 0, and the
  // failure shows only in the message and in run_incomplete.
  EXPECT_EQ(r.convert(WORKED_EXAMPLE), 0);
  EXPECT_EQ(r.console.stderr_bytes,
            "MOTRAVEX : AB.AS7: cannot be written: No space left on device\n");
  EXPECT_TRUE(r.ws.run_incomplete);
  EXPECT_EQ(r.file_text("AB.AS7"), "old");
  EXPECT_TRUE(r.fs.committed.empty());
}

}  // namespace
}  // namespace motravex
