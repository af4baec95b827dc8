#include "text/to_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"
#include "text/text_test_support.h"
#include "vocab/tables.h"

namespace motravex {
namespace {

// The text image built for one program, its records rendered as the console prints them.
struct TextFixture {
  // Here testing means motravex::testing, which hides the GoogleTest namespace of the same name;
  // that one has to be written ::testing.
  testing::RenderingSink console;
  testing::CountingProgress progress;
  // Standard error only: an EscapeNotFound record goes to stdout_bytes and would not show here.
  const std::string& diagnostics() const { return console.stderr_bytes; }
};

// One program as the image reader decodes it.
struct ImageInput {
  std::string_view program = "";  // calculator text, out_buf
  std::string_view comment = "";  // up to 42 bytes; the rest of the field stays zero
  std::string_view name = "GAME";
  std::string_view base = "GAME";
};

// The text image built for in.
std::string text_image(TextFixture& f, const ImageInput& in) {
  // Zero-filled first, so a shorter comment ends at a NUL, while one of full size has none and is
  // read to the end of the field. The copy below has no bound of its own: in.comment must fit the
  // array.
  std::array<std::uint8_t, IMAGE_COMMENT_SIZE> comment{};
  std::copy(in.comment.begin(), in.comment.end(), comment.begin());
  // Built from the base name as given, so a line feed in it still shows in the warning's file name
  // though the "\FILE=" line drops it. The source struct holds only views, hence a named string
  // that outlives the call.
  const std::string file = std::string(in.base) + ".47P";
  const std::vector<std::uint8_t> bytes = build_text_image({.comment = comment,
                                                            .name = in.name,
                                                            .program = in.program,
                                                            .base_name = in.base,
                                                            .file = file},
                                                           f.progress, f.console);
  return {bytes.begin(), bytes.end()};
}

// The arguments are the values as written, with escapes already spelled out and the file name with
// its extension; nothing is encoded here.
std::string header(std::string_view comment = "", std::string_view name = "GAME",
                   std::string_view file = "GAME.47P") {
  return "\\START47\\\r\n\\COMMENT=" + std::string(comment) + "\r\n\\NAME=" + std::string(name) +
         "\r\n\\FILE=" + std::string(file) + "\r\n";
}
constexpr std::string_view STOP = "\\STOP47\\\r\n";

std::string a(std::size_t n) { return std::string(n, 'A'); }

struct ProgramCase {
  std::string name;
  std::string program;  // calculator text
  std::string lines;    // the program text lines as written
};

// The mark is written only when another step arrives on a full line. After 65 letters the
// 11-character "\Sigma-x^2\" brings the column to 76, yet the 0x0D that follows ends the line
// without a mark. After 70 letters "\pi\" still starts on the line and fills it to 74, so B goes
// to the next one. Literals such as "\xB9" "B" are split because B is a hex digit and would be
// read as part of the escape.
const std::vector<ProgramCase> PROGRAM_CASES = {
    {"no program text", "", ""},
    {"last byte 0x0D gives no empty line", "Disp 1\r", "Disp 1\r\n"},
    {"last line without 0x0D is written", "Disp 1\rDisp 2", "Disp 1\r\nDisp 2\r\n"},
    {"two 0x0D in a row give an empty line", "A\r\rB\r", "A\r\n\r\nB\r\n"},
    {"a lone 0x0D", "\r", "\r\n"},
    {"70 characters fit one line", a(70) + "\r", a(70) + "\r\n"},
    {"75 characters wrap after 71", a(75) + "\r", a(71) + "\\#\\\r\n" + a(4) + "\r\n"},
    {"a second wrap", a(150), a(71) + "\\#\\\r\n" + a(71) + "\\#\\\r\n" + a(8) + "\r\n"},
    {"full exactly at its 0x0D: no mark", a(71) + "\rB\r", a(71) + "\r\nB\r\n"},
    {"full at the end of the program: no mark", a(71), a(71) + "\r\n"},
    {"past 71 at its 0x0D: no mark", a(65) + "\xB7x\xE4\rB", a(65) + "\\Sigma-x^2\\\r\nB\r\n"},
    {"a backslash is doubled and counts 2", a(69) + "\\B", a(69) + "\\\\\\#\\\r\nB\r\n"},
    {"an escape is never split",
     a(70) + "\xB9"
             "B",
     a(70) + "\\pi\\\\#\\\r\nB\r\n"},
    {"escape order: the longest first", "\xB7x\xE4", "\\Sigma-x^2\\\r\n"},
    {"words with escapes", "ZU\x18Start U\x18-\xEC sinh\xE3 ",
     "\\ZUnStart\\ \\Un-1\\ \\sinh^-1\\ \r\n"},
    {"bytes without an escape stay", "\xB7 \xFF \xEC", "\xB7 \xFF \xEC\r\n"},
    {"plain text up to an escape", "RADIUS ZU\x18Start", "RADIUS \\ZUnStart\\\r\n"},
    {"an escape's first bytes without the rest", "ZU\x18X U", "Z\\Un\\X U\r\n"},
};

TEST(ImageToText, WritesProgramLines) {
  for (const ProgramCase& c : PROGRAM_CASES) {
    SCOPED_TRACE(c.name);
    TextFixture f;
    EXPECT_EQ(text_image(f, {.program = c.program}), header() + c.lines + std::string(STOP));
    EXPECT_EQ(f.diagnostics().find("MOTRAVEX"), std::string::npos);
  }
}

// These cases leave the program empty, so the stop marker directly follows the header.
struct HeaderCase {
  std::string name;
  ImageInput in;
  std::string expected;
  std::string warning;  // on standard error, or empty
};

// Must stay defined above HEADER_CASES, which keeps a view of it: objects at namespace scope in
// one source file are initialized in order.
const std::string BOX_ICONS(42, '\x83');

const std::vector<HeaderCase> HEADER_CASES = {
    {"empty comment", {.comment = ""}, header(), ""},
    {"42-byte comment written whole",
     {.comment = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnop"},
     header("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnop"),
     ""},
    {"bytes after a zero in the comment: the zero by its code",
     {.comment = std::string_view("HELLO\0\0WORLD", 12)},
     header("HELLO\\$00 00\\WORLD"),
     ""},
    {"escapes in comment and name",
     {.comment = "\xB9r\xE4 \\", .name = "A\xB9"},
     header("\\pi\\r\\^2\\ \\\\", "A\\pi\\"),
     ""},
    {"a comment line past 256 characters is written whole",
     {.comment = BOX_ICONS},
     [] {
       std::string c;
       for (int i = 0; i < 42; ++i) c += "\\box icon\\";
       return header(c);
     }(),
     ""},
    {"file name with drive and directory, backslashes as they are",
     {.base = "C:\\PROGS\\GAME"},
     header("", "GAME", "C:\\PROGS\\GAME.47P"),
     ""},
    {"bytes a text line cannot carry, in the comment by their codes",
     {.comment = "A\nB\x1A"
                 "C\r\tD"},
     header("A\\$0A\\B\\$1A\\C\\$0D 09\\D"),
     ""},
    {"line breakers left out of the file name",
     {.base = "GA\nME"},
     header("", "GAME", "GAME.47P"),
     "MOTRAVEX : GA\nME.47P: the file name holds 1 line feed or end-of-file byte(s), which a "
     "text line cannot carry; they are left out of the text image\n"},
};

TEST(ImageToText, WritesHeaderLines) {
  for (const HeaderCase& c : HEADER_CASES) {
    SCOPED_TRACE(c.name);
    TextFixture f;
    EXPECT_EQ(text_image(f, c.in), c.expected + std::string(STOP));
    EXPECT_EQ(f.diagnostics(), c.warning);
  }
}

// Counts calls apart from steps, so that a test can tell batches from one call per step.
struct CountedSteps final : Progress {
  void steps(std::size_t n) override {
    total += n;
    ++calls;
  }
  std::size_t total = 0;
  std::size_t calls = 0;
};

struct KeptDiagnostics final : DiagnosticSink {
  void report(const DiagnosticRecord& d) override { kept.push_back(d); }
  std::vector<DiagnosticRecord> kept;
};

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The conversion itself, without a workspace: its bytes are the file's, and what it has to
// say comes as records.
TEST(BuildTextImage, ReturnsTheFilesBytesAndReportsRecords) {
  const std::uint8_t comment[IMAGE_COMMENT_SIZE] = {'A', '\n', 0xB9, 0, 'X'};
  CountedSteps progress;
  KeptDiagnostics diagnostics;
  const std::vector<std::uint8_t> bytes = build_text_image({.comment = comment,
                                                            .name = "A\xB9",
                                                            .program = "Disp 1\r",
                                                            .base_name = "GA\x1A\x1AME",
                                                            .file = "GAME.47P"},
                                                           progress, diagnostics);
  EXPECT_EQ(as_text(bytes),
            header("A\\$0A\\\\pi\\\\$00\\X", "A\\pi\\") + "Disp 1\r\n" + std::string(STOP));
  EXPECT_EQ(progress.total, 7u);
  ASSERT_EQ(diagnostics.kept.size(), 1u);
  EXPECT_EQ(diagnostics.kept[0].kind, DiagnosticCode::LineBreakersLeftOut);
  EXPECT_EQ(diagnostics.kept[0].file, "GAME.47P");
  EXPECT_EQ(diagnostics.kept[0].subject, "the file name");
  EXPECT_EQ(diagnostics.kept[0].count, 2u);
}

// A long program reports its steps in batches, never one call per step, and loses none.
TEST(BuildTextImage, ReportsStepsInBatches) {
  // Each byte here is one step, 0xB9 being a one-byte escape, so the total equals the program's
  // size of 100002. Batches of at least 4096 steps make about 25 calls, well under the bound.
  const std::string program = a(100000) + "\xB9\r";
  CountedSteps progress;
  KeptDiagnostics diagnostics;
  build_text_image({.program = program}, progress, diagnostics);
  EXPECT_EQ(progress.total, program.size());
  EXPECT_LT(progress.calls, 100u);
  EXPECT_TRUE(diagnostics.kept.empty());
}

struct SpinCase {
  std::string program;
  int steps;  // fewer than 72, so the frame number and the count give it back
};

// One step per character, backslash, escape or line end of the program; none for headers.
TEST(ImageToText, SpinsOncePerStep) {
  // A whole escape is one step whatever its length: "\xB7x\xE4\r\\" is an escape, a line end and a
  // backslash, 3 steps from 5 bytes. The last case adds 60 + 1 + 1 + 5. The nine escapes in the
  // comment would raise the counts if header text were counted.
  const SpinCase cases[] = {{"", 0},
                            {"ABC", 3},
                            {"\xB7x\xE4\r\\", 3},
                            {"ZU\x18StartQ", 2},
                            {a(60) + "\xB9\r" + a(5), 67}};
  for (const SpinCase& c : cases) {
    SCOPED_TRACE(c.program);
    TextFixture f;
    text_image(f, {.program = c.program, .comment = "\xB9\xB9\xB9\xB9\xB9\xB9\xB9\xB9\xB9"});
    EXPECT_EQ(f.progress.count, static_cast<std::size_t>(c.steps));
  }
}

// The program walk as defined, one step at a time, each escape found by the walk of the whole
// escape table: the reference for the runs and the index of image_to_text. Returns the program
// text lines, each with its line end, and counts the steps.
std::string reference_program_lines(std::string_view program, int* steps) {
  std::string lines;
  std::string line;
  std::size_t column = 0;
  std::size_t pos = 0;
  while (pos < program.size()) {
    ++*steps;
    const bool line_end = program[pos] == '\r';
    // Tested before the step is written, so an escape or doubled backslash moves to the new line
    // whole.
    if (column > 70 && !line_end) {  // a line full exactly at its 0x0D is not continued
      lines += line + "\\#\\\r\n";
      line.clear();
      column = 0;
    }
    if (line_end) {
      lines += line + "\r\n";
      line.clear();
      column = 0;
      ++pos;
      continue;
    }
    if (program[pos] == '\\') {
      line += "\\\\";
      column += 2;
      ++pos;
      continue;
    }
    int found = -1;
    // The first match wins, so the result depends on the table's order. When nothing matches, the
    // entry with an empty name ends the loop.
    for (std::size_t i = 0; found < 0 && !escape_table[i].name.empty(); ++i)
      if (program.substr(pos).starts_with(escape_table[i].calc_text)) found = static_cast<int>(i);
    if (found >= 0) {
      const EscapeEntry& e = escape_table[static_cast<std::size_t>(found)];
      line += "\\" + std::string(e.name) + "\\";
      column += e.name.size() + 2;
      pos += e.calc_text.size();
    } else {
      line += program[pos];
      column += 1;
      ++pos;
    }
  }
  // At column 0 the last line was already ended by its 0x0D, or the program is empty; another line
  // end would add an empty line.
  if (column != 0) lines += line + "\r\n";
  return lines;
}

// Programs of plain runs of every length around the wrap column, escapes, pieces of escapes,
// backslashes and line ends.
std::string random_program(std::mt19937& rng) {
  std::string program;
  const int pieces = std::uniform_int_distribution<int>(0, 40)(rng);
  for (int p = 0; p < pieces; ++p) {
    const EscapeEntry& e =
        escape_table[std::uniform_int_distribution<std::size_t>(0, ESCAPE_TABLE_SIZE - 1)(rng)];
    // Values 5 and 6 both reach default, so single random bytes come up twice as often as each
    // other kind of piece.
    switch (std::uniform_int_distribution<int>(0, 6)(rng)) {
      case 0:
        program += std::string(std::uniform_int_distribution<std::size_t>(1, 90)(rng), 'A');
        break;
      case 1:
        program += e.calc_text;
        break;
      case 2:
        // An escape without its last byte, which the walk must not take for the whole; a one-byte
        // escape adds nothing here.
        program += e.calc_text.substr(0, e.calc_text.size() - 1);
        break;
      case 3:
        program += '\r';
        break;
      case 4:
        program += '\\';
        break;
      default:
        // Starts at 1 to keep zeros out; it can also produce a 0x0D or a backslash.
        program += static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng));
        break;
    }
  }
  return program;
}

TEST(ImageToText, ProgramLinesEqualTheStepByStepWalk) {
  // The fixed seed makes a failure repeat on the same standard library; the distributions' results
  // may differ between libraries.
  std::mt19937 rng(4321);
  for (int i = 0; i < 2000; ++i) {
    const std::string program = random_program(rng);
    // A zero could only come from an escape's own bytes, as the other pieces add none.
    if (program.find('\0') != std::string::npos) continue;  // an image's text holds none
    SCOPED_TRACE(::testing::PrintToString(program));
    TextFixture f;
    const std::string got = text_image(f, {.program = program});
    int steps = 0;
    const std::string want =
        header() + reference_program_lines(program, &steps) + std::string(STOP);
    // Stops at the first program that differs, which the trace above prints with unprintable bytes
    // escaped.
    ASSERT_EQ(got, want);
    ASSERT_EQ(f.progress.count, static_cast<std::size_t>(steps));
  }
}

// A shorter text image after a longer one must hold its own bytes only.
TEST(ImageToText, AShorterTextImageAfterALongerOneHoldsItsOwnBytes) {
  TextFixture f;
  // Only the call matters here; its result is dropped. The fixture is shared on purpose, so its
  // step count covers both conversions and is not checked.
  text_image(f, {.program = a(500)});
  EXPECT_EQ(text_image(f, {.program = "B\r"}), header() + "B\r\n" + std::string(STOP));
}

}  // namespace
}  // namespace motravex
