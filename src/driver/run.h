// The run: banner, options, one conversion per file argument, the Finished message.
#pragma once

#include <cstddef>
#include <string_view>

#include "driver/arguments.h"
#include "driver/workspace.h"

namespace motravex {

inline constexpr int EXIT_CODE_OK = 0;
inline constexpr int EXIT_CODE_USAGE = 1;        // help shown, or an illegal option
inline constexpr int EXIT_CODE_INCOMPLETE = 2;   // finished, but some output could not be written
inline constexpr int EXIT_CODE_CANNOT_OPEN = 6;  // an input file found does not open
inline constexpr int EXIT_CODE_NO_MEMORY = 8;
inline constexpr int EXIT_CODE_CANNOT_CREATE = 10;  // a text image cannot be created
inline constexpr int EXIT_CODE_NO_MEMORY_FOR_ARGUMENTS = 255;

// Prints the help text and returns EXIT_CODE_USAGE, the code the run ends with.
int usage(Workspace& ws);

// The File missing message for arg, resolved to no file (ws.cur_file_name), and on standard
// error the folder it names when it names one.
void print_missing(Workspace& ws, std::string_view arg);

// Converts one file argument. Returns EXIT_CODE_OK when the run goes on with the next one
// (the file may have been reported missing or invalid), otherwise the code the run ends with.
int convert_argument(Workspace& ws, std::string_view arg);

// The run over args, the arguments after the program's name with wildcards already expanded;
// returns the exit code. Arguments from options_end on are never options (the names that
// wildcards found). Needs ws.files and ws.console. Throws std::bad_alloc.
int run(Workspace& ws, const Arguments& args,
        std::size_t options_end = static_cast<std::size_t>(-1));

// The whole command line: expands the wildcards of raw_args (the arguments after the program's
// name, whose bytes outlive the run), runs, and flushes standard output. Running out of memory is
// reported on standard error and gives EXIT_CODE_NO_MEMORY_FOR_ARGUMENTS while the arguments are
// expanded (nothing else printed), EXIT_CODE_NO_MEMORY afterwards.
int run_command_line(Workspace& ws, Arguments raw_args);

}  // namespace motravex
