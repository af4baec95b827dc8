#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/workspace.h"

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
      // "--" ends the options: what follows is a file argument, whatever it begins with.
      {{"--"}, OptionAction::Convert, 0, 1},
      {{"--quiet", "--", "-x.47P", "--help"}, OptionAction::Convert, 0, 2},
      {{"--", "--"}, OptionAction::Convert, 0, 1},
      {{"-x", "--", "PROG"}, OptionAction::Illegal, 'x', 0},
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

TEST(ParseOptions, LongOptionsSetTheRunAndRefuseWhatTheyCannotTake) {
  struct Case {
    std::vector<std::string> args;
    OutputMode mode;
    bool quiet;
    int from_kind;
    std::string output_dir;
    std::size_t first_file;
  };
  const Case cases[] = {
      {{"--quiet", "A"}, OutputMode::Files, true, KIND_NONE, "", 1},
      {{"--stdout", "-", "A"}, OutputMode::Stdout, false, KIND_NONE, "", 2},  // "-" passed over
      {{"--from=uue", "--stdout", "-", "A"}, OutputMode::Stdout, false, KIND_TEXT, "", 2},
      {{"--from=47P", "--list", "-"}, OutputMode::List, false, KIND_IMAGE, "", 2},
      {{"--check", "--check", "/tmp/A.47P"}, OutputMode::Check, false, KIND_NONE, "", 2},
      {{"--output-dir=o=1", "A", "--list"}, OutputMode::Files, false, KIND_NONE, "o=1", 1},
      // A value may also be the next argument, as getopt_long takes it.
      {{"--output-dir", "od", "A"}, OutputMode::Files, false, KIND_NONE, "od", 2},
      {{"--from", "uue", "--stdout", "-"}, OutputMode::Stdout, false, KIND_TEXT, "", 3},
      {{"--output-dir", "--quiet", "A"}, OutputMode::Files, false, KIND_NONE, "--quiet", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Options o = parse_options(c.args);
    EXPECT_EQ(o.action, OptionAction::Convert);
    EXPECT_EQ(o.mode, c.mode);
    EXPECT_EQ(o.quiet, c.quiet);
    EXPECT_EQ(o.from_kind, c.from_kind);
    EXPECT_EQ(o.output_dir, c.output_dir);
    EXPECT_EQ(o.first_file, c.first_file);
  }

  struct Refusal {
    std::vector<std::string> args;
    std::string word;
    std::string why;
  };
  const Refusal refusals[] = {
      {{"--quiet", "--nosuch"}, "--nosuch", "is not an option; --help lists them"},
      {{"--list=yes"}, "--list", "takes no value"},
      {{"--help=all"}, "--help", "takes no value"},
      {{"--from"}, "--from", "needs a kind: --from=47p, --from=as7 or --from=uue"},
      {{"--from", "-"}, "--from", "needs a kind: --from=47p, --from=as7 or --from=uue"},
      {{"--no-clobber=1"}, "--no-clobber", "takes no value"},
      {{"--output-dir"}, "--output-dir", "needs a directory: --output-dir=DIR"},
      {{"--stdout", "--list"}, "--list", "cannot be used with --stdout"},
      {{"--check", "--output-dir=o"},
       "--output-dir",
       "cannot be used with --check, which writes no file"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.word);
    const Options o = parse_options(r.args);
    EXPECT_EQ(o.action, OptionAction::Illegal);
    EXPECT_EQ(o.illegal, '-');
    EXPECT_EQ(o.refused_word, r.word);
    EXPECT_EQ(o.refused_why, r.why);
  }
  // Help asked for in either spelling; only "--help" lists the long options after it.
  EXPECT_TRUE(parse_options({"--quiet", "--help"}).long_help);
  EXPECT_FALSE(parse_options({"--help"}).quiet);
  EXPECT_FALSE(parse_options({"-?"}).long_help);

  const Options flags = parse_options({"--no-clobber", "--progress", "--force", "--lf", "A"});
  EXPECT_TRUE(flags.no_clobber && flags.progress && flags.force && flags.lf);
  EXPECT_EQ(flags.first_file, 4u);
}

// An options_end of 0 keeps the loop from running at all, so first_file stays 0.
TEST(ParseOptions, NamesThatWildcardsFoundAreNeverOptions) {
  // A file called "-x.47P" found by "*.47P" is converted, not read as the option "x".
  const Options found = parse_options({"-x.47P", "B.47P"}, 0);
  EXPECT_EQ(found.action, OptionAction::Convert);
  EXPECT_EQ(found.first_file, 0u);
  // The "-" at index 0 is passed over, then index 1 meets the limit and "-x.47P" is not examined.
  const Options typed = parse_options({"-", "-x.47P"}, 1);
  EXPECT_EQ(typed.action, OptionAction::Convert);
  EXPECT_EQ(typed.first_file, 1u);
  // The limit does not cover what stands before it: "-?" at index 0 still decides.
  EXPECT_EQ(parse_options({"-?", "-x.47P"}, 1).action, OptionAction::Help);
}

}  // namespace
}  // namespace motravex
