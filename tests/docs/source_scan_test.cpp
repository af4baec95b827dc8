/*
 * Runs the scan on small sources held in string literals, so no test here reads a source file. The
 * fixture mixes strings that reach the console with decoys that do not, and texts_of() lets a test
 * compare the complete result, so a missed text and a wrongly reported one both fail.
 * readable_pieces() is tested apart from the scan, by a table of inputs and the pieces each must
 * give.
 */
#include "docs/source_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace motravex::docs {
namespace {

// Text reaches the console through a helper, a local built in steps, a function's result, a
// constant and an array of constants; the other strings never do.
constexpr std::string_view FIXTURE = R"fixture(
#include "driver/messages.h"
namespace demo {
inline constexpr std::string_view GREETING = "Hello" " there";
inline constexpr std::string_view LINES[] = {"first line\n\r", "second line\n\r"};
inline constexpr std::string_view UNUSED = "a constant nobody prints";
struct Record { std::string what = "a member's default"; };

// "a comment"
std::string reason_for(int code) {
  if (code == 1) return "too short";
  return "too long";
}

void complain(Workspace& ws, std::string_view what) {
  std::string text = "MOTRAVEX : ";
  text += what;
  ws.console->err(text);
}

void caller(Workspace& ws, int code) {
  const std::string unrelated = "never printed";
  std::string what = "the file is ";
  what += reason_for(code);
  complain(ws, what);
  ws.console->out(GREETING);
  for (std::string_view line : LINES) ws.console->out(line);
  ws.files->create(unrelated, nullptr);
}
}  // namespace demo
)fixture";

// Sorted, so that the order in which the scan meets the texts does not matter; duplicates stay, so
// a literal reported twice fails the comparison.
std::vector<std::string> texts_of(std::string_view source) {
  std::vector<std::string> texts;
  for (const PrintedText& t : printed_texts({{"fixture.cpp", std::string(source)}}))
    texts.push_back(t.text);
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(PrintedTexts, FollowsTextToTheConsole) {
  EXPECT_EQ(texts_of(FIXTURE),
            (std::vector<std::string>{"Hello there", "MOTRAVEX : ", "first line\n\r",
                                      "second line\n\r", "the file is ", "too long", "too short"}));
}

TEST(PrintedTexts, NamesWhereEachTextStands) {
  const std::vector<PrintedText> texts = printed_texts({{"fixture.cpp", std::string(FIXTURE)}});
  const auto it = std::find_if(texts.begin(), texts.end(),
                               [](const PrintedText& t) { return t.text == "too short"; });
  ASSERT_NE(it, texts.end());
  EXPECT_EQ(it->where, "fixture.cpp:11");
}

TEST(PrintedTexts, ReadsEscapesAndRawLiterals) {
  // Backslashes are doubled for this file's own compilation: the scan sees \101 and must decode it
  // to A. In the raw literal, backslash and n stay two characters, and the first )" does not close
  // it, lacking the delimiter x.
  const std::string source =
      "void f(Console& c) {\n"
      "  c.out(\"tab\\there \\x10 \\\\ \\\"q\\\" \\101\");\n"
      "  c.err(R\"x(raw \\n)\" here)x\");\n"
      "}\n";
  EXPECT_EQ(texts_of(source),
            (std::vector<std::string>{"raw \\n)\" here", "tab\there \x10 \\ \"q\" A"}));
}

// A piece the user supplied is printed through the *_supplied calls, which a text handed on
// to them reaches as well.
TEST(PrintedTexts, FollowsTextThroughTheSuppliedPieces) {
  const std::string source =
      "void say(Console& c, std::string_view what) { c.err_supplied(what); }\n"
      "void f(Console& c) { say(c, \"is a folder\"); c.out_supplied(\"named\"); }\n";
  EXPECT_EQ(texts_of(source), (std::vector<std::string>{"is a folder", "named"}));
}

TEST(ReadablePieces, CutsAtControlBytesAndConversions) {
  struct Case {
    std::string_view text;
    std::vector<std::string> pieces;
  };
  // The quote after %s is dropped because it holds no letter or digit. The split after \x1D keeps
  // the hex escape from taking the A of AS7 as another digit.
  const Case cases[] = {
      {"MOTRAVEX \xF9 Converting \x10 ", {"MOTRAVEX \u2219 Converting \u25BA"}},
      {"%-4d : Unknown! '%s'\n\r", {": Unknown! '"}},
      {"\xFE KV-47 47P\x1D"
       "AS7   v1.05 \xFE\n\r\xFE ",
       {"\u25A0 KV-47 47P\u2194AS7 v1.05 \u25A0"}},
      {"byte %02X of %zu: left out", {"byte", "of", ": left out"}},
      {"\n\r", {}},
      {"|\r", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(readable_pieces(c.text), c.pieces);
  }
}

}  // namespace
}  // namespace motravex::docs
