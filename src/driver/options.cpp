#include "driver/options.h"

namespace motravex {

bool is_absolute_path(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '/' && arg.find('/', 1) != std::string::npos;
}

Options parse_options(const std::vector<std::string>& args, std::size_t options_end) {
  Options options;
  std::size_t i = 0;
  for (; i < args.size() && i < options_end; ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) break;
    // Here "/" also starts absolute paths: one with a further "/" in it names a file, since no
    // option word holds one ("/?" still asks for help).
    if (is_absolute_path(arg)) break;
    // The long spellings users expect; any other "--" word is the illegal option "-".
    if (arg == "--help") return {OptionAction::Help, 0, i};
    if (arg == "--version") return {OptionAction::Version, 0, i};
    // Whatever the first option character is, it ends the run: the rest are never looked at.
    if (arg.size() > 1) {
      if (arg[1] == '?') return {OptionAction::Help, 0, i};
      return {OptionAction::Illegal, arg[1], i};
    }
  }
  options.first_file = i;
  return options;
}

}  // namespace motravex
