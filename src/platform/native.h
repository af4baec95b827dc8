// The services of the system the program runs on, for the program's start and for what the
// driver sizes by the system: POSIX or Win32, whichever the build chose.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/console.h"
#include "platform/files.h"

namespace motravex::platform {

FileSystem& native_file_system();
Console& native_console();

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
