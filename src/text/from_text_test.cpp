/*
 * Runs small documents through the text fixture and compares what comes out: the images committed,
 * the diagnostics, the console bytes, the progress steps and the block left open at the end. A
 * block closed by its stop line is checked through the fixture's file system, one without a stop
 * line through its open block, where the collected calculator text can be read before any tokens
 * matter. A fixture keeps the records of its run, so table cases make a new one for each document.
 * Expected messages carry line numbers counted from the document's first line, so adding or
 * removing a line in a document shifts them.
 */
#include "text/from_text.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"
#include "text/text_test_support.h"

namespace motravex {
namespace {

using testing::Image;
using testing::TextFixture;
using Bytes = std::vector<std::uint8_t>;

// A document named DOC.UUE read and converted as the driver does.
std::size_t convert(TextFixture& f, std::string_view doc) { return f.convert("DOC.UUE", doc); }

// The calculator text of the last block, open at the document's end.
std::string pending_text(const TextFixture& f) {
  // The placeholder makes a comparison fail with a readable text where the document unexpectedly
  // left no block open, instead of reading through an empty value.
  if (!f.open) return "<no open block>";
  return {f.open->text.begin(), f.open->text.end()};
}

// One row of the text table. The lines go straight after a start marker and get no stop marker, so
// each row must bring its own line ends.
struct ProgramCase {
  std::string name;
  std::string lines;  // the program text lines of an open block
  std::string text;   // the calculator text collected
};

// In \pi\R\^2\\->\A the two backslashes in the middle close one escape and open the next, so they
// give no backslash; in A\\B no escape is open and the pair gives one. Expected bytes are split
// after \xEA because the A that follows is a hexadecimal digit and would be taken into the same
// escape by C++.
const std::vector<ProgramCase> PROGRAM_CASES = {
    {"each line ends with 0x0D", "Disp 1\nDisp 2\n", "Disp 1\rDisp 2\r"},
    {"two backslashes", "A\\\\B\n", "A\\B\r"},
    {"an escape", "\\pi\\R\\^2\\\\->\\A\n",
     "\xB9R\xE4\xEA"
     "A\r"},
    {"a word escape", "\\ZUnStart\\\n", "ZU\x18Start\r"},
    {"a mark at the end joins the next line", "AB\\#\\\nCD\n", "ABCD\r"},
    {"a mark in the middle suppresses the line end", "A\\#\\B\nC\n", "ABC\r"},
    {"a marked last line has no line end", "A\nB\\#\\\n", "A\rB"},
    {"71 characters and a mark read back as one line", std::string(71, 'A') + "\\#\\\nBBBB\n",
     std::string(71, 'A') + "BBBB\r"},
    {"no closing backslash: a backslash", "A\\B\nC\\\n", "A\\B\rC\\\r"},
    {"an unclosed backslash after an escape", "\\pi\\ is \\\n", "\xB9 is \\\r"},
    {"an unknown name appends nothing", "A\\foo\\B\n", "AB\r"},
    {"empty lines dropped", "A\n\n\nB\n", "A\rB\r"},
    {"header prefixes in another case are program text", "\\name=X\n \\NAME=Y\n",
     "\\name=X\r \\NAME=Y\r"},
};

TEST(DocumentToImages, CollectsCalculatorText) {
  for (const ProgramCase& c : PROGRAM_CASES) {
    SCOPED_TRACE(c.name);
    TextFixture f;
    convert(f, "\\START47\\\n" + c.lines);
    EXPECT_EQ(pending_text(f), c.text);
    // Collecting text alone writes nothing: the block has no stop line, so its image is left to
    // the caller.
    EXPECT_TRUE(f.fs.committed.empty());
  }
}

// The walk looks for backslashes and copies text eight bytes at a time: what a line gives must
// not depend on where its escapes and characters fall against those eight, or its end.
TEST(DocumentToImages, GivesTheSameTextWhereverAPieceFallsInItsLine) {
  // One fragment to be moved about within a line, with the text it must give and the number of
  // console records it must cause at whatever position it stands.
  struct Piece {
    std::string_view what;
    std::string written;
    std::string text;
    std::size_t records = 0;  // a backslash and bytes of UTF-8 are no tokens: reported as left out
    bool line_end = true;     // the line's 0x0D: not after a continuation mark
  };
  // The long-line loop below picks rows by index (0, 4, 5, 7 and 10), so a row inserted or moved
  // here changes what that loop tests. The rows it picks must keep line_end true, since its
  // expected text has a line end after the piece.
  const Piece pieces[] = {
      {"an escape", "\\pi\\", "\xB9"},
      {"two escapes", "\\pi\\\\^2\\", "\xB9\xE4"},
      {"a word escape", "\\Delta-Tbl\\", "\xC6Tbl"},
      {"two backslashes", "\\\\", "\\", 1},
      {"an unknown name", "\\qq\\", "", 1},
      {"a UTF-8 character", "\xC3\xA9", "\xC3\xA9", 2},
      {"a UTF-8 character before an escape", "\xC3\xA9\\pi\\", "\xC3\xA9\xB9", 2},
      {"a look-alike of a letter and a mark", "x\xCC\x84", "\xC8"},
      {"a look-alike after an escape", "\\pi\\x\xCC\x84", "\xB9\xC8"},
      {"a continuation mark", "\\#\\", "", 0, false},
      {"a backslash left open", "\\qq", "\\qq", 1},
  };
  for (const Piece& p : pieces) {
    std::string said;  // as the piece alone in its line has it reported
    // Lengths from 0 to 17 cover two full groups of eight and one byte more, so the piece starts
    // at every offset within a group and the line ends at every distance in that range after it.
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after = 0; after <= 17; ++after) {
        SCOPED_TRACE(std::string(p.what) + ", " + std::to_string(before) + " bytes before, " +
                     std::to_string(after) + " after");
        TextFixture f;
        const std::string a(before, 'A');
        const std::string b(after, 'B');
        // The lines end in CR LF here. The CR must not reach the text: after a continuation mark
        // the expected result runs straight on into C, with no 0x0D between.
        convert(f, "\\START47\\\r\n" + a + p.written + b + "\r\nC\r\n");
        EXPECT_EQ(pending_text(f), a + p.text + b + (p.line_end ? "\r" : "") + "C\r");
        EXPECT_EQ(f.console.records.size(), p.records);
        // The first pass of both loops, with nothing around the piece, records the reference
        // output that later passes are compared with. The loops must therefore start at 0, 0.
        if (before == 0 && after == 0) said = f.console.stdout_bytes + f.diagnostics();
        EXPECT_EQ(f.console.stdout_bytes + f.diagnostics(), said);
        // Leaves the whole test at the first failure, as the remaining combinations would mostly
        // repeat it; the long-line part below is then not run either.
        if (HasFailure()) return;
      }
    }
  }
  // A line longer than what is held of it at a time comes in pieces, and a name may be cut
  // between two of them. "Disp " is one token: the line's tokens fit in an image.
  constexpr std::size_t PIECE = 64 * 1024;
  // The loop stops at 65530 bytes, 13106 times "Disp ", which leaves 1 to 7 letters A to reach the
  // positions tried below. Letters alone would take a token byte each and pass the 65518 an image
  // holds.
  std::string disp;
  while (disp.size() + 5 < PIECE - 5) disp += "Disp ";
  for (std::size_t at = PIECE - 5; at <= PIECE + 1; ++at) {
    for (const Piece& p : {pieces[0], pieces[4], pieces[5], pieces[7], pieces[10]}) {
      SCOPED_TRACE(std::string(p.what) + " at " + std::to_string(at));
      TextFixture f;
      const std::string a = disp + std::string(at - disp.size(), 'A');
      convert(f, "\\START47\\\n" + a + p.written + "B\nC\n");
      EXPECT_EQ(pending_text(f), a + p.text + "B\rC\r");
      // A piece cut in two must be reported as often as a whole one, neither twice nor not at all.
      EXPECT_EQ(f.console.records.size(), p.records);
    }
  }
}

TEST(DocumentToImages, ReportsAnUnknownEscapeByItsLine) {
  TextFixture f;
  std::string doc = "prose\n\\START47\\\n";
  for (int i = 3; i < 12; ++i) doc += "Disp 1\n";
  doc += "A\\foo\\B\n\n\n\\STOP47\\\n";  // line 12, empty lines after it
  convert(f, doc);
  // An unknown escape in program text is told on the console's output, not through the
  // diagnostics. The literal is split after \x10 because the D of DOC is a hexadecimal digit.
  EXPECT_EQ(f.console.stdout_bytes,
            "MOTRAVEX \xF9 File \x10"
            "DOC.UUE : Line \x10 12   : Unknown! 'foo'\n\r");
  EXPECT_EQ(f.fs.committed, std::vector<std::string>{"DOC.47P"});  // written all the same
}

TEST(DocumentToImages, LineNumbersPast32767AreTrue) {
  TextFixture f;
  std::string doc(40'000, '\n');
  doc += "\\START47\\\n\\PI\\\n";
  convert(f, doc);
  EXPECT_EQ(f.console.stdout_bytes,
            "MOTRAVEX \xF9 File \x10"
            "DOC.UUE : Line \x10 40002 : Unknown! 'PI'\n\r");
}

TEST(DocumentToImages, WritesEachClosedBlock) {
  TextFixture f;
  const std::size_t pending = convert(f,
                                      "Some prose.\n"
                                      "\\START47\\\n"
                                      "\\COMMENT=First \\pi\\ program\n"
                                      "\\FILE=ONE.47P\n"
                                      "Disp A\n"
                                      "\\NAME=FIRST\n"  // after the program text, still its name
                                      "\\STOP47\\\n"
                                      "More prose.\n"
                                      "\\START47\\\n"
                                      "Disp B\n"
                                      "\\STOP47\\\n");
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(f.fs.committed, (std::vector<std::string>{"ONE.47P", "DOC.47P"}));
  // The tokens are Disp, A and the line end 0x3F. The header line \NAME= standing after the
  // program text adds nothing to them.
  const Image one = f.image_at("ONE.47P");
  EXPECT_EQ(one.tokens, "\xDE\x41\x3F");
  EXPECT_EQ(one.name, "FIRST");
  EXPECT_EQ(one.comment, "First \xB9 program");
  // Nothing of the first block carries over: no name, an all-zero comment.
  const std::string second = f.file_text("DOC.47P");
  // Looks at the raw file: 42 bytes from offset 11 are the comment field and 8 bytes from offset
  // 60 the name field, where leftovers of the first block would show.
  EXPECT_EQ(second.substr(11, 42), std::string(42, '\0'));
  EXPECT_EQ(second.substr(60, 8), std::string(8, '\0'));
  EXPECT_EQ(f.image_at("DOC.47P").tokens, "\xDE\x42\x3F");
  EXPECT_EQ(f.diagnostics(), "");
}

// Shared by two tests that fill it differently. For accepted names, value is one or more whole
// lines and written the resulting file name; for refused names, value is only what follows \FILE=
// and written is the reason quoted in the diagnostic.
struct FileCase {
  std::string value;
  std::string written;  // the name the image is written under
};

TEST(DocumentToImages, NamesImagesByTheFileLine) {
  // Every case comes after a \FILE=GONE.47P line, so an empty value is seen to clear the earlier
  // name and fall back to DOC.47P. CONSOLE, COM10, LPT0 and xNUL only resemble device names, and
  // ..X.47P begins with dots without having a ".." component.
  const FileCase cases[] = {
      {"\\FILE=OUT.47P", "OUT.47P"},
      {"\\FILE=", "DOC.47P"},
      {"\\FILE=NOEXT", "NOEXT"},
      {"\\FILE= SPACED.47P", " SPACED.47P"},
      {"\\FILE=sub/./X.47P", "sub/./X.47P"},
      {"\\FILE=CONSOLE.47P", "CONSOLE.47P"},
      {"\\FILE=COM10.47P", "COM10.47P"},
      {"\\FILE=LPT0", "LPT0"},
      {"\\FILE=xNUL.47P", "xNUL.47P"},
      {"\\FILE=sub/X.47P", "sub/X.47P"},
      {"\\FILE=..X.47P", "..X.47P"},
      {"\\FILE=FIRST.47P\n\\FILE=LATER.47P", "LATER.47P"},
      {"\\START47\\", "DOC.47P"},  // a start marker inside a block empties the name
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.value);
    TextFixture f;
    convert(f, "\\START47\\\n\\FILE=GONE.47P\n" + c.value + "\nDisp 1\n\\STOP47\\\n");
    EXPECT_EQ(f.fs.committed, std::vector<std::string>{c.written});
    EXPECT_EQ(f.diagnostics(), "");
  }
}

TEST(DocumentToImages, RefusesFileNamesOutsideTheCurrentDirectoryOrReadOtherwiseOnWindows) {
  const FileCase cases[] = {
      {"/etc/X.47P", "an absolute name"},
      {"\\X.47P", "an absolute name"},
      {"C:X.47P", "a name with a drive"},
      {"../X.47P", "a name with a \"..\" component"},
      {"sub/../../X.47P", "a name with a \"..\" component"},
      {"sub\\..", "a name with a \"..\" component"},
      {"\\\\server\\share\\X.47P", "an absolute name"},
      {"sub\\X.47P", "a name with \\ as a separator"},
      {"X.47P:stream", "a name with a \":\" (a stream on Windows)"},
      {"sub/C:X.47P", "a name with a \":\" (a stream on Windows)"},
      {"CON", "a name of a Windows device"},
      {"nul.47P", "a name of a Windows device"},
      {"Aux.tar.gz", "a name of a Windows device"},
      {"sub/prn.txt", "a name of a Windows device"},
      {"COM1", "a name of a Windows device"},
      {"com9.47P", "a name of a Windows device"},
      {"LPT5.47P", "a name of a Windows device"},
      {"lpt\xC2\xB9.47P", "a name of a Windows device"},
      {"CON .47P", "a name of a Windows device"},
      {"conout$", "a name of a Windows device"},
      {"X.47P.", "a name ending in a dot or a blank"},
      {"X.47P ", "a name ending in a dot or a blank"},
      {"sub./X.47P", "a name ending in a dot or a blank"},
      {"sub /X.47P", "a name ending in a dot or a blank"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.value);
    TextFixture f;
    convert(f, "\\START47\\\n\\FILE=" + c.value + "\nDisp 1\n\\STOP47\\\n");
    // A refused name costs only the name: the image is still written, under the default.
    EXPECT_EQ(f.fs.committed, std::vector<std::string>{"DOC.47P"});
    EXPECT_EQ(f.diagnostics(), "MOTRAVEX : DOC.UUE: line 2: \\FILE=" + c.value +
                                   " is not followed (" + c.written +
                                   "); the image is written as DOC.47P\n");
  }
}

// Both blocks are committed under the same name in document order, so the file ends up holding the
// second one's program.
TEST(DocumentToImages, TwoBlocksWithoutFileLinesShareTheDefaultName) {
  TextFixture f;
  convert(f, "\\START47\\\n1\n\\STOP47\\\n\\START47\\\n2\n\\STOP47\\\n");
  EXPECT_EQ(f.fs.committed, (std::vector<std::string>{"DOC.47P", "DOC.47P"}));
  EXPECT_EQ(f.image_at("DOC.47P").tokens, "2\x3F");
}

// The later values are shorter on purpose: any bytes kept from LONGNAME or the longer comment
// would show behind them.
TEST(DocumentToImages, ALaterHeaderValueReplacesAnEarlierOne) {
  TextFixture f;
  convert(f,
          "\\START47\\\n\\NAME=LONGNAME\n\\NAME=AB\n"
          "\\COMMENT=A longer first comment\n\\COMMENT=Short\n1\n\\STOP47\\\n");
  const Image image = f.image_at("DOC.47P");
  EXPECT_EQ(image.name, "AB");
  EXPECT_EQ(image.comment, "Short");
}

// One header line with the name, comment and full diagnostics it must lead to; an empty warning
// requires that nothing is reported.
struct ValueCase {
  std::string line;
  std::string name, comment;
  std::string warning;
};

// Each case's line in a block of its own, and the image's name and comment it gives.
void expect_values(std::span<const ValueCase> cases) {
  for (const ValueCase& c : cases) {
    // Only the first 40 bytes go into the trace, as some of the lines are longer than 128 KiB.
    SCOPED_TRACE(c.line.substr(0, 40));
    TextFixture f;
    convert(f, "\\START47\\\n" + c.line + "\n1\n\\STOP47\\\n");
    const Image image = f.image_at("DOC.47P");
    EXPECT_EQ(image.name, c.name);
    EXPECT_EQ(image.comment, c.comment);
    EXPECT_EQ(f.diagnostics(), c.warning);
  }
}

TEST(DocumentToImages, CutsAndStopsHeaderValuesWithAWarning) {
  const std::string c42(42, 'C');
  const ValueCase cases[] = {
      {"\\NAME=ABCDEFGH", "ABCDEFGH", "", ""},
      {"\\NAME=ABCDEFGHIJ", "ABCDEFGH", "",
       "MOTRAVEX : DOC.UUE: line 2: the name is longer than the 8 bytes an image holds and is "
       "cut to fit\n"},
      {"\\COMMENT=" + c42, "", c42, ""},
      {"\\COMMENT=" + c42 + "\\pi\\", "", c42,
       "MOTRAVEX : DOC.UUE: line 2: the comment is longer than the 42 bytes an image holds and "
       "is cut to fit\n"},
      {"\\NAME=AB\\foo\\CD", "AB", "",
       "MOTRAVEX : DOC.UUE: line 2: unknown escape '\\foo\\' in the name; the rest of it is "
       "left out\n"},
      {"\\COMMENT=Go\\#\\on", "", "Go",
       "MOTRAVEX : DOC.UUE: line 2: unknown escape '\\#\\' in the comment; the rest of it is "
       "left out\n"},
  };
  expect_values(cases);
}

// Past 128 KiB a name or comment is judged by its first 128 KiB: what is wrong there is told
// as for the whole value, and the cut, inside an escape or a character, adds nothing wrong.
TEST(DocumentToImages, JudgesAVeryLongValueByWhatIsKept) {
  constexpr std::size_t KEPT = 128 * 1024;
  const std::string name_cut =
      "MOTRAVEX : DOC.UUE: line 2: the name is longer than the 8 bytes an image holds and is cut "
      "to fit\n";
  const std::string comment_cut =
      "MOTRAVEX : DOC.UUE: line 2: the comment is longer than the 42 bytes an image holds and is "
      "cut to fit\n";
  const ValueCase cases[] = {
      // Theta by its escape and by its UTF-8 look-alike, each cut in two by the bound.
      {"\\NAME=" + std::string(KEPT - 2, 'A') + "\\@\\" + std::string(100, 'B'), "AAAAAAAA", "",
       name_cut},
      {"\\NAME=" + std::string(KEPT - 1, 'A') + "\u03B8" + std::string(100, 'B'), "AAAAAAAA", "",
       name_cut},
      {"\\NAME=A\\B" + std::string(KEPT, 'C'), "A\\BCCCCC", "",
       name_cut +
           "MOTRAVEX : DOC.UUE: line 2: character 2 of the name, \\\\, is not one a program name "
           "can hold (A to Z and \\@\\ (theta), then digits too); the name is stored as given\n"},
      {"\\NAME=AB#" + std::string(KEPT, 'A'), "AB#AAAAA", "",
       name_cut +
           "MOTRAVEX : DOC.UUE: line 2: character 3 of the name, #, is not one a program name can "
           "hold (A to Z and \\@\\ (theta), then digits too); the name is stored as given\n"},
      {"\\COMMENT=" + std::string(KEPT - 1, 'c') + "\\pi\\", "", std::string(42, 'c'), comment_cut},
      {"\\COMMENT=Go\\#\\" + std::string(KEPT, 'c'), "", "Go",
       "MOTRAVEX : DOC.UUE: line 2: unknown escape '\\#\\' in the comment; the rest of it is "
       "left out\n"},
  };
  expect_values(cases);
}

TEST(DocumentToImages, ReportsDroppedCharactersOncePerBlock) {
  TextFixture f;
  convert(f, "\\START47\\\nDisp 1\n\n\\#\\\nx;\\#\\\n\\#\\y\n\\STOP47\\\n");
  EXPECT_EQ(f.image_at("DOC.47P").tokens,
            "\xDE"
            "1\x3F");  // the last mark keeps "y" joined
  EXPECT_EQ(f.diagnostics(),
            "MOTRAVEX : DOC.UUE: line 5: 3 character(s) match no token and are left out of the "
            "program; the first is on this line\n");
}

TEST(DocumentToImages, ABlockWithoutProgramTextWritesNoImage) {
  TextFixture f;
  // An older file under the default name shows that a block without an image leaves what is there
  // untouched.
  f.fs.add_file("DOC.47P", "old");
  convert(f, "\\START47\\\n\\NAME=X\n\\STOP47\\\nprose\n\\START47\\\n\\#\\\n\\STOP47\\\n");
  EXPECT_TRUE(f.fs.committed.empty());
  EXPECT_EQ(f.file_text("DOC.47P"), "old");
  EXPECT_EQ(f.diagnostics(),
            "MOTRAVEX : DOC.UUE: line 1: the block holds no program text; no image is written\n"
            "MOTRAVEX : DOC.UUE: line 5: the block holds no program text; no image is written\n");
  // Only a lack of room in an image sets this flag; an empty block is reported but does not set
  // it.
  EXPECT_FALSE(f.incomplete);
}

// Unlike an empty block, this one has text, but none of it becomes a token. The message differs
// accordingly, and the report on the dropped character comes before the one on the block, which
// names the start marker's line.
TEST(DocumentToImages, ABlockOfDroppedCharactersWritesNoImage) {
  TextFixture f;
  convert(f, "\\START47\\\n;\\#\\\n\\STOP47\\\n");
  EXPECT_TRUE(f.fs.committed.empty());
  EXPECT_EQ(
      f.diagnostics(),
      "MOTRAVEX : DOC.UUE: line 2: 1 character(s) match no token and are left out of the "
      "program; the first is on this line\n"
      "MOTRAVEX : DOC.UUE: line 1: the block's program holds no token; no image is written\n");
}

// "n" alone is a two-byte token, so n characters make 2n token bytes.
std::string token_bytes_block(std::size_t ns, std::string_view file) {
  return "\\START47\\\n\\FILE=" + std::string(file) + "\n" + std::string(ns, 'n') +
         "1\n\\STOP47\\\n";
}

TEST(DocumentToImages, ABlockTooLargeForAnImageIsNotWritten) {
  TextFixture f;
  // 2 * 32758 + 2 = 65518 token bytes fit; one "n" more does not.
  convert(f, token_bytes_block(32758, "FITS.47P") + token_bytes_block(32759, "BIG.47P") +
                 token_bytes_block(1, "NEXT.47P"));
  // The block that is too large is skipped alone, and the one after it is still written.
  EXPECT_EQ(f.fs.committed, (std::vector<std::string>{"FITS.47P", "NEXT.47P"}));
  EXPECT_EQ(f.image_at("FITS.47P").tokens.size(), IMAGE_MAX_TOKENS);
  EXPECT_EQ(f.diagnostics(),
            "MOTRAVEX : DOC.UUE: line 5: the block's program needs 65520 token bytes, more than "
            "the 65518 an image holds; no image is written\n");
  EXPECT_TRUE(f.incomplete);
}

TEST(DocumentToImages, ALastOpenBlockIsReturnedForTheDriver) {
  TextFixture f;
  const std::size_t pending = convert(
      f, "\\START47\\\n1\n\\STOP47\\\n\\START47\\\n\\NAME=LAST\n\\FILE=OTHER.47P\nDisp 1\n");
  // The count returned is that of the open block's token bytes: Disp, 1 and the line end.
  EXPECT_EQ(pending, 3u);
  const Bytes& tokens = f.open->image.tokens;
  EXPECT_EQ(std::string(tokens.begin(), tokens.end()),
            "\xDE"
            "1\x3F");
  EXPECT_EQ(f.open->image.name, image_name_field("LAST"));  // the driver writes the image with it
  EXPECT_EQ(f.open->target, "OTHER.47P");  // as written; the driver does not follow it
  EXPECT_EQ(f.fs.committed, std::vector<std::string>{"DOC.47P"});  // only the closed block
}

// The size limit holds for a block without a stop line too: 2 * 32759 + 2 = 65520. The result 0 is
// the same as for no open block, so the flag and the diagnostic tell them apart.
TEST(DocumentToImages, ALastOpenBlockTooLargeReturnsNothing) {
  TextFixture f;
  EXPECT_EQ(convert(f, "\\START47\\\n" + std::string(32759, 'n') + "1\n"), 0u);
  EXPECT_EQ(f.diagnostics(),
            "MOTRAVEX : DOC.UUE: line 1: the block's program needs 65520 token bytes, more than "
            "the 65518 an image holds; no image is written\n");
  EXPECT_TRUE(f.incomplete);
}

TEST(DocumentToImages, NoBlocksNoImages) {
  TextFixture f;
  EXPECT_EQ(convert(f, "Only prose.\nNo program.\n"), 0u);
  EXPECT_TRUE(f.fs.committed.empty());
  EXPECT_EQ(f.diagnostics(),
            "MOTRAVEX : DOC.UUE: no line begins with \\START47\\, so the document holds no "
            "program block; nothing is written\n");
}

// The lines of a closed block and the number of progress steps that walking them must count.
struct SpinCase {
  std::string lines;
  int steps;
};

// One step per character, "\\", escape or mark of a program line; none for markers and headers.
TEST(DocumentToImages, SpinsOncePerStep) {
  const SpinCase cases[] = {
      {"\\NAME=ABC\n\\COMMENT=XYZ\n\\FILE=F\n", 0},
      {"ABC\n", 3},
      {"\\pi\\\\\\\\#\\\n", 3},
      {"A\\foo\\\n", 2},
  };
  for (const SpinCase& c : cases) {
    SCOPED_TRACE(c.lines);
    TextFixture f;
    convert(f, "\\START47\\\n" + c.lines + "\\STOP47\\\n");
    EXPECT_EQ(f.progress.count, static_cast<std::size_t>(c.steps));
  }
}

}  // namespace
}  // namespace motravex
