#include "driver/options.h"

#include <string_view>

#include "driver/workspace.h"

namespace motravex {

namespace {

std::string_view mode_option(OutputMode mode) {
  switch (mode) {
    case OutputMode::Stdout:
      return "--stdout";
    case OutputMode::List:
      return "--list";
    case OutputMode::Check:
      return "--check";
    case OutputMode::Files:
      break;
  }
  return "";
}

int kind_of_from(std::string_view value) {
  std::string upper(value);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "47P") return KIND_IMAGE;
  if (upper == "AS7" || upper == "UUE") return KIND_TEXT;
  return KIND_NONE;
}

// Each mode writes its own kind of output, and an output directory only takes files.
std::string clash(const Options& o, OutputMode mode, bool output_dir) {
  if (o.mode != OutputMode::Files && mode != OutputMode::Files && o.mode != mode)
    return "cannot be used with " + std::string(mode_option(o.mode));
  if (output_dir && o.mode != OutputMode::Files)
    return "cannot be used with " + std::string(mode_option(o.mode)) + ", which writes no file";
  if (mode != OutputMode::Files && !o.output_dir.empty())
    return "writes no file, so it cannot be used with --output-dir";
  return {};
}

// The long options that take a value, after "=" or as the next argument.
bool takes_value(std::string_view word) { return word == "--from" || word == "--output-dir"; }

// Takes one "--word" (with its value, when has_value) into o; returns why it is refused, or
// empty.
std::string take_long_option(Options& o, std::string_view word, bool has_value,
                             std::string_view value) {
  struct Mode {
    std::string_view word;
    OutputMode mode;
  };
  constexpr Mode MODES[] = {{"--stdout", OutputMode::Stdout},
                            {"--list", OutputMode::List},
                            {"--check", OutputMode::Check}};
  for (const Mode& m : MODES) {
    if (word != m.word) continue;
    if (has_value) return "takes no value";
    if (std::string why = clash(o, m.mode, false); !why.empty()) return why;
    o.mode = m.mode;
    return {};
  }
  struct Flag {
    std::string_view word;
    bool Options::*field;
  };
  constexpr Flag FLAGS[] = {{"--quiet", &Options::quiet},
                            {"--no-clobber", &Options::no_clobber},
                            {"--progress", &Options::progress},
                            {"--force", &Options::force},
                            {"--lf", &Options::lf}};
  for (const Flag& f : FLAGS) {
    if (word != f.word) continue;
    if (has_value) return "takes no value";
    o.*f.field = true;
    return {};
  }
  if (word == "--help" || word == "--version") return "takes no value";
  if (word == "--from") {
    o.from_kind = kind_of_from(value);
    if (o.from_kind == KIND_NONE) return "needs a kind: --from=47p, --from=as7 or --from=uue";
    return {};
  }
  if (word == "--output-dir") {
    if (value.empty()) return "needs a directory: --output-dir=DIR";
    if (std::string why = clash(o, OutputMode::Files, true); !why.empty()) return why;
    o.output_dir = value;
    return {};
  }
  return "is not an option; --help lists them";
}

}  // namespace

bool is_absolute_path(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '/' && arg.find('/', 1) != std::string_view::npos;
}

Options parse_options(const Arguments& args, std::size_t options_end) {
  Options options;
  std::size_t i = 0;
  for (; i < args.size() && i < options_end; ++i) {
    const std::string_view arg = args[i];
    if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) break;
    // Here "/" also starts absolute paths: one with a further "/" in it names a file, since no
    // option word holds one ("/?" still asks for help).
    if (is_absolute_path(arg)) break;
    if (arg == "-" && options.from_kind != KIND_NONE) break;  // standard input
    // The long spellings users expect; any other "--" word is the illegal option "-".
    if (arg == "--help" || arg == "--version") {
      Options asked;
      asked.action = arg == "--help" ? OptionAction::Help : OptionAction::Version;
      asked.long_help = arg == "--help";
      asked.first_file = i;
      return asked;
    }
    if (arg == "--") {  // the end of the options: what follows is files, whatever it begins with
      ++i;
      break;
    }
    if (arg.starts_with("--")) {
      const std::size_t eq = arg.find('=');
      const std::string_view word = arg.substr(0, eq);
      bool has_value = eq != std::string_view::npos;
      std::string_view value = has_value ? arg.substr(eq + 1) : std::string_view();
      if (!has_value && takes_value(word) && i + 1 < args.size()) {
        value = args[++i];
        has_value = true;
      }
      std::string why = take_long_option(options, word, has_value, value);
      if (why.empty()) continue;
      options.action = OptionAction::Illegal;
      options.illegal = '-';
      options.first_file = i;
      options.refused_word = std::string(word);
      options.refused_why = std::move(why);
      return options;
    }
    // Whatever the first option character is, it ends the run: the rest are never looked at.
    if (arg.size() > 1) {
      options.action = arg[1] == '?' ? OptionAction::Help : OptionAction::Illegal;
      if (options.action == OptionAction::Illegal) options.illegal = arg[1];
      options.first_file = i;
      return options;
    }
  }
  options.first_file = i;
  return options;
}

}  // namespace motravex
