// The library's messages made from the lines its conversions collect, for the command line's
// modes that print what a library call would give.
#pragma once

#include <string_view>

#include "api/convert.h"
#include "motravex/motravex.hpp"

namespace motravex {

// line as a Message of the input file.
Message message_of(const api::ConsoleLine& line, std::string_view file);

}  // namespace motravex
