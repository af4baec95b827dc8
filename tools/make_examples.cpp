// Writes the bundled example program images (examples/*.47P), composed token by token from
// the calculator's vocabulary, or checks that the committed ones are still what it writes.
//
//   make_examples DIR           writes the images into DIR
//   make_examples --check DIR   exit code 1 if an image in DIR differs from what would be written

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/memory_files.h"
#include "vocab/tables.h"

namespace {

using namespace motravex;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t TOKEN_LINE_END = 0x3F;
constexpr std::uint8_t TOKEN_PRGM = 0x5F;
constexpr std::uint8_t THETA_TEXT = 0xBE;
// Theta has one byte in calculator text and another inside a called program's name; compose swaps
// the first for the second.
constexpr std::uint8_t THETA_CODE = 0x5B;

// A piece of a program line: one token by its whole text, a run of characters that are each
// a token of their own, or a call of another program by name.
struct Piece {
  // The kind decides how compose encodes text: Token is looked up once as a whole, Chars is looked
  // up byte by byte, and Call bypasses the table and writes the name's bytes after TOKEN_PRGM.
  enum Kind { Token, Chars, Call } kind;
  std::string_view text;
};
constexpr Piece T(std::string_view text) { return {Piece::Token, text}; }
constexpr Piece C(std::string_view text) { return {Piece::Chars, text}; }
constexpr Piece CALL(std::string_view name) { return {Piece::Call, name}; }

using Line = std::vector<Piece>;

// Calculator characters used below.
#define STO "\xEA"   // the store arrow
// These are macros rather than constants so that they join with neighbouring literals. Keeping
// each escape in its own literal also matters: in STO "D" the D stays a letter, whereas written
// directly after \xEA it would be read as another hex digit.
#define NEG "\xD0"   // the negative sign
#define SQR "\xE4"   // squared
#define ROOT "\xC3"  // square root
#define PI "\xB9"
#define NE "\xAD"  // not equal
#define THETA "\xBE"

// The views point at string literals in examples(), so they stay valid for the whole run. An entry
// built from temporary strings would leave them dangling.
struct Example {
  const char* file;
  std::string_view name;     // as calculator text
  std::string_view comment;  // at most 42 bytes
  std::vector<Line> lines;
  // When false, no line end follows the last line's tokens, as in QUADRATC; line ends between
  // lines are written either way.
  bool last_line_ended = true;
};

const std::vector<Example>& examples() {
  static const std::vector<Example> all = {
      {"GAME.47P",
       "GAME",
       "Guess the number from 1 to 100",
       {
           {T("ClrHome")},
           {C("0" STO "T")},
           {T("int "), C("("), T("rand"), C("*100)+1" STO "N")},
           // A string alone on its line is the calculator's way of writing a comment.
           {C("\"T COUNTS THE TRIES\"")},
           {T("Lbl "), C("A")},
           {T("Input "), C("\"GUESS?\",G")},
           {C("T+1" STO "T")},
           {T("If "), C("G=N")},
           {T("Goto "), C("W")},
           {T("If "), C("G<N")},
           {T("Disp "), C("\"HIGHER\"")},
           {T("If "), C("G>N")},
           {T("Disp "), C("\"LOWER\"")},
           {T("Goto "), C("A")},
           {T("Lbl "), C("W")},
           {T("Disp "), C("\"YOU WIN IN\",T,\"TRIES\"")},
           {T("Output("),
            C("8,1,\"THANKS FOR PLAYING THIS LITTLE GAME OF GUESSING A NUMBER FROM 1 TO 100\"")},
           {T("Pause ")},
           {CALL("SCORE")},
       }},
      {"QUADRATC.47P",
       "QUADRATC",
       "Real roots of AX" SQR "+BX+C=0",
       {
           {T("ClrHome")},
           {T("Disp "), C("\"AX" SQR "+BX+C=0\"")},
           {T("Prompt "), C("A,B,C")},
           {C("B" SQR "-4AC" STO "D")},
           {T("If "), C("D<0")},
           {T("Then")},
           {T("Disp "), C("\"NO REAL ROOTS\"")},
           {T("Stop")},
           {T("End")},
           {C("(" NEG "B+" ROOT "(D))/(2A)" STO "X")},
           {C("(" NEG "B-" ROOT "(D))/(2A)" STO "Y")},
           {T("Disp "), C("\"ROOTS:\",X,Y")},
           {T("If "), C("D" NE "0")},
           {T("Stop")},
           {T("Disp "), C("\"ONE DOUBLE ROOT\"")},
       },
       false},
      {"SPIRAL.47P",
       "SPIRAL",
       "A spiral in parametric mode",
       {
           {T("ClrDraw")},
           {T("Radian")},
           {T("Param")},
           {T("AxesOff")},
           {C("0" STO), T("Tmin")},
           {C("6" PI STO), T("Tmax")},
           {C(PI "/24" STO), T("Tstep")},
           {C(NEG "10" STO), T("Xmin")},
           {C("10" STO), T("Xmax")},
           {C(NEG "10" STO), T("Ymin")},
           {C("10" STO), T("Ymax")},
           {C("\"T/2"), T("cos "), C("T\"" STO), T("X\xEC\x17")},
           {C("\"T/2"), T("sin "), C("T\"" STO), T("Y\xEC\x17")},
           {T("DispGraph")},
           {T("StorePic "), T("Pic1")},
           {T("For("), C("I,1,6)")},
           {C("I" SQR STO), T("L\xEC"), C("(I)")},
           {T("End")},
           {T("1-Var Stats "), T("L\xEC")},
           {T("Disp "), T("\xC8"), C(","), T("\xB7x")},
           {CALL(THETA "WAVE")},
       }},
      {"WAVE.47P",
       THETA "WAVE",
       "Called by SPIRAL: a sine wave",
       {
           {T("Func")},
           {T("FnOn "), C("2")},
           {C("\""), T("sin "), C("X\"" STO), T("Y\xED")},
           {T("ZTrig")},
           {T("GridOn")},
           {T("DispGraph")},
           {C("X" STO THETA)},
           {T("Text("), C("1,1,\"" THETA "=\"," THETA ")")},
           {T("Return")},
       }},
  };
  return all;
}

// The code of the match-table entry whose text is exactly text.
bool token_of(std::string_view text, Bytes& out) {
  // The first entry with exactly this text wins, and there is no longest-prefix matching. Spaces
  // and brackets that belong to a token must therefore be given, as in "Disp " or "Output(".
  for (const MatchEntry& e : match_table) {
    if (e.text != text) continue;
    // A code above 0xFF takes two bytes, high byte first: 0x1234 would give 12 34, while 0x0034
    // gives just 34.
    if (e.code >> 8) out.push_back(static_cast<std::uint8_t>(e.code >> 8));
    out.push_back(static_cast<std::uint8_t>(e.code & 0xFF));
    return true;
  }
  std::fprintf(stderr, "make_examples: no token has the text '%.*s'\n",
               static_cast<int>(text.size()), text.data());
  return false;
}

// Appends to tokens and stops at the first text the table lacks, leaving the part already composed
// in place; the caller drops it on false.
bool compose(const Example& ex, Bytes& tokens) {
  for (std::size_t i = 0; i < ex.lines.size(); ++i) {
    for (const Piece& p : ex.lines[i]) {
      switch (p.kind) {
        case Piece::Token:
          if (!token_of(p.text, tokens)) return false;
          break;
        case Piece::Chars:
          // "D<0" becomes three separate lookups, so a token whose text is longer than one byte
          // can't be reached from Chars and needs a Token piece.
          for (std::size_t c = 0; c < p.text.size(); ++c) {
            if (!token_of(p.text.substr(c, 1), tokens)) return false;
          }
          break;
        case Piece::Call:
          tokens.push_back(TOKEN_PRGM);
          for (const char ch : p.text) {
            const auto b = static_cast<std::uint8_t>(ch);
            // CALL("SCORE") gives 5F 53 43 4F 52 45, and the call of theta WAVE gives 5F 5B 57 41
            // 56 45.
            tokens.push_back(b == THETA_TEXT ? THETA_CODE : b);
          }
          break;
      }
    }
    if (i + 1 < ex.lines.size() || ex.last_line_ended) tokens.push_back(TOKEN_LINE_END);
  }
  return true;
}

// Both modes build images through this one function and differ only in the file system passed in,
// so a check compares against the same bytes that a write would produce.
bool write_example(platform::FileSystem& files, const Example& ex, const std::string& path) {
  Bytes tokens;
  if (!compose(ex, tokens)) return false;
  ProgramImage image;
  // Copies no terminator and cuts a comment longer than the field; bytes after a shorter one keep
  // the value ProgramImage gave them.
  std::memcpy(image.comment.data(), ex.comment.data(),
              std::min(ex.comment.size(), IMAGE_COMMENT_SIZE));
  image.name = image_name_field(ex.name);
  image.tokens = std::move(tokens);
  std::string err;
  const std::unique_ptr<platform::OutputFile> out = files.create(path, &err);
  // The order matters: each step runs only if the one before succeeded, so a failed write is never
  // committed and err holds the message of the step that failed.
  if (out == nullptr || !out->write(build_image(image), &err) || !out->commit(&err)) {
    std::fprintf(stderr, "make_examples: %s: %s\n", path.c_str(), err.c_str());
    return false;
  }
  return true;
}

// Appends to bytes, so the caller passes an empty vector. An empty file succeeds with nothing
// added, and a read error returns false with the earlier chunks still in the vector.
bool read_whole(const std::string& path, Bytes& bytes) {
  std::string err;
  std::unique_ptr<platform::InputFile> in = platform::posix_file_system().open_read(path, &err);
  if (!in) {
    std::fprintf(stderr, "make_examples: %s: %s\n", path.c_str(), err.c_str());
    return false;
  }
  std::uint8_t buf[4096];
  for (;;) {
    const std::ptrdiff_t n = in->read(buf, &err);
    if (n < 0) {
      std::fprintf(stderr, "make_examples: %s: %s\n", path.c_str(), err.c_str());
      return false;
    }
    if (n == 0) return true;
    bytes.insert(bytes.end(), buf, buf + n);
  }
}

// Composes each image in memory and compares it with the one on disk, writing nothing to dir. A
// differing image is reported and the loop goes on, so one run names all that differ; an image
// that can't be composed or read ends the run at once.
int check(const std::string& dir) {
  platform::MemoryFileSystem fs;
  int status = 0;
  for (const Example& ex : examples()) {
    Bytes on_disk;
    const std::string path = dir + "/" + ex.file;
    if (!write_example(fs, ex, ex.file) || !read_whole(path, on_disk)) return 1;
    // The image was committed under its bare file name, without dir, so it is looked up that way.
    if (on_disk != *fs.file(ex.file)) {
      std::fprintf(stderr, "make_examples: %s differs from what make_examples writes\n",
                   path.c_str());
      status = 1;
    }
  }
  return status;
}

// Stops at the first failure; images committed before it stay in dir.
int write_all(const std::string& dir) {
  for (const Example& ex : examples()) {
    if (!write_example(platform::posix_file_system(), ex, dir + "/" + ex.file)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--check") return check(argv[2]);
  // A lone argument starting with a dash gets the usage text, so "--check" without a directory
  // isn't taken as the name of one.
  if (argc == 2 && argv[1][0] != '-') return write_all(argv[1]);
  std::fprintf(stderr, "usage: make_examples [--check] DIR\n");
  // Distinct from 1, which means a failed write or check.
  return 2;
}
