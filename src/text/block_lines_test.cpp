// A document read block by block apart: the reader that hands each block's lines over, then a
// reader of each block's lines on its own, must say and give what one reader of the whole
// document does, however the document's bytes come in.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/from_text.h"
#include "text/text_test_support.h"

namespace motravex::testing {
namespace {

// What a reading gave: every record as the console words it, every step, and every block.
struct Reading {
  std::string said;
  std::size_t steps = 0;
  std::vector<std::string> blocks;

  // split_closed: how the reader that handed the block's lines over ended it.
  void add(const ProgramBlock& b, bool split_closed) {
    blocks.push_back(std::to_string(b.first_line) + (b.closed ? " closed " : " open ") +
                     (split_closed ? "(closed) " : "(open) ") + b.target + "@" +
                     std::to_string(b.target_line) + " " + b.name_written + " [" +
                     std::string(b.image.tokens.begin(), b.image.tokens.end()) + "]");
  }
};

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Feeds doc to reader in pieces of chunk bytes.
template <class Reader>
void feed(Reader& reader, std::string_view doc, std::size_t chunk) {
  for (std::size_t at = 0; at < doc.size() && !reader.ended(); at += chunk)
    reader.feed(as_bytes(doc.substr(at, chunk)));
  reader.finish();
}

const DocumentSource SOURCE{"DOC.UUE", "DOC"};

// Every record in the order reported, as the console words it.
struct InOrder final : DiagnosticSink {
  void report(const DiagnosticRecord& d) override { said += render_diagnostic_line(d) + "\n"; }
  std::string said;
};

Reading whole(std::string_view doc, std::size_t chunk) {
  Reading r;
  InOrder sink;
  CountingProgress progress;
  DocumentReader reader(SOURCE, sink, progress, [&](const ProgramBlock& b) { r.add(b, b.closed); });
  feed(reader, doc, chunk);
  r.said = sink.said;
  r.steps = progress.count;
  return r;
}

// The blocks' lines gathered as handed over, and what the document's reader says between them.
struct Gather final : BlockLinesSink, DiagnosticSink {
  struct Block {
    std::string said_before;
    std::int64_t first_line;
    std::string bytes;
    bool closed = false;
  };
  void block_begin(std::int64_t first_line) override {
    blocks.push_back({std::move(said), first_line, {}});
    said.clear();
  }
  void block_bytes(std::string_view bytes) override { blocks.back().bytes.append(bytes); }
  void block_end(bool closed) override { blocks.back().closed = closed; }
  void block_dropped() override { blocks.pop_back(); }
  void report(const DiagnosticRecord& d) override { said += render_diagnostic_line(d) + "\n"; }
  std::vector<Block> blocks;
  std::string said;  // since the last block began
};

Reading apart(std::string_view doc, std::size_t chunk) {
  Reading r;
  Gather gather;
  DocumentReader reader(SOURCE, gather, gather);
  feed(reader, doc, chunk);
  CountingProgress progress;
  for (const Gather::Block& block : gather.blocks) {
    r.said += block.said_before;
    InOrder sink;
    int handed = 0;
    DocumentReader own(
        SOURCE, sink, progress,
        [&](const ProgramBlock& b) {
          ++handed;
          r.add(b, block.closed);
        },
        block.first_line);
    feed(own, block.bytes, chunk);
    EXPECT_EQ(handed, 1) << "the lines handed over are those of one block";
    r.said += sink.said;
  }
  r.said += gather.said;
  r.steps = progress.count;
  return r;
}

TEST(BlockLines, EachBlockReadApartGivesWhatTheDocumentsReaderGives) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "\\START47\\\r\n\\FILE=A.47P\r\n\\NAME=AB\r\nDisp 1\r\n\\pi\\*2\r\n\\STOP47\\\r\n"s
      "\\START47\\\n\\NAME=B\nA+B\n\\STOP47\\\n"s,
      // Lone carriage returns, tabs and NUL line ends inside a block; a stop line spelled
      // with a carriage return and a tab in it.
      "\\START47\\\r\nA\tB\rC\r\n\0Disp 2\0\\ST\rOP47\\\t\r\n  \\START47\\\r\n"s
      "\\START47\\\r\nDisp 9\r\n\\STOP47\\\r\n"s,
      // A line that would be a stop line but for a blank, then the real one at the very end
      // without its line end.
      "\\START47\\\n \\STOP47\\\nDisp 3\n\\STOP47\\"s,
      // Lines that part from the stop line after a few of its bytes, one with the marker
      // later in it, and one that begins with a tab.
      "\\START47\\\n\\STO\\STOP47\\\n\\S\n\t\\STOP47\\\n\\STOP4\r7\\\n"s,
      // A stop line cut short at the end, so the block stays open.
      "\\START47\\\nDisp 4\n\\STOP47"s,
      // 0x1A ends the document inside a block, and inside its stop line.
      "\\START47\\\nDisp 5\n\x1A\\STOP47\\\n\\START47\\\nDisp 6\n"s,
      "\\START47\\\nDisp 7\n\\STOP47\\\x1A\n"s,
      // A byte-order mark, near-markers before, between and after the blocks, an empty block,
      // escapes, unknown escapes, UTF-8, long lines.
      "\xEF\xBB\xBF  \\START47\\\r\n\\START47\\\r\n\r\n\\STOP47\\\r\n> \\START47\\\r\n"s
      "\\START47\\\r\n\\NOSUCH\\ caf\xC3\xA9 \xCF\x80 \\\\ \\\r\n"s +
          std::string(70000, 'A') + "\r\n\\STOP47\\\r\n\\STOP47\\ outside\r\n"s,
      "no block at all\r\n"s,
      // Short lines, several ending in one word of the text: empty ones, NUL ends, lines that
      // begin like the stop line or with a carriage return, the stop line right after them;
      // the lines counted show in where the next block and a near-marker stand.
      "\\START47\\\nA\nB\n\n\0C\n\\S\n\rD\n\\\n\\STOP47\\\nE\n \\START47\\\n"s
      "\\START47\\\n1\n\n2\n\r\\STOP47\\\n"s,
      // Lines ending in the same place of sixteen bytes more times than one byte counts.
      "\\START47\\\n"s +
          [] {
            std::string lines;
            for (int i = 0; i < 300; ++i) lines += "Disp 1234567890\n";
            return lines;
          }() +
          "\\STOP47\\\n \\START47\\\n\\START47\\\nA\n\\STOP47\\\n"s,
      // 0x1A right after a line end, in the middle of a word.
      "\\START47\\\nAB\nC\n\x1A\\STOP47\\\n"s,
  };
  for (const std::string& doc : cases) {
    SCOPED_TRACE(doc.substr(0, 60));
    const Reading expected = whole(doc, doc.size() + 1);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                    std::size_t{64}, doc.size() + 1}) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      const Reading got = apart(doc, chunk);
      EXPECT_EQ(got.blocks, expected.blocks);
      EXPECT_EQ(got.said, expected.said);
      EXPECT_EQ(got.steps, expected.steps);
      EXPECT_EQ(whole(doc, chunk).blocks, expected.blocks);
    }
  }
}

}  // namespace
}  // namespace motravex::testing
