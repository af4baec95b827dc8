// Image -> text image -> image, through the whole text layer.
//
// What holds: the tokens come back unchanged wherever tokenize(detokenize(x)) == x and the
// program ends with a line end (0x3F), and so do the name and the comment. Everything else is
// the format's own: the reader drops empty lines, tokens with an empty text leave nothing to
// read back, the longest match joins neighbouring texts into one token, and every program
// line read back ends with a line end, the last one included.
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

using testing::Image;
using testing::TextFixture;
using namespace std::string_literals;

// The tokens as an image named GAME.47P, to its text image and back through the document walk.
Image round_trip(TextFixture& f, const std::string& tokens, const std::string& name,
                 const std::string& comment) {
  ProgramImage image;
  std::copy(comment.begin(), comment.end(), image.comment.begin());
  image.name = image_name_field(name);
  image.tokens.assign(tokens.begin(), tokens.end());
  const TextImageResult text =
      image_to_text_image(build_image(image), "GAME", "GAME.47P", f.progress, f.console);
  EXPECT_EQ(text.check, ImageCheck::Valid);
  f.base_name = "GAME";
  EXPECT_EQ(f.convert("GAME.AS7", std::string(text.bytes.begin(), text.bytes.end())), 0u);
  EXPECT_EQ(f.fs.committed.back(), "GAME.47P");  // by its "\FILE=" line
  return f.image_at("GAME.47P");
}

struct TripCase {
  std::string name;
  std::string tokens;
  std::string back;  // the tokens read back
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::vector<TripCase> SAME = {
    {"plain lines", "\xDE\x41\x3F\xDE\x42\x3F", ""},
    {"escaped characters", "\xAC\x52\x0D\x04\x41\x3F", ""},  // pi R ^2 -> A
    {"two-byte tokens with word escapes", "\x63\x08\x3F\x5D\x00\x3F\x62\x05\x3F\x5E\x20\x3F"s, ""},
    {"a called program", "\x5F\x41\x42\x3F", ""},
    {"lines wrapped, even inside a token's text", repeat("\xDE", 40) + "\x3F", ""},
    {"a line full exactly at its line end", repeat("1", 71) + "\x3F\x32\x3F", ""},
    {"a line past full at its line end", repeat("1", 65) + "\x62\x05\x3F\x32\x3F", ""},
};

const std::vector<TripCase> DIFFERENT = {
    {"a final line end is added", "\xDE\x41", "\xDE\x41\x3F"},
    {"empty lines are dropped", "\x41\x3F\x3F\x42\x3F", "\x41\x3F\x42\x3F"},
    {"an empty-text token vanishes", "\x41\xBB\x42\x3F", "\x41\x42\x3F"},
    {"neighbouring texts join", "\x06\x41\x07\x3F", "\x5C\x00\x3F"s},
};

TEST(TextRoundTrip, GivesBackTheSameImage) {
  for (const TripCase& c : SAME) {
    SCOPED_TRACE(c.name);
    TextFixture f;
    const Image back = round_trip(f, c.tokens, "AB", "Area: \xB9r\xE4, 42 at most");
    EXPECT_EQ(back.tokens, c.tokens);
    EXPECT_EQ(back.name, "AB");
    EXPECT_EQ(back.comment, "Area: \xB9r\xE4, 42 at most");
    EXPECT_EQ(f.diagnostics(), "");
    EXPECT_EQ(f.console.stdout_bytes, "");
  }
}

TEST(TextRoundTrip, DiffersOnlyByTheFormatsOwnRules) {
  for (const TripCase& c : DIFFERENT) {
    SCOPED_TRACE(c.name);
    TextFixture f;
    EXPECT_EQ(round_trip(f, c.tokens, "AB", "").tokens, c.back);
  }
}

}  // namespace
}  // namespace motravex
