// The process's standard input as an input file, for the file argument "-".
#pragma once

#include "platform/files.h"

namespace motravex::platform {

// Standard input, read as it comes (a pipe, a terminal or a redirected file). Its info() is
// that of the open descriptor, so a run can tell whether it is one of its own outputs.
InputFile& standard_input();

// Standard input was closed when the process started (its slot is now held by /dev/null, see
// posix_console()): every read of standard_input() then fails with EBADF, rather than reading
// an empty file.
void note_standard_input_closed();

}  // namespace motravex::platform
