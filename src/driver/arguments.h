// Wildcard expansion of the command line, done before the options are looked at.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/files.h"

namespace motravex {

// args with every argument that holds "*" or "?" replaced by the names it matches in its
// directory (the part up to the last "/" before the first wildcard, kept as a prefix of each
// name), sorted byte-wise. Names beginning with "." never match; entries of every type do. An
// argument that matches nothing, or whose directory cannot be listed, stays as it is. The shell
// has removed any quotes, so a quoted pattern is expanded as well. Throws std::bad_alloc.
// args is taken over rather than copied: a command line of many thousand names is held once.
// first_found (when given) receives the index of the first name a pattern found, or the
// result's size when none did: names read from a directory are file arguments, never options.
std::vector<std::string> expand_arguments(platform::FileSystem& fs, std::vector<std::string> args,
                                          std::size_t* first_found = nullptr);

}  // namespace motravex
