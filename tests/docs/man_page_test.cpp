// The man page against the code: groff accepts it without a warning, and it explains every
// text the sources can print and every exit code the driver defines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_output.h"
#include "core/console_texts.h"
#include "core/diagnostics.h"
#include "docs/product_sources.h"
#include "docs/source_scan.h"

namespace motravex::docs {
namespace {

namespace fs = std::filesystem;

fs::path man_page() { return source_dir() / "docs" / "motravex.1"; }

using testing::command_output;

bool have_groff() { return std::system("command -v groff >/dev/null 2>&1") == 0; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The page as a reader sees it, without bold or underlining, every run of white space one
// blank, so a text found in it does not depend on where a line was broken.
std::string rendered_page() {
  int status = 0;
  const std::string page =
      command_output("groff -man -Tutf8 -P-cbou " + quoted(man_page()), &status);
  EXPECT_EQ(status, 0);
  std::string flat;
  for (const char c : page) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space)
      flat += c;
    else if (!flat.empty() && flat.back() != ' ')
      flat += ' ';
  }
  return flat;
}

// The page as groff lays it out, line by line.
std::vector<std::string> rendered_lines() {
  int status = 0;
  std::istringstream page(
      command_output("groff -man -Tutf8 -P-cbou " + quoted(man_page()), &status));
  std::vector<std::string> lines;
  for (std::string line; std::getline(page, line);) lines.push_back(line);
  return lines;
}

// The lines under a section heading, up to the next heading (a line that is not indented).
std::vector<std::string> section_lines(const std::vector<std::string>& lines,
                                       const std::string& heading) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] != ' ') {
      if (inside) break;
      inside = line == heading;
    } else if (inside) {
      section.push_back(line);
    }
  }
  return section;
}

class ManPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(source_dir().empty()) << "MOTRAVEX_SOURCE_DIR is not set";
    ASSERT_TRUE(fs::exists(man_page())) << man_page();
  }
};

// man picks the device by the locale: ascii and latin1 have no glyph for the console's symbols.
TEST_F(ManPage, GroffFindsNothingToWarnAbout) {
  if (!have_groff()) GTEST_SKIP() << "groff is not installed";
  for (const char* device : {"utf8", "ascii", "latin1"}) {
    SCOPED_TRACE(device);
    int status = 0;
    const std::string warnings = command_output(
        std::string("groff -man -T") + device + " -ww -z " + quoted(man_page()) + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(warnings, "");
  }
}

TEST_F(ManPage, HasTheUsualSections) {
  const std::string page = read_file(man_page());
  for (const char* section :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES"}) {
    SCOPED_TRACE(section);
    EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos);
  }
}

// A format's words between its fields: "{subject} holds {count} byte(s)" gives " holds " and
// " byte(s)".
std::vector<std::string> format_words(std::string_view format) {
  std::vector<std::string> words;
  while (!format.empty()) {
    const std::size_t open = format.find('{');
    words.emplace_back(format.substr(0, open));
    if (open == std::string_view::npos) break;
    format.remove_prefix(format.find('}', open) + 1);
  }
  return words;
}

TEST_F(ManPage, ExplainsEveryTextTheUtilityPrints) {
  if (!have_groff()) GTEST_SKIP() << "groff is not installed";
  const std::string page = rendered_page();
  const std::vector<PrintedText> texts = printed_texts(product_sources());
  ASSERT_FALSE(texts.empty()) << "no printed text found under src/";
  std::string missing;
  // A diagnostic's format reaches the console too; its fields are filled in, so only the
  // words between them can be looked for.
  for (const PrintedText& t : texts)
    for (const std::string& words : format_words(t.text))
      for (const std::string& piece : readable_pieces(words))
        if (page.find(piece) == std::string::npos)
          missing += "  " + t.where + ": \"" + piece + "\"\n";
  EXPECT_EQ(missing, "") << "the man page does not show these printed texts:\n" << missing;
}

// Every record the conversions report is worded by the one table of formats, and the fixed
// console texts are the driver's: the page explains each.
TEST_F(ManPage, ExplainsEveryDiagnosticFormatAndConsoleText) {
  if (!have_groff()) GTEST_SKIP() << "groff is not installed";
  const std::string page = rendered_page();
  std::vector<std::pair<std::string, std::string>> texts;  // where, text
  for (const DiagnosticFormat& f : diagnostic_formats())
    for (const std::string_view format : {f.text, f.reason})
      for (const std::string& words : format_words(format))
        texts.emplace_back("kind " + std::to_string(static_cast<int>(f.kind)), words);
  const std::string_view fixed[] = {MSG_BANNER_START,   MSG_BANNER_END,    MSG_HELP_FIRST,
                                    MSG_ILLEGAL_OPTION, MSG_FILE_MISSING,  MSG_CANNOT_OPEN,
                                    MSG_CONVERTING,     MSG_INVALID_START, MSG_INVALID_END,
                                    MSG_ESCAPE_START,   MSG_ESCAPE_LINE,   MSG_FINISHED};
  for (const std::string_view t : fixed) texts.emplace_back("console text", std::string(t));
  for (const std::string_view t : MSG_HELP_LINES) texts.emplace_back("help", std::string(t));
  for (const std::string_view t : MSG_LONG_OPTION_LINES)
    texts.emplace_back("--help", std::string(t));
  std::string missing;
  for (const auto& [where, text] : texts)
    for (const std::string& piece : readable_pieces(text))
      if (page.find(piece) == std::string::npos) missing += "  " + where + ": \"" + piece + "\"\n";
  EXPECT_EQ(missing, "") << "the man page does not show these texts:\n" << missing;
}

// A long option the parser takes is explained under OPTIONS, each in an entry of its own.
TEST_F(ManPage, ExplainsEveryLongOptionTheParserTakes) {
  if (!have_groff()) GTEST_SKIP() << "groff is not installed";
  // The code's literals, not its comments' words.
  const std::string options = std::regex_replace(
      read_file(source_dir() / "src" / "driver" / "options.cpp"), std::regex("//[^\n]*"), "");
  std::set<std::string> words;
  const std::regex word(R"re("(--[a-z][a-z-]*)")re");
  for (std::sregex_iterator it(options.begin(), options.end(), word), end; it != end; ++it)
    words.insert((*it)[1]);
  ASSERT_GT(words.size(), 10u) << "the long options were not found in options.cpp";
  std::set<std::string> entries;  // the words that begin an entry's tag, at its indent
  const std::regex tag(R"( {7}(--[a-z][a-z-]*).*)");
  std::smatch m;
  for (const std::string& line : section_lines(rendered_lines(), "OPTIONS"))
    if (std::regex_match(line, m, tag)) entries.insert(m[1]);
  for (const std::string& w : words) EXPECT_TRUE(entries.contains(w)) << w;
}

TEST_F(ManPage, ListsEveryExitCodeAndNoOther) {
  if (!have_groff()) GTEST_SKIP() << "groff is not installed";
  std::set<std::string> defined;
  const std::regex constant(R"(EXIT_CODE_\w+\s*=\s*(\d+)\s*;)");
  for (const SourceFile& s : product_sources())
    for (std::sregex_iterator it(s.text.begin(), s.text.end(), constant), end; it != end; ++it)
      defined.insert((*it)[1]);
  ASSERT_FALSE(defined.empty()) << "no EXIT_CODE_ constant found under src/";

  std::set<std::string> listed;
  const std::regex tag(R"( {7}(\d+)( .*)?)");
  std::smatch m;
  for (const std::string& line : section_lines(rendered_lines(), "EXIT STATUS"))
    if (std::regex_match(line, m, tag)) listed.insert(m[1]);
  EXPECT_EQ(listed, defined);
}

// A code the page lists must be one a run can end with: each constant is returned, assigned or
// chosen by a conditional somewhere in the code, not merely defined or compared.
TEST_F(ManPage, EveryExitCodeIsReturnedSomewhere) {
  const std::regex comment(R"(//[^\n]*|/\*[\s\S]*?\*/)");
  const std::regex constant(R"(\b(EXIT_CODE_\w+)\s*=\s*\d+\s*;)");
  std::string code;
  for (const SourceFile& s : product_sources()) code += std::regex_replace(s.text, comment, " ");
  std::set<std::string> names;
  for (std::sregex_iterator it(code.begin(), code.end(), constant), end; it != end; ++it)
    names.insert((*it)[1]);
  ASSERT_FALSE(names.empty()) << "no EXIT_CODE_ constant found under src/";
  std::string unused;
  for (const std::string& name : names) {
    const std::regex given(R"((\breturn\s+|[^=!<>]=\s*|[?:]\s*))" + name + R"(\b)");
    if (!std::regex_search(code, given)) unused += " " + name;
  }
  EXPECT_EQ(unused, "") << "exit codes defined but never given:" << unused;
}

}  // namespace
}  // namespace motravex::docs
