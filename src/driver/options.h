// The options at the front of the command line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace motravex {

enum class OptionAction {
  Convert,  // go on with the file arguments
  Help,     // "?" (or "--help"): the help text, exit code 1
  Version,  // "--version": the banner and the version line, exit code 0
  Illegal,  // any other option character: its message, exit code 1
};

struct Options {
  OptionAction action = OptionAction::Convert;
  char illegal = 0;            // the offending character, for Illegal
  std::size_t first_file = 0;  // index in args of the first file argument
};

// Reads the options of args (the arguments after the program's name, already expanded). An
// argument beginning with "-" or "/" holds option characters, looked at in order up to the
// first that decides the run; "-" or "/" alone is passed over. The first argument beginning
// with anything else, and all after it, are file arguments. So is an argument that begins with
// "/" and holds a further "/": an absolute path such as "/tmp/GAME.47P", not options.
// Arguments from options_end on are file arguments whatever they begin with: the names that
// wildcards found, so that a file called "-x.47P" is converted rather than read as an option.
Options parse_options(const std::vector<std::string>& args,
                      std::size_t options_end = static_cast<std::size_t>(-1));

// True for "/x/..." — an argument starting with "/" that has another "/" after it.
bool is_absolute_path(const std::string& arg);

}  // namespace motravex
