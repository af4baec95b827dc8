// From a file argument to the input file, its kind and its base name.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

#include "driver/workspace.h"

namespace motravex {

// The longest name handed to the file system; a longer one names no file.
inline constexpr std::size_t DRIVER_MAX_NAME = PATH_MAX - 1;

// Sets ws.base_name to arg without its extension, directory part kept. The extension starts at
// the first "." of the last path component (after the last "/"), so a "." in a directory
// name is no extension. Returns true when arg has no extension.
bool split_base_name(Workspace& ws, std::string_view arg);

// kind_of_extension, extension_dot and base_name_end are in core/file_kinds.h.

// Whether name is a regular file (following symbolic links). Looks without opening, so a FIFO
// or device is never opened; those, directories and names longer than DRIVER_MAX_NAME count as
// missing.
bool file_exists(Workspace& ws, const std::string& name);

// Decides the input of one file argument: ws.file_kind, ws.base_name and ws.cur_file_name (the
// file found, or the name the File missing message shows). A bare name tries ".47P", ".47p",
// ".AS7", ".as7", ".UUE" and ".uue" after the base name, in that order; when none is there the
// name shown is base name + ".UUE". A name whose first "." gives no known extension is tried
// at the last "." of its last path component: "v1.2.47P" is an image, base name "v1.2".
void resolve_file(Workspace& ws, std::string_view arg);

// For a file argument that resolved to no file: the folder it names, arg itself or for a bare
// name one of the names tried, so the user learns why a name they see is "missing"; empty when
// none is a folder.
std::string folder_named(Workspace& ws, std::string_view arg);

}  // namespace motravex
