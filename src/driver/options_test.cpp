#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace motravex {
namespace {

TEST(ParseOptions, OptionsComeBeforeTheFirstFileArgument) {
  struct Case {
    std::vector<std::string> args;
    OptionAction action;
    char illegal;
    std::size_t first_file;
  };
  const Case cases[] = {
      {{}, OptionAction::Convert, 0, 0},
      {{"PROG"}, OptionAction::Convert, 0, 0},
      {{"-?"}, OptionAction::Help, 0, 0},
      {{"/?"}, OptionAction::Help, 0, 0},
      {{"-?x"}, OptionAction::Help, 0, 0},  // the "x" is never looked at
      {{"-x?"}, OptionAction::Illegal, 'x', 0},
      {{"-", "/", "PROG"}, OptionAction::Convert, 0, 2},  // a lone "-" or "/" is passed over
      {{"-", "/?"}, OptionAction::Help, 0, 1},
      {{"PROG", "-?"}, OptionAction::Convert, 0, 0},  // after a file argument, a file argument
      {{"PROG", "-x", "/tmp/B.47P"}, OptionAction::Convert, 0, 0},
      {{"--help"}, OptionAction::Help, 0, 0},
      {{"--version", "PROG"}, OptionAction::Version, 0, 0},
      {{"-", "--version"}, OptionAction::Version, 0, 1},
      {{"--"}, OptionAction::Illegal, '-', 0},
      {{"--", "PROG"}, OptionAction::Illegal, '-', 0},
      {{"--helpme"}, OptionAction::Illegal, '-', 0},
      {{"/--help"}, OptionAction::Illegal, '-', 0},
      // An absolute path is a file argument, not the options "tmp/B.47P".
      {{"/tmp/B.47P"}, OptionAction::Convert, 0, 0},
      {{"-", "/tmp/B.47P", "-?"}, OptionAction::Convert, 0, 1},
      {{"/x?"}, OptionAction::Illegal, 'x', 0},  // no further "/": still options
      {{"-\xE9"}, OptionAction::Illegal, '\xE9', 0},
      {{"", "-?"}, OptionAction::Convert, 0, 0},  // an empty argument is a file argument
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    const Options o = parse_options(c.args);
    EXPECT_EQ(o.action, c.action);
    EXPECT_EQ(o.illegal, c.illegal);
    if (c.action == OptionAction::Convert) {
      EXPECT_EQ(o.first_file, c.first_file);
    }
  }
}

TEST(ParseOptions, NamesThatWildcardsFoundAreNeverOptions) {
  // A file called "-x.47P" found by "*.47P" is converted, not read as the option "x".
  const Options found = parse_options({"-x.47P", "B.47P"}, 0);
  EXPECT_EQ(found.action, OptionAction::Convert);
  EXPECT_EQ(found.first_file, 0u);
  const Options typed = parse_options({"-", "-x.47P"}, 1);
  EXPECT_EQ(typed.action, OptionAction::Convert);
  EXPECT_EQ(typed.first_file, 1u);
  EXPECT_EQ(parse_options({"-?", "-x.47P"}, 1).action, OptionAction::Help);
}

}  // namespace
}  // namespace motravex
