#include "text/line_reader.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "text/text_test_support.h"

namespace motravex {
namespace {

using testing::TextFixture;

// How a line was handed over: in full with more lines after it, as the last line of the file,
// or as a piece of limit bytes of a line that goes on.
enum class Result { More, Ended, Partial };

struct ReadLine {
  Result result;
  std::string text;
  // Compares the result as well as the text, so the same bytes cut at another place do not pass.
  bool operator==(const ReadLine&) const = default;
};

// The lines as a splitter hands them over: a piece of limit bytes is Partial, a line's last
// piece (or none, "") ends it; the file's last line is Ended.
struct Collector final : LineHandler {
  // piece_limit must be the limit the splitter works with, since piece() knows a full piece by its
  // size alone. LineSplitter raises a limit below 3 to 3, so a smaller value here would not match.
  explicit Collector(std::size_t piece_limit) : limit(piece_limit) {}
  void line_begin(std::string_view head) override { piece(head); }
  void line_more(std::string_view p) override { piece(p); }
  void line_end() override {
    lines.push_back({Result::More, last});
    // A line whose bytes all went out in full pieces brings no shorter last piece; without the
    // clear it would end with the text of an earlier line.
    last.clear();
  }
  // With limit 4, "ABCD" gives Partial "ABCD" and then More "" at the line's end, while "ABC"
  // gives only More "ABC".
  void piece(std::string_view p) {
    if (p.size() == limit) {
      lines.push_back({Result::Partial, std::string(p)});
    } else {
      // Copied, because p may view the splitter's own buffer, which is cleared once the handler
      // returns.
      last = p;
    }
  }
  std::size_t limit;
  std::string last;
  std::vector<ReadLine> lines;
};

// Feeds bytes in chunks of chunk bytes (0: all at once), as a driver reading a file would.
std::vector<ReadLine> read_all(std::string_view bytes, std::size_t chunk = 0,
                               std::size_t limit = 64 * 1024) {
  LineSplitter splitter(limit);
  Collector c(limit);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t step = chunk == 0 ? std::max<std::size_t>(bytes.size(), 1) : chunk;
  // The count feed() returns can be ignored: Collector never asks for a pause, so each chunk is
  // taken whole.
  for (std::size_t at = 0; at < bytes.size() && !splitter.ended(); at += step)
    splitter.feed(std::span(data + at, std::min(step, bytes.size() - at)), c);
  splitter.finish(c);
  // The handler is not told which line is the file's last, so its entry is relabelled here: "A\nB"
  // arrives as More "A", More "B" and becomes More "A", Ended "B".
  if (!c.lines.empty()) c.lines.back().result = Result::Ended;
  // Once ended, the splitter stays ended and hands over nothing more.
  const std::size_t count = c.lines.size();
  const std::uint8_t more[] = {'X', '\n'};
  splitter.feed(more, c);
  splitter.finish(c);
  EXPECT_EQ(c.lines.size(), count);
  return c.lines;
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
    // Bytes are looked for eight at a time among those below 0x1B, most of which change nothing.
    {"other control bytes kept, also beside a line end or a tab",
     "\x01\x02\x19\x1B\nA\x01\x02\x03\x04\x05\x06\tB\x01\nC\x1B",
     {{Result::More, "\x01\x02\x19\x1B"},
      {Result::More, "A\x01\x02\x03\x04\x05\x06 B\x01"},
      {Result::Ended, "C\x1B"}}},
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

// Fed whole, a short line is handed over straight from the input; in chunks of 1 or 2 bytes most
// text passes through the splitter's buffer, and a CR LF pair or a byte-order mark can be cut
// between two calls.
TEST(LineReader, SplitsLinesWhateverTheChunks) {
  for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    for (const LineCase& c : LINE_CASES) {
      SCOPED_TRACE(std::string(c.name) + ", chunk size " + std::to_string(chunk));
      EXPECT_EQ(read_all(c.bytes, chunk), c.lines);
    }
  }
}

// "IJ", the space and "K" fill the third piece exactly, so the line end finds nothing held and the
// line closes with an empty More.
TEST(LineReader, HandsALineOverInPiecesOfAtMostTheLimit) {
  for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE("chunk size " + std::to_string(chunk));
    // The tab counts as the space it becomes, the dropped 0x0D as nothing.
    EXPECT_EQ(read_all("\xEF\xBB\xBF"
                       "ABCDEFGHIJ\tK\r\nL",
                       chunk, 4),
              (std::vector<ReadLine>{{Result::Partial, "ABCD"},
                                     {Result::Partial, "EFGH"},
                                     {Result::Partial, "IJ K"},
                                     {Result::More, ""},
                                     {Result::Ended, "L"}}));
  }
}

TEST(LineReader, ReadsLinesLongerThanItsLimitInPieces) {
  const std::string long_line(200'000, 'x');
  // 200,000 bytes make three pieces of 65,536 and a rest of 3,392, so five entries are expected:
  // three Partial, one More, and Ended "end".
  const std::vector<ReadLine> lines = read_all(long_line + "\r\nend", 1000, 64 * 1024);
  std::string joined;
  // Written as i + 2 < size, since size - 2 would wrap round for a list of fewer than two entries.
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].result, Result::Partial);
    joined += lines[i].text;
  }
  ASSERT_GE(lines.size(), 2u);
  joined += lines[lines.size() - 2].text;
  EXPECT_EQ(lines[lines.size() - 2].result, Result::More);
  // Not EXPECT_EQ, which would print both long strings on a failure.
  EXPECT_TRUE(joined == long_line);
  EXPECT_EQ(lines.back(), (ReadLine{Result::Ended, "end"}));
}

// A block as the walk hands it over: where it starts, whether its stop line came, its text.
struct KeptBlock {
  std::int64_t first_line;
  bool closed;
  std::string text;
  bool operator==(const KeptBlock&) const = default;
};

std::vector<KeptBlock> kept(const TextFixture& f) {
  std::vector<KeptBlock> out;
  for (const ProgramBlock& b : f.blocks)
    out.push_back({b.first_line, b.closed, std::string(b.text.begin(), b.text.end())});
  return out;
}

constexpr std::string_view NO_BLOCK =
    "MOTRAVEX : DOC.UUE: no line begins with \\START47\\, so the document holds no program "
    "block; nothing is written\n";

struct BlockCase {
  std::string_view name;
  std::string_view doc;
  std::vector<KeptBlock> kept;
  std::string diagnostics;
};

// Each kept line ends in 0x0D whatever ended it in the document, and first_line is the number of
// the start marker's line, counted from 1: after "intro" the first block is at 2. The view with a
// zero byte needs its length, 16, or it would stop at that byte.
const std::vector<BlockCase> BLOCK_CASES = {
    {"no start marker", "Disp 1\n\\STOP47\\\n", {}, std::string(NO_BLOCK)},
    {"lines outside blocks dropped",
     "intro\n\\START47\\\nA\n\\STOP47\\\nbetween\n\\START47\\\nB\n\\STOP47\\\nafter\n",
     {{2, true, "A\r"}, {6, true, "B\r"}},
     ""},
    {"empty lines dropped but counted", "\\START47\\\n\nDisp 1\n", {{1, false, "Disp 1\r"}}, ""},
    {"a line of spaces is kept", "\\START47\\\r\n   \r\n\r\n", {{1, false, "   \r"}}, ""},
    {"a line of CR alone is empty", "\\START47\\\n\r\nA", {{1, false, "A\r"}}, ""},
    {"marker with text after it",
     "\\START47\\ begins here\nA\n\\STOP47\\ends\nB\n",
     {{1, true, "A\r"}},
     ""},
    {"markers that do not count",
     " \\START47\\\n\t\\START47\\\n\\start47\\\n\\START47\nA\n",
     {},
     "MOTRAVEX : DOC.UUE: line 1: this line would be a \\START47\\ line but for the blanks or "
     "quote marks before it; it is not read as one\n"
     "MOTRAVEX : DOC.UUE: line 2: this line would be a \\START47\\ line but for the blanks or "
     "quote marks before it; it is not read as one\n" +
         std::string(NO_BLOCK)},
    {"start inside a block is an ordinary line",
     "\\START47\\\n\\START47\\\nA\n",
     {{1, false, "A\r"}},
     ""},
    {"stop outside a block dropped",
     "\\STOP47\\\n\\START47\\\nA\n\\STOP47\\\n\\STOP47\\\n",
     {{2, true, "A\r"}},
     ""},
    {"open block runs to the end", "\\START47\\\nA\nB", {{1, false, "A\rB\r"}}, ""},
    {"0x1A ends the document", "\\START47\\\nA\x1A\nB\n\\STOP47\\\n", {{1, false, "A\r"}}, ""},
    {"tab and zero byte",
     std::string_view("\\START47\\\nA\tB\0C\n", 16),
     {{1, false, "A B\rC\r"}},
     ""},
};

TEST(ReadBlocks, HandsOverEachBlockWithItsFirstLineAndText) {
  for (const BlockCase& c : BLOCK_CASES) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so blocks and messages of one case cannot show up in the next.
    TextFixture f;
    f.convert("DOC.UUE", c.doc);
    EXPECT_EQ(kept(f), c.kept);
    EXPECT_EQ(f.diagnostics(), c.diagnostics);
  }
}

// 70,001 does not fit in 16 bits, where it would come out as 4,465. The block has no lines, yet it
// is expected to be handed over.
TEST(ReadBlocks, LineNumbersDoNotWrapInLongDocuments) {
  std::string doc;
  for (int i = 0; i < 70'000; ++i) doc += "prose\n";
  doc += "\\START47\\\n";
  TextFixture f;
  f.convert("DOC.UUE", doc);
  ASSERT_EQ(f.blocks.size(), 1u);
  EXPECT_EQ(f.blocks[0].first_line, 70'001);
}

// Blocks of one line each way; reads of 10 bytes, so the failing read is known.
constexpr std::string_view TWO_BLOCKS =
    "\\START47\\\nA\n\\STOP47\\\n\\START47\\\nB\nC\n\\STOP47\\\n";

TEST(ReadBlocks, AReadErrorDropsTheOpenBlockAndKeepsClosedOnes) {
  TextFixture f;
  f.fs.read_chunk = 10;
  f.fs.fail_read_at = 5;  // reads 1 to 4 end inside the second block's stop marker
  f.convert("DOC.UUE", TWO_BLOCKS);
  EXPECT_EQ(kept(f), (std::vector<KeptBlock>{{1, true, "A\r"}}));
  EXPECT_EQ(f.diagnostics(),
            "MOTRAVEX : DOC.UUE: line 7: cannot be read: Input/output error; "
            "the block being read is left out\n");
  EXPECT_TRUE(f.incomplete);
}

TEST(ReadBlocks, EachClosedBlockIsHandedOverAtItsStopLine) {
  // Numbers are counted from the start of the file; an open last block comes at the end.
  TextFixture f;
  f.convert("DOC.UUE", std::string(TWO_BLOCKS) + "prose\n\\START47\\\nD\n");
  EXPECT_EQ(kept(f),
            (std::vector<KeptBlock>{{1, true, "A\r"}, {4, true, "B\rC\r"}, {9, false, "D\r"}}));
}

TEST(ReadBlocks, AReadErrorInTheFirstBlockLeavesNoBlock) {
  TextFixture f;
  f.fs.read_chunk = 10;
  f.fs.fail_read_at = 2;
  f.convert("DOC.UUE", TWO_BLOCKS);
  EXPECT_TRUE(f.blocks.empty());
  EXPECT_EQ(f.diagnostics(),
            "MOTRAVEX : DOC.UUE: line 2: cannot be read: Input/output error; "
            "the block being read is left out\n");
}

TEST(ReadBlocks, AReadErrorOutsideABlockKeepsEveryBlock) {
  TextFixture f;
  f.fs.read_chunk = 10;
  f.fs.fail_read_at = 4;  // reads 1 to 3 end inside the prose line after the block
  f.convert("DOC.UUE", "\\START47\\\nA\n\\STOP47\\\nsome prose after it\n");
  EXPECT_EQ(f.blocks.size(), 1u);
  EXPECT_EQ(f.diagnostics(), "MOTRAVEX : DOC.UUE: line 4: cannot be read: Input/output error\n");
}

}  // namespace
}  // namespace motravex
