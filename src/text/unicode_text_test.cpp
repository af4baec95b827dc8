#include "text/unicode_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "image/image.h"
#include "text/from_text.h"
#include "text/text_test_support.h"
#include "text/to_text.h"

namespace motravex {
namespace {

using namespace std::string_view_literals;
using testing::TextFixture;

TEST(WithCalcChars, ReadsLookAlikesAndKeepsEverythingElse) {
  struct Case {
    std::string_view text, calc;
  };
  const Case cases[] = {
      {"2\u03C0r\u00B2", "2\xB9r\xE4"},
      {"X\u2192A",
       "X\xEA"
       "A"},
      {"A\u207B\u00B9+\u207B1",
       "A\xE3+\xD0"
       "1"},  // the inverse before the negation in it
      {"x\u0304+y\u0304-x", "\xC8+\xCA-x"},
      {"L\u2081 Y\u2080 X\u2081\u209C", "L\xEC Y\xF5 X\xEC\x17"},
      {"\xB9r\xE4", "\xB9r\xE4"},        // raw calculator characters: not UTF-8, kept
      {"\xCF", "\xCF"},                  // a look-alike cut short
      {"\u00E9\u00B9", "\u00E9\u00B9"},  // well-formed UTF-8 that stands for nothing
      {"\xCF\x80\u03C0", "\xB9\xB9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::string storage;
    EXPECT_EQ(with_calc_chars(c.text, storage), c.calc);
  }
  const std::string_view ascii = "Disp \"HI\"";
  std::string storage;
  EXPECT_EQ(with_calc_chars(ascii, storage).data(), ascii.data());  // no copy for plain text
}

TEST(ReadableDocument, ShowsLookAlikesWhereTheConversionReadsCalculatorText) {
  struct Case {
    std::string_view document, readable;
  };
  const Case cases[] = {
      {"\\START47\\\r\n2\\pi\\R\\->\\A\r\n\\STOP47\\\r\n",
       "\\START47\\\r\n2\u03C0R\u2192A\r\n\\STOP47\\\r\n"},
      // Outside blocks, markers, file names, comments, "\\", "\#\" and unknown names stay as
      // written.
      {"\\pi\\\n\\START47\\\n\\FILE=\\pi\\.47P\nA\\\\B\\#\\\n\\foo\\pi\\\n\\STOP47\\\n\\pi\\",
       "\\pi\\\n\\START47\\\n\\FILE=\\pi\\.47P\nA\\\\B\\#\\\n\\foo\\pi\\\n\\STOP47\\\n\\pi\\"},
      {"\\START47\\\n\\NAME=\\@\\\\foo\\\\pi\\\n\\COMMENT=\\Sigma-x^2\\ \xB9\n",
       "\\START47\\\n\\NAME=\u03B8\\foo\\\\pi\\\n\\COMMENT=\\Sigma-x^2\\ \xB9\n"},
      {"\\START47\\\n\\ZUnStart\\\\sqrt\\(\\XrootY\\\n",
       "\\START47\\\nZU\u2099Start\u221A(\u02E3\u221A\n"},
      {"\\START47\\\nA\tB\\\n", "\\START47\\\nA B\\\n"},  // as the reader sees the line
      {"\\START47\\\n\\pi\\\x1A\\pi\\", "\\START47\\\n\u03C0\x1A\\pi\\"},
      {"\\START47\\\0\\pi\\"sv, "\\START47\\\0\u03C0"sv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.document));
    EXPECT_EQ(readable_document(c.document), c.readable);
  }
}

std::string source_file(const std::string& path) {
  const char* root = std::getenv("MOTRAVEX_SOURCE_DIR");
  const std::filesystem::path dir = root != nullptr
                                        ? std::filesystem::path(root)
                                        : std::filesystem::path(__FILE__).parent_path() / "../..";
  std::ifstream in(dir / path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path << " does not open";
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What converting a document leaves: its images by name, and its diagnostics.
struct Converted {
  std::vector<std::pair<std::string, std::string>> images;
  std::string out, err;
};

Converted convert_document(std::string_view bytes) {
  TextFixture f;
  const std::size_t last = f.convert("DOC.UUE", bytes);
  Converted c;
  for (const std::string& name : f.fs.committed) c.images.emplace_back(name, f.file_text(name));
  c.images.emplace_back("last", std::to_string(last));
  c.out = f.console.stdout_bytes;
  c.err = f.diagnostics();
  return c;
}

// The text image the conversion of an image writes.
std::string text_of_image(const std::string& bytes) {
  testing::RenderingSink sink;
  testing::CountingProgress progress;
  const TextImageResult r = image_to_text_image(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "P", "P.47P",
      progress, sink);
  EXPECT_EQ(r.check, ImageCheck::Valid);
  return {r.bytes.begin(), r.bytes.end()};
}

TEST(EscapedDocument, SpellsLookAlikesAndRawCharactersAsTheLongestEscape) {
  struct Case {
    std::string_view document, escaped;
  };
  const Case cases[] = {
      {"\\START47\\\nZU\u2099Start \u03C0r\u00B2\xB9\\\\\\#\\\n",
       "\\START47\\\n\\ZUnStart\\ \\pi\\r\\^2\\\\pi\\\\\\\\#\\\n"},
      {"\\START47\\\n\\NAME=\u03B8\\foo\\\u03C0\n\\FILE=\u03C0.47P\n\\STOP47\\\n\u03C0",
       "\\START47\\\n\\NAME=\\@\\\\foo\\\xB9\n\\FILE=\u03C0.47P\n\\STOP47\\\n\u03C0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.document));
    EXPECT_EQ(escaped_document(c.document), c.escaped);
  }
}

// Raw calculator bytes can spell a UTF-8 character by chance (0xC2 0xB9 is U+00B9), which the
// reader then points out; their readable and escaped forms spell them apart. Only that note may
// differ between the forms.
std::string without_utf8_notes(const std::string& err) {
  std::string kept;
  std::size_t begin = 0;
  while (begin < err.size()) {
    const std::size_t end = std::min(err.find('\n', begin), err.size() - 1) + 1;
    const std::string_view line(err.data() + begin, end - begin);
    if (line.find(": the UTF-8 character \"") == std::string_view::npos) kept += line;
    begin = end;
  }
  return kept;
}

// What the page lets a user edit must convert as the document it shows does: every bundled
// text, the text of every bundled image and the hostile documents.
TEST(ReadableDocument, ConvertsToTheSameImagesAndMessages) {
  std::vector<std::pair<std::string, std::string>> documents;
  for (const char* name :
       {"examples/HELLO.AS7", "examples/LIBRARY.UUE", "tests/fixtures/hostile/ESCAPES.UUE",
        "tests/fixtures/hostile/FIELDS.UUE", "tests/fixtures/hostile/NULEOF.UUE"})
    documents.emplace_back(name, source_file(name));
  for (const char* name :
       {"examples/GAME.47P", "examples/QUADRATC.47P", "examples/SPIRAL.47P", "examples/WAVE.47P"})
    documents.emplace_back(name, text_of_image(source_file(name)));
  documents.emplace_back("raw", "\\START47\\\n\xB9\xCF\x80 \\->\\\xD0\xC2\xB9\n\\STOP47\\\n");
  for (const auto& [name, bytes] : documents) {
    SCOPED_TRACE(name);
    const std::string readable = readable_document(bytes);
    const Converted expected = convert_document(bytes);
    for (const std::string& form :
         {readable, escaped_document(readable), escaped_document(bytes)}) {
      const Converted got = convert_document(form);
      EXPECT_EQ(got.images, expected.images);
      EXPECT_EQ(got.out, expected.out);
      EXPECT_EQ(without_utf8_notes(got.err), without_utf8_notes(expected.err));
    }
  }
}

// The look-alike view shows the marks as written, and its text, edited back to escapes or not,
// gives the image the marks stand for.
TEST(ReadableDocument, ShowsMarksAsWrittenAndKeepsThemOnTheWayBack) {
  ProgramImage odd;
  odd.name = {0x5B, 0, 'B'};
  const std::string comment = "Tab\there";
  std::copy(comment.begin(), comment.end(), odd.comment.begin());
  // U then n (which \Un\ would join), an empty line, an empty-text token, [ A ] apart.
  odd.tokens = {0x55, 0x62, 0x21, 0x3F, 0x3F, 0x41, 0xBB, 0x06, 0x41, 0x07};
  const std::vector<std::uint8_t> image = build_image(odd);
  const std::string text = text_of_image({image.begin(), image.end()});
  const std::string readable = readable_document(text);
  for (const std::string_view shown :
       {"\\NAME=\u03B8\\$00\\B\r\n"sv, "U\\|\\\u2099\r\n"sv, "\r\n\\|\\\r\n"sv,
        "A\\$BB\\[\\|\\A]\\#\\\r\n"sv, "Tab\\$09\\here"sv})
    EXPECT_NE(readable.find(shown), std::string::npos) << shown << " in " << readable;
  for (const std::string& form : {readable, escaped_document(readable)}) {
    const Converted back = convert_document(form);
    ASSERT_EQ(back.images.size(), 2u);
    EXPECT_EQ(back.images[0].second, std::string(image.begin(), image.end()));
    EXPECT_EQ(back.out, "");
  }
}

// Pasted text with look-alikes gives the image its escaped spelling gives, in program lines
// and in the name; a comment keeps the bytes it was written with, escapes expanded.
TEST(DocumentToImages, ReadsLookAlikesAsCalculatorCharacters) {
  const Converted pasted = convert_document(
      "\\START47\\\n\\NAME=\u03B8\u03C0\n\\COMMENT=\u03C0r\u00B2 \\pi\\\n2\u03C0R\u2192A\nIf "
      "A\u2264B\u2260C\nL\u2081(1)\u207B\u00B9\u2192X\u2081\u209C\n\\STOP47\\\n");
  const Converted escaped = convert_document(
      "\\START47\\\n\\NAME=\\@\\\\pi\\\n\\COMMENT=\u03C0r\u00B2 \\pi\\\n2\\pi\\R\\->\\A\nIf "
      "A\\<=\\B\\<>\\C\n\\L1\\(1)\\^-1\\\\->\\\\X1t\\\n\\STOP47\\\n");
  EXPECT_EQ(pasted.err, escaped.err);  // the same name, no program can hold its pi
  EXPECT_EQ(pasted.images, escaped.images);
}

// A line longer than what is held of it at a time is read in pieces, which may part the
// letter of a mean from its macron.
TEST(DocumentToImages, ReadsALookAlikeSplitBetweenTwoPiecesOfALine) {
  std::string filler;
  for (int i = 0; i < 13107; ++i) filler += "Disp ";  // 65,535 bytes, 13,107 tokens
  for (const char* mean : {"x", "y"}) {
    SCOPED_TRACE(mean);
    const Converted pasted =
        convert_document("\\START47\\\n" + filler + mean + "\u0304\n\\STOP47\\\n");
    const Converted escaped =
        convert_document("\\START47\\\n" + filler + "\\" + mean + "-bar\\\n\\STOP47\\\n");
    EXPECT_EQ(pasted.err, "");
    EXPECT_EQ(pasted.images, escaped.images);
  }
}

}  // namespace
}  // namespace motravex
