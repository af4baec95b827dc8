// The services of the system the program runs on, for the program's start and for what the
// driver sizes by the system: POSIX or Win32, whichever the build chose.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/files.h"

namespace motravex::platform {

FileSystem& native_file_system();
Console& native_console();

// Run once at start-up, before the first output file is created. On POSIX, SIGXFSZ is ignored,
// so a file-size limit shows as a failed write (reported, the old file kept) rather than a
// kill, and SIGPIPE is ignored, so a reader that went away shows as a failed write. SIGINT,
// SIGTERM, SIGHUP and SIGQUIT (on Windows, a console's Ctrl-C, Ctrl-Break and close) first
// remove the temporary file of any output being written, then write out what the console still
// holds, then end the process as the signal would have; a signal that was ignored when the
// process started stays ignored.
void install_signal_handlers();

// Whether name matches pattern by the platform's file-name rules (fnmatch(3): "*", "?",
// bracket expressions, backslash escapes; the same rules on Windows), comparing bytes as the
// "C" locale does.
bool name_matches(const std::string& pattern, const std::string& name);

// The program's arguments as UTF-8, argv[0] first. POSIX hands main its bytes as they are,
// which are returned; Windows hands it text in the ANSI code page, so the command line is read
// again in UTF-16 and kept, converted, for the life of the process.
char** native_arguments(int* argc, char** argv);

// What separates the folders in a name the user gives: on Windows "\" as well as "/".
#if defined(_WIN32)
inline constexpr std::string_view FOLDER_SEPARATORS = "/\\";
#else
inline constexpr std::string_view FOLDER_SEPARATORS = "/";
#endif

// How many files the process may hold open at once, or 0 when no limit need be kept to.
std::size_t open_file_limit();

}  // namespace motravex::platform
