// Image -> text image -> image, through the whole text layer.
//
// What holds: every image comes back byte for byte whose header is one MOTRAVEX writes, and the
// tokens, name and comment of any other. Plain text stands where it reads back as it is; marks
// stand only where it would not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/detokenize.h"
#include "image/image.h"
#include "text/from_text.h"
#include "text/text_test_support.h"
#include "text/to_text.h"

namespace motravex {
namespace {

using testing::TextFixture;
using namespace std::string_literals;

struct Fields {
  std::string tokens = {};
  std::string name = "AB";   // the 8-byte field, zeros after
  std::string comment = {};  // the 42-byte field, zeros after
};

ProgramImage image_of(const Fields& in) {
  ProgramImage image;
  std::copy(in.comment.begin(), in.comment.end(), image.comment.begin());
  std::copy(in.name.begin(), in.name.end(), image.name.begin());
  image.tokens.assign(in.tokens.begin(), in.tokens.end());
  return image;
}

// The text image of the image named GAME.47P, and the bytes it reads back as (empty when it
// gives no image).
struct Trip {
  std::string text;
  std::string back;
};

Trip round_trip(TextFixture& f, const std::vector<std::uint8_t>& image) {
  const TextImageResult text =
      image_to_text_image(image, "GAME", "GAME.47P", f.progress, f.console);
  EXPECT_EQ(text.check, ImageCheck::Valid);
  Trip t{std::string(text.bytes.begin(), text.bytes.end()), {}};
  f.base_name = "GAME";
  f.convert("GAME.AS7", t.text);
  if (f.fs.file("GAME.47P") != nullptr) t.back = f.file_text("GAME.47P");
  return t;
}

// What stands between the "\FILE=" line and the stop line.
std::string program_lines(const std::string& text) {
  const std::size_t begin = text.find("\\FILE=GAME.47P\r\n") + 16;
  return text.substr(begin, text.rfind("\\STOP47\\") - begin);
}

std::string line_of(const std::string& text, std::string_view prefix) {
  const std::size_t begin = text.find(prefix) + prefix.size();
  return text.substr(begin, text.find("\r\n", begin) - begin);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct PlainCase {
  std::string name;
  std::string tokens = {};
};

// Programs whose plain text reads back as they are: the text holds no mark.
const std::vector<PlainCase> PLAIN = {
    {"plain lines", "\xDE\x41\x3F\xDE\x42\x3F"},
    {"escaped characters", "\xAC\x52\x0D\x04\x41\x3F"},  // pi R ^2 -> A
    {"two-byte tokens with word escapes", "\x63\x08\x3F\x5D\x00\x3F\x62\x05\x3F\x5E\x20\x3F"s},
    {"a called program", "\x5F\x41\x42\x3F"},
    {"lines wrapped, even inside a token's text", repeat("\xDE", 40) + "\x3F"},
    {"a line full exactly at its line end", repeat("1", 71) + "\x3F\x32\x3F"},
    {"a line past full at its line end", repeat("1", 65) + "\x62\x05\x3F\x32\x3F"},
};

TEST(TextRoundTrip, PlainProgramsComeBackWithoutMarks) {
  for (const PlainCase& c : PLAIN) {
    SCOPED_TRACE(c.name);
    TextFixture f;
    const std::vector<std::uint8_t> image =
        build_image(image_of({.tokens = c.tokens, .comment = "Area: \xB9r\xE4, 42 at most"}));
    const Trip t = round_trip(f, image);
    EXPECT_EQ(t.back, std::string(image.begin(), image.end()));
    EXPECT_EQ(program_lines(t.text).find_first_of("|$"), std::string::npos) << t.text;
    EXPECT_EQ(f.diagnostics(), "");
    EXPECT_EQ(f.console.stdout_bytes, "");
  }
}

struct MarkedCase {
  std::string name;
  Fields in;
  std::string lines;  // the program lines, or the "\NAME=" / "\COMMENT=" value
};

// What plain text would not give back, each with the marks that do, and nothing more marked.
const std::vector<MarkedCase> PROGRAMS = {
    {"no line end at the end: the last line is continued", {"\xDE\x41"}, "Disp A\\#\\\r\n"},
    {"an empty line", {"\x41\x3F\x3F\x42\x3F"}, "A\r\n\\|\\\r\nB\r\n"},
    {"an empty first line", {"\x3F\x41\x3F"}, "\\|\\\r\nA\r\n"},
    {"a token with an empty text", {"\x41\xBB\x42\x3F"}, "A\\$BB\\B\r\n"},
    {"two-byte tokens with empty texts",
     {"\x62\x00\x62\x01\x5E\x05\x3F"s},
     "\\$62 00\\\\$62 01\\\\$5E 05\\\r\n"},
    {"outside its table, and cut off", {"\x41\x5C\x05\x5D"}, "A\\$5C 05\\\\$5D\\\\#\\\r\n"},
    {"texts that join into a longer token", {"\x06\x41\x07\x3F"}, "[\\|\\A]\r\n"},
    {"an escape does not reach across a break", {"\x55\x62\x21\x3F"}, "U\\|\\\\n\\\r\n"},
    {"a mark past the wrap column goes to the next line",
     {repeat("1", 71) + "\xBB\x3F"},
     repeat("1", 71) + "\\#\\\r\n\\$BB\\\r\n"},
};

const std::vector<MarkedCase> NAMES = {
    {"a zero inside the name", {.tokens = "\x41\x3F", .name = "A\0B"s}, "A\\$00\\B"},
    {"theta, and bytes no name character reads back as",
     {.tokens = "\x41\x3F",
      .name = "\x5B\x29\x3F\xDE"
              "1"s},
     "\\@\\\\$29 3F DE\\1"},
    {"a name whose text is longer than the field",
     {.tokens = "\x41\x3F", .name = "\xDE\xDE"s},
     "\\$DE DE\\"},
};

const std::vector<MarkedCase> COMMENTS = {
    {"bytes after a zero, and those a text line cannot carry",
     {.tokens = "\x41\x3F", .comment = "HI\0\0X\r\n\t\x1A\\"s},
     "HI\\$00 00\\X\\$0D 0A 09 1A\\\\\\"},
};

TEST(TextRoundTrip, MarksWhatPlainTextWouldNotGiveBackAndComesBackByteForByte) {
  for (const auto& [table, prefix] : {std::pair{&PROGRAMS, ""}, std::pair{&NAMES, "\\NAME="},
                                      std::pair{&COMMENTS, "\\COMMENT="}}) {
    for (const MarkedCase& c : *table) {
      SCOPED_TRACE(c.name);
      TextFixture f;
      const std::vector<std::uint8_t> image = build_image(image_of(c.in));
      const Trip t = round_trip(f, image);
      EXPECT_EQ(*prefix == '\0' ? program_lines(t.text) : line_of(t.text, prefix), c.lines);
      EXPECT_EQ(t.back, std::string(image.begin(), image.end()));
      EXPECT_EQ(f.console.stdout_bytes, "");  // no mark is an unknown escape
    }
  }
}

// A header MOTRAVEX does not write comes back as it writes one, with the same tokens, name and
// comment.
TEST(TextRoundTrip, AnOddHeaderComesBackNormalisedWithTheSameProgram) {
  std::vector<std::uint8_t> image = build_image(image_of({.tokens = "\x41\x3F"}));
  image[9] = 0x00;  // the signature's last two bytes
  image[10] = 0x7F;
  image.insert(image.end(), {0xAA, 0xBB});  // bytes after the checksum
  TextFixture f;
  const Trip t = round_trip(f, image);
  const std::vector<std::uint8_t> normal = build_image(image_of({.tokens = "\x41\x3F"}));
  EXPECT_EQ(t.back, std::string(normal.begin(), normal.end()));
}

// Odd images from a fixed seed: any byte as a token, prefixes with any second byte or none,
// empty lines, program calls, names and comments of any bytes.
struct OddImages {
  std::uint64_t state = 0x0DD1A6E5ull;
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  char byte() { return static_cast<char>(below(256)); }
  // Mostly zeros and the bytes plain text handles, then any byte.
  std::string field(std::size_t size, std::string_view likely) {
    std::string f(below(size + 1), '\0');
    for (char& c : f) {
      const std::size_t kind = below(8);
      c = kind < 2 ? '\0' : kind < 6 ? likely[below(likely.size())] : byte();
    }
    return f;
  }
  std::string tokens() {
    constexpr std::string_view PREFIXES = "\x5C\x5D\x5E\x60\x61\x62\x63\x7E";
    std::string t;
    const std::size_t count = below(60);
    for (std::size_t i = 0; i < count; ++i) {
      switch (below(6)) {
        case 0:
          t += '\x3F';
          break;
        case 1:
          t += PREFIXES[below(PREFIXES.size())];
          if (below(8) != 0) t += below(2) == 0 ? static_cast<char>(below(48)) : byte();
          break;
        case 2:
          t += '\x5F';
          t += field(9, "ABZ09\x5B");
          break;
        default:
          t += byte();
      }
    }
    return t;
  }
};

TEST(TextRoundTrip, OddImagesComeBackByteForByte) {
  OddImages odd;
  std::size_t marked = 0;
  for (int i = 0; i < 3000; ++i) {
    const Fields in{.tokens = odd.tokens(),
                    .name = odd.field(IMAGE_NAME_SIZE, "AZ09\x5B"),
                    .comment = odd.field(IMAGE_COMMENT_SIZE, "Hi, \\#\xB9\r\n\t\x1A")};
    if (in.tokens.empty()) continue;  // no image is written for no tokens
    const std::vector<std::uint8_t> image = build_image(image_of(in));
    TextFixture f;
    const Trip t = round_trip(f, image);
    ASSERT_EQ(t.back, std::string(image.begin(), image.end())) << "image " << i << ":\n" << t.text;
    EXPECT_EQ(f.console.stdout_bytes, "") << t.text;
    if (t.text.find("\\$") != std::string::npos) ++marked;
  }
  EXPECT_GT(marked, 1000u);  // the seed does reach the marks
}

}  // namespace
}  // namespace motravex
