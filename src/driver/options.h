// The options at the front of the command line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "driver/arguments.h"

namespace motravex {

enum class OptionAction {
  Convert,  // go on with the file arguments
  Help,     // "?": the help text, exit code 1; "--help": with the long options, exit code 0
  Version,  // "--version": the version line, then the banner, exit code 0
  Illegal,  // any other option character: its message, exit code 1
};

// What the run does with its inputs.
enum class OutputMode {
  Files,   // converts each input to files (beside it, or in the output directory)
  Stdout,  // "--stdout": each conversion to standard output
  List,    // "--list": what each input holds, one record a line
  Check,   // "--check": whether each input converts cleanly
};

struct Options {
  OptionAction action = OptionAction::Convert;
  char illegal = 0;            // the offending character, for Illegal
  std::size_t first_file = 0;  // index in args of the first file argument
  bool long_help = false;      // Help asked for as "--help": the long options are listed too
  // For Illegal from a long option: the word and why it is refused, for standard error.
  std::string refused_word;
  std::string refused_why;
  OutputMode mode = OutputMode::Files;
  bool quiet = false;       // "--quiet" (every mode but Files is quiet as well)
  int from_kind = 0;        // "--from=": the kind of the argument "-" (KIND_NONE: "-" is no input)
  std::string output_dir;   // "--output-dir="; empty when not given
  bool no_clobber = false;  // "--no-clobber": an input whose output exists is passed over
  bool progress = false;    // "--progress": the spinner even when standard error is no terminal
  bool force = false;       // "--force": an image's bytes to standard output even on a terminal
  bool lf = false;          // "--lf": text on standard output with lines ending in LF alone
};

// Reads the options of args (the arguments after the program's name, already expanded). An
// argument beginning with "-" or "/" holds option characters, looked at in order up to the
// first that decides the run; "-" or "/" alone is passed over, unless "--from=" came before
// it: then "-" is the first file argument, standard input. The first argument beginning with
// anything else, and all after it, are file arguments. So is an argument that begins with "/"
// and holds a further "/": an absolute path such as "/tmp/GAME.47P", not options.
// Arguments from options_end on are file arguments whatever they begin with: the names that
// wildcards found, so that a file called "-x.47P" is converted rather than read as an option.
// "--" ends the options: every argument after it is a file argument. A long option that takes
// a value takes it after "=" or as the next argument ("--from uue"), as getopt_long does.
// A long option ("--word") that is unknown, lacks its value or clashes with an earlier one is
// the illegal option "-", with refused_word and refused_why saying which and why.
Options parse_options(const Arguments& args,
                      std::size_t options_end = static_cast<std::size_t>(-1));

// True for "/x/..." — an argument starting with "/" that has another "/" after it.
bool is_absolute_path(std::string_view arg);

}  // namespace motravex
