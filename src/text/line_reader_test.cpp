#include "text/line_reader.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "text/line_list.h"
#include "text/text_test_support.h"

namespace motravex {
namespace {

using testing::NumberedLine;
using testing::TextFixture;
using Result = LineReader::Result;

struct ReadLine {
  Result result;
  std::string text;
  bool operator==(const ReadLine&) const = default;
};

std::vector<ReadLine> read_all(platform::MemoryFileSystem& fs, std::string_view bytes) {
  fs.add_file("F", bytes);
  std::string err;
  auto in = fs.open_read("F", &err);
  LineReader reader(*in);
  std::vector<ReadLine> out;
  std::string buf;
  Result r;
  do {
    r = reader.read_line(buf);
    out.push_back({r, buf});
  } while (r == Result::More);
  // Once ended, the reader stays ended and reads nothing more.
  EXPECT_EQ(reader.read_line(buf), r);
  EXPECT_EQ(buf, "");
  return out;
}

struct LineCase {
  std::string_view name;
  std::string_view bytes;
  std::vector<ReadLine> lines;
};

const std::vector<LineCase> LINE_CASES = {
    {"empty file", "", {{Result::Ended, ""}}},
    {"last line without line end", "A\nB", {{Result::More, "A"}, {Result::Ended, "B"}}},
    {"final line end gives an empty last line", "A\n", {{Result::More, "A"}, {Result::Ended, ""}}},
    {"CR LF and LF alike",
     "A\r\nB\n",
     {{Result::More, "A"}, {Result::More, "B"}, {Result::Ended, ""}}},
    {"lone CR is dropped, not a line end", "A\rB\n", {{Result::More, "AB"}, {Result::Ended, ""}}},
    {"tab becomes one space", "\tA\t\tB", {{Result::Ended, " A  B"}}},
    {"zero byte ends a line",
     std::string_view("A\0B", 3),
     {{Result::More, "A"}, {Result::Ended, "B"}}},
    {"0x1A ends the file",
     "A\nB\x1A"
     "C\nD\n",
     {{Result::More, "A"}, {Result::Ended, "B"}}},
    {"0x1A at a line's start",
     "\x1A"
     "A",
     {{Result::Ended, ""}}},
    {"high bytes kept", "\x80\xB9\xFF\n", {{Result::More, "\x80\xB9\xFF"}, {Result::Ended, ""}}},
    {"byte-order mark at the start skipped",
     "\xEF\xBB\xBF"
     "A\nB",
     {{Result::More, "A"}, {Result::Ended, "B"}}},
    {"byte-order mark after the start kept",
     "A\n\xEF\xBB\xBF"
     "B",
     {{Result::More, "A"},
      {Result::Ended,
       "\xEF\xBB\xBF"
       "B"}}},
    {"start of a mark and the end of the file", "\xEF\xBB", {{Result::Ended, "\xEF\xBB"}}},
    {"start of a mark and other text",
     "\xEF\xBBX\n",
     {{Result::More, "\xEF\xBBX"}, {Result::Ended, ""}}},
};

TEST(LineReader, SplitsLinesWithWholeAndShortReads) {
  for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    for (const LineCase& c : LINE_CASES) {
      SCOPED_TRACE(std::string(c.name) + ", read size " + std::to_string(chunk));
      platform::MemoryFileSystem fs;
      fs.read_chunk = chunk;
      EXPECT_EQ(read_all(fs, c.bytes), c.lines);
    }
  }
}

TEST(LineReader, HandsALineOverInPiecesOfAtMostTheLimit) {
  for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE("read size " + std::to_string(chunk));
    platform::MemoryFileSystem fs;
    fs.read_chunk = chunk;
    fs.add_file("F",
                "\xEF\xBB\xBF"
                "ABCDEFGHIJ\tK\r\nL");
    std::string err;
    auto in = fs.open_read("F", &err);
    LineReader reader(*in);
    std::vector<ReadLine> out;
    std::string buf;
    Result r;
    do {
      r = reader.read_line(buf, 4);
      out.push_back({r, buf});
    } while (r == Result::More || r == Result::Partial);
    // The tab counts as the space it becomes, the dropped 0x0D as nothing.
    EXPECT_EQ(out, (std::vector<ReadLine>{{Result::Partial, "ABCD"},
                                          {Result::Partial, "EFGH"},
                                          {Result::Partial, "IJ K"},
                                          {Result::More, ""},
                                          {Result::Ended, "L"}}));
  }
}

TEST(LineReader, ReadsLinesLongerThanItsBuffer) {
  const std::string long_line(200'000, 'x');
  platform::MemoryFileSystem fs;
  EXPECT_EQ(read_all(fs, long_line + "\r\nend"),
            (std::vector<ReadLine>{{Result::More, long_line}, {Result::Ended, "end"}}));
}

// Counts the read requests that reach the file.
class CountingInput final : public platform::InputFile {
 public:
  explicit CountingInput(std::string bytes) : bytes_(std::move(bytes)) {}
  std::ptrdiff_t read(std::span<std::uint8_t> into, std::string*) override {
    ++reads;
    const std::size_t n = std::min(into.size(), bytes_.size() - pos_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, into.begin());
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  platform::FileInfo info() const override { return {}; }
  int reads = 0;

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

TEST(LineReader, ReadsThroughItsBufferNotByteByByte) {
  std::string doc;
  for (int i = 0; i < 60'000; ++i) doc += "Disp 1\n";  // 420,000 bytes
  CountingInput in(doc);
  LineReader reader(in);
  std::string buf;
  int lines = 0;
  while (reader.read_line(buf) == Result::More) ++lines;
  EXPECT_EQ(lines, 60'000);
  EXPECT_LE(in.reads, 8);  // 64 KiB at a time, and the read that finds the end
}

TEST(LineReader, AFailedReadIsAnErrorWithItsReason) {
  platform::MemoryFileSystem fs;
  fs.read_chunk = 4;
  fs.fail_read_at = 2;
  fs.add_file("F", "ABCDEFGH\n");
  std::string err;
  auto in = fs.open_read("F", &err);
  LineReader reader(*in);
  std::string buf;
  EXPECT_EQ(reader.read_line(buf), Result::Error);
  EXPECT_EQ(reader.error(), "Input/output error");
}

struct BlockCase {
  std::string_view name;
  std::string_view doc;
  std::vector<NumberedLine> kept;
};

const std::vector<BlockCase> BLOCK_CASES = {
    {"no start marker", "Disp 1\n\\STOP47\\\n", {}},
    {"lines outside blocks dropped",
     "intro\n\\START47\\\nA\n\\STOP47\\\nbetween\n\\START47\\\nB\n\\STOP47\\\nafter\n",
     {{1, "\\START47\\"},
      {2, "A"},
      {3, "\\STOP47\\"},
      {5, "\\START47\\"},
      {6, "B"},
      {7, "\\STOP47\\"}}},
    {"empty lines dropped but counted",
     "\\START47\\\n\nDisp 1\n",
     {{0, "\\START47\\"}, {2, "Disp 1"}}},
    {"a line of spaces is kept", "\\START47\\\r\n   \r\n\r\n", {{0, "\\START47\\"}, {1, "   "}}},
    {"a line of CR alone is empty", "\\START47\\\n\r\nA", {{0, "\\START47\\"}, {2, "A"}}},
    {"marker with text after it",
     "\\START47\\ begins here\nA\n\\STOP47\\ends\nB\n",
     {{0, "\\START47\\ begins here"}, {1, "A"}, {2, "\\STOP47\\ends"}}},
    {"markers that do not count", " \\START47\\\n\t\\START47\\\n\\start47\\\n\\START47\nA\n", {}},
    {"start inside a block is an ordinary line",
     "\\START47\\\n\\START47\\\nA\n",
     {{0, "\\START47\\"}, {1, "\\START47\\"}, {2, "A"}}},
    {"stop outside a block dropped",
     "\\STOP47\\\n\\START47\\\nA\n\\STOP47\\\n\\STOP47\\\n",
     {{1, "\\START47\\"}, {2, "A"}, {3, "\\STOP47\\"}}},
    {"open block runs to the end", "\\START47\\\nA\nB", {{0, "\\START47\\"}, {1, "A"}, {2, "B"}}},
    {"0x1A ends the document",
     "\\START47\\\nA\x1A\nB\n\\STOP47\\\n",
     {{0, "\\START47\\"}, {1, "A"}}},
    {"tab and zero byte",
     std::string_view("\\START47\\\nA\tB\0C\n", 16),
     {{0, "\\START47\\"}, {1, "A B"}, {2, "C"}}},
};

TEST(ReadBlocks, KeepsTheNumberedLinesOfBlocks) {
  for (const BlockCase& c : BLOCK_CASES) {
    SCOPED_TRACE(c.name);
    TextFixture f;
    EXPECT_EQ(f.read_document("DOC.UUE", c.doc), BlocksStatus::Ok);
    EXPECT_EQ(f.lines(), c.kept);
    EXPECT_EQ(f.console.stderr_bytes, "");
  }
}

TEST(ReadBlocks, LineNumbersDoNotWrapInLongDocuments) {
  std::string doc;
  for (int i = 0; i < 70'000; ++i) doc += "prose\n";
  doc += "\\START47\\\n";
  TextFixture f;
  f.read_document("DOC.UUE", doc);
  EXPECT_EQ(f.lines(), (std::vector<NumberedLine>{{70'000, "\\START47\\"}}));
}

// Blocks of one line each way; reads of 10 bytes, so the failing read is known.
constexpr std::string_view TWO_BLOCKS =
    "\\START47\\\nA\n\\STOP47\\\n\\START47\\\nB\nC\n\\STOP47\\\n";

TEST(ReadBlocks, AReadErrorDropsTheOpenBlockAndKeepsClosedOnes) {
  TextFixture f;
  f.fs.read_chunk = 10;
  f.fs.fail_read_at = 5;  // reads 1 to 4 end inside the second block's stop marker
  EXPECT_EQ(f.read_document("DOC.UUE", TWO_BLOCKS), BlocksStatus::ReadError);
  EXPECT_EQ(f.lines(),
            (std::vector<NumberedLine>{{0, "\\START47\\"}, {1, "A"}, {2, "\\STOP47\\"}}));
  EXPECT_EQ(f.console.stderr_bytes,
            "MOTRAVEX : DOC.UUE: line 7: cannot be read: Input/output error; "
            "the block being read is left out\n");
  EXPECT_TRUE(f.ws.run_incomplete);
  append_line(f.ws, "next");  // the list's tail was moved back with the dropped block
  EXPECT_EQ(f.ws.line_list->next->next->next->text, "next");
}

TEST(ReadBlocks, EachClosedBlockIsHandedOverAtItsStopLine) {
  // The caller converts and frees each block there: the next block starts a new list, its
  // numbers still counted from the start of the file; an open last block stays in the list.
  TextFixture f;
  f.fs.add_file("DOC.UUE", std::string(TWO_BLOCKS) + "prose\n\\START47\\\nD\n");
  std::string err;
  auto in = f.fs.open_read("DOC.UUE", &err);
  std::vector<std::vector<NumberedLine>> blocks;
  EXPECT_EQ(read_blocks(f.ws, *in,
                        [&] {
                          blocks.push_back(f.lines());
                          free_lines(f.ws.line_list);
                          f.ws.line_list = nullptr;
                          f.ws.line_tail = nullptr;
                        }),
            BlocksStatus::Ok);
  EXPECT_EQ(blocks, (std::vector<std::vector<NumberedLine>>{
                        {{0, "\\START47\\"}, {1, "A"}, {2, "\\STOP47\\"}},
                        {{3, "\\START47\\"}, {4, "B"}, {5, "C"}, {6, "\\STOP47\\"}}}));
  EXPECT_EQ(f.lines(), (std::vector<NumberedLine>{{8, "\\START47\\"}, {9, "D"}}));
}

TEST(ReadBlocks, AReadErrorInTheFirstBlockLeavesAnEmptyList) {
  TextFixture f;
  f.fs.read_chunk = 10;
  f.fs.fail_read_at = 2;
  EXPECT_EQ(f.read_document("DOC.UUE", TWO_BLOCKS), BlocksStatus::ReadError);
  EXPECT_EQ(f.ws.line_list, nullptr);
  EXPECT_EQ(f.ws.line_tail, nullptr);
  EXPECT_EQ(f.console.stderr_bytes,
            "MOTRAVEX : DOC.UUE: line 2: cannot be read: Input/output error; "
            "the block being read is left out\n");
}

TEST(ReadBlocks, AReadErrorOutsideABlockKeepsEveryBlock) {
  TextFixture f;
  f.fs.read_chunk = 10;
  f.fs.fail_read_at = 4;  // reads 1 to 3 end inside the prose line after the block
  const std::string doc = "\\START47\\\nA\n\\STOP47\\\nsome prose after it\n";
  EXPECT_EQ(f.read_document("DOC.UUE", doc), BlocksStatus::ReadError);
  EXPECT_EQ(f.lines().size(), 3u);
  EXPECT_EQ(f.console.stderr_bytes,
            "MOTRAVEX : DOC.UUE: line 4: cannot be read: Input/output error\n");
}

}  // namespace
}  // namespace motravex
